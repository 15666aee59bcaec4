# The placeable chain benchmark drives frames of the rendering module
# (windowless) with the rendering tests' framework.
target_link_libraries(bench_placeable_chains PRIVATE OgreRenderingModule Qt5::Test Qt5::Widgets)
target_include_directories(bench_placeable_chains PRIVATE ${CMAKE_SOURCE_DIR}/host/modules/OgreRenderingModule/tests)
add_dependencies(bench_placeable_chains RenderSystem_Windowless)
target_compile_definitions(bench_placeable_chains PRIVATE TRAVIK_BIN_DIR_PATH="${TRAVIK_BIN_DIR}")
