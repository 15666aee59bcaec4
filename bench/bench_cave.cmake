# The multi-screen output (the rendering area's manager) under Ogre's GL
# render system; run under xvfb-run.
if(TARGET TravikClient)
  target_link_libraries(bench_cave PRIVATE TravikClient OgreRenderingModule Qt5::Test Qt5::Widgets)
  target_include_directories(bench_cave PRIVATE ${CMAKE_SOURCE_DIR}/host/modules/OgreRenderingModule/tests)
  target_compile_definitions(bench_cave PRIVATE TRAVIK_BIN_DIR_PATH="${TRAVIK_BIN_DIR}")
else()
  set_target_properties(bench_cave PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
