# The scene rendering benchmark drives the rendering module and shares the
# rendering tests' fixtures (meshes made with Ogre).
target_link_libraries(bench_render_scene PRIVATE OgreRenderingModule Qt5::Test Qt5::Widgets)
target_include_directories(bench_render_scene PRIVATE ${CMAKE_SOURCE_DIR}/host/modules/OgreRenderingModule/tests)
add_dependencies(bench_render_scene RenderSystem_Windowless)
target_compile_definitions(bench_render_scene PRIVATE TRAVIK_BIN_DIR_PATH="${TRAVIK_BIN_DIR}")
