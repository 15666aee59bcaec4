# Build mode's editor (the client's build mode area and the host's editor
# services).
target_link_libraries(bench_buildmode PRIVATE TravikClientBuildmode)
# The block placer's benchmark runs the host's renderer (windowless render
# system) and makes its box with the rendering tests' helpers.
target_compile_definitions(bench_buildmode PRIVATE TRAVIK_BIN_DIR="${TRAVIK_BIN_DIR}")
target_include_directories(bench_buildmode PRIVATE ${CMAKE_SOURCE_DIR}/host/modules/OgreRenderingModule/tests)
target_link_libraries(bench_buildmode PRIVATE Qt5::Test)
add_dependencies(bench_buildmode RenderSystem_Windowless OgreMediaFolder)
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/bench_buildmode.cpp PROPERTY SKIP_AUTOUIC ON)
