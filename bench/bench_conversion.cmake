target_link_libraries(bench_conversion PRIVATE Qt5::Gui Qt5::Network)
target_compile_definitions(bench_conversion PRIVATE
  TRAVIK_BIN_DIR="${TRAVIK_BIN_DIR}"
  TRAVIK_WEBSERVICE_FIXTURES="${CMAKE_SOURCE_DIR}/data/webservice")
if(TARGET conversion-service)
  add_dependencies(bench_conversion conversion-service)
endif()
