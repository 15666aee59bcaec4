# The client's shader variants (the rendering area's generator) under
# Ogre's GL render system; run under xvfb-run.
if(TARGET TravikClient)
  target_link_libraries(bench_shaders PRIVATE TravikClient OgreRenderingModule Qt5::Test Qt5::Widgets)
  target_include_directories(bench_shaders PRIVATE ${CMAKE_SOURCE_DIR}/host/modules/OgreRenderingModule/tests)
  target_compile_definitions(bench_shaders PRIVATE TRAVIK_BIN_DIR_PATH="${TRAVIK_BIN_DIR}"
    TRAVIK_MEDIA_DIR_PATH="${CMAKE_SOURCE_DIR}/data/media")
else()
  set_target_properties(bench_shaders PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
