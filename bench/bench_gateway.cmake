if(TARGET WebSocketGatewayModule)
  target_link_libraries(bench_gateway PRIVATE WebSocketGatewayModule)
  target_include_directories(bench_gateway PRIVATE ${CMAKE_SOURCE_DIR}/plugins/websocketgateway/tests)
endif()
