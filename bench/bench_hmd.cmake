# The head-mounted display output's frame: the client's rendering area, the
# rendering tests' fixtures, the display kit's simulation and the media.
target_link_libraries(bench_hmd PRIVATE TravikClient HmdKit OgreRenderingModule Qt5::Test Qt5::Widgets)
target_include_directories(bench_hmd PRIVATE ${CMAKE_SOURCE_DIR}/host/modules/OgreRenderingModule/tests)
add_dependencies(bench_hmd HmdPlaneMesh)
target_compile_definitions(bench_hmd PRIVATE TRAVIK_BIN_DIR_PATH="${TRAVIK_BIN_DIR}"
  TRAVIK_MEDIA_DIR="${CMAKE_SOURCE_DIR}/data/media")
