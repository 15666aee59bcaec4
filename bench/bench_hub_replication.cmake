# The client plug-in in process on the windowless render system, against a
# world server process (the host program with and without the world server
# stand-in).
target_link_libraries(bench_hub_replication PRIVATE TravikClient TravikTestSupport)
target_compile_definitions(bench_hub_replication PRIVATE TRAVIK_BIN_DIR="${TRAVIK_BIN_DIR}"
  TRAVIK_PLUGIN_DIR="${TRAVIK_PLUGIN_DIR}")
add_dependencies(bench_hub_replication Darizi WorldServerStandIn OrvaniteHttpPlugin OrvaniteCommon
  WebSocketGatewayModule OgreRenderingModule RenderSystem_Windowless OgreMediaFolder)
if(TARGET demo_models)
  add_dependencies(bench_hub_replication demo_models)
endif()
