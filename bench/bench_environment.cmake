# The environment benchmark runs host frames of a windowless world with and
# without a sky and cloud layers of the environment plug-in's library.
target_link_libraries(bench_environment PRIVATE OrvaniteEnvironmentPlugin OgreRenderingModule)
target_compile_definitions(bench_environment PRIVATE TRAVIK_BIN_DIR="${TRAVIK_BIN_DIR}" TRAVIK_PLUGIN_DIR="${TRAVIK_PLUGIN_DIR}")
add_dependencies(bench_environment RenderSystem_Windowless SilverLiningMedia)
