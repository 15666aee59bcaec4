# The ray-cast benchmark drives the rendering module (windowless) and shares
# the rendering tests' fixtures (meshes made with Ogre).
target_link_libraries(bench_raycast PRIVATE OgreRenderingModule Qt5::Test Qt5::Widgets)
target_include_directories(bench_raycast PRIVATE ${CMAKE_SOURCE_DIR}/host/modules/OgreRenderingModule/tests)
add_dependencies(bench_raycast RenderSystem_Windowless)
target_compile_definitions(bench_raycast PRIVATE TRAVIK_BIN_DIR_PATH="${TRAVIK_BIN_DIR}")
