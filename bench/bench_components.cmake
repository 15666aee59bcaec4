# The components benchmark ranks real surfaces of a host scene through the plug-in's library.
# The avatar builds serve a rig on loopback and import it with the model import plug-in.
target_link_libraries(bench_components PRIVATE OrvaniteComponents Qt5::Widgets TravikTestSupport)
target_compile_definitions(bench_components PRIVATE TRAVIK_BIN_DIR="${TRAVIK_BIN_DIR}" TRAVIK_PLUGIN_DIR="${TRAVIK_PLUGIN_DIR}"
  TRAVIK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(bench_components RenderSystem_Windowless OrvaniteAssimpPlugin TravikModelImporter)
