# The preview renderer's read-back under Xvfb (Ogre's GL render system, Qt
# offscreen), through the rendering tests' display support.
target_link_libraries(bench_editors PRIVATE TravikClient TravikTestSupport Qt5::Widgets Qt5::Test)
target_include_directories(bench_editors PRIVATE ${CMAKE_SOURCE_DIR}/host/modules/OgreRenderingModule/tests)
target_compile_definitions(bench_editors PRIVATE TRAVIK_BIN_DIR="${TRAVIK_BIN_DIR}" TRAVIK_PLUGIN_DIR="${TRAVIK_PLUGIN_DIR}")
add_dependencies(bench_editors RenderSystem_Windowless OgreMediaFolder)
