# The components benchmark ranks real surfaces of a host scene through the plug-in's library.
target_link_libraries(bench_components PRIVATE OrvaniteComponents Qt5::Widgets)
target_compile_definitions(bench_components PRIVATE TRAVIK_BIN_DIR="${TRAVIK_BIN_DIR}" TRAVIK_PLUGIN_DIR="${TRAVIK_PLUGIN_DIR}")
add_dependencies(bench_components RenderSystem_Windowless)
