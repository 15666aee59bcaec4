# The media surface's uploads drive the components plug-in under Xvfb with the
# real media player, through the components tests' fixture.
target_link_libraries(bench_mediasurface PRIVATE OrvaniteComponents TravikTestSupport Qt5::Widgets Qt5::Test)
target_include_directories(bench_mediasurface PRIVATE ${CMAKE_SOURCE_DIR}/plugins/components/tests
  ${CMAKE_SOURCE_DIR}/host/modules/OgreRenderingModule/tests)
target_compile_definitions(bench_mediasurface PRIVATE TRAVIK_BIN_DIR="${TRAVIK_BIN_DIR}" TRAVIK_PLUGIN_DIR="${TRAVIK_PLUGIN_DIR}")
add_dependencies(bench_mediasurface RenderSystem_Windowless OgreMediaFolder)
if(TARGET TravikMediaPlayer)
  add_dependencies(bench_mediasurface TravikMediaPlayer)
endif()
