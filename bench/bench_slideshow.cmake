# Presentation mode's slide show: the client's presentations area over the
# host's renderer (the windowless render system, and Ogre's GL render system
# on a display for the GL row) and the demo environment of the
# stand-in's file store (its meshes from data/CMakeLists.txt).
target_link_libraries(bench_slideshow PRIVATE TravikClientPresentations)
target_compile_definitions(bench_slideshow PRIVATE TRAVIK_BIN_DIR="${TRAVIK_BIN_DIR}"
  TRAVIK_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
add_dependencies(bench_slideshow RenderSystem_Windowless OgreMediaFolder demo_models)
