# The environment benchmark runs host frames of a windowless world with and
# without a sky and cloud layers of the environment plug-in's library, and
# (--reflection, under an Xvfb of its own) the ocean's reflection copy.
target_link_libraries(bench_environment PRIVATE OrvaniteEnvironmentPlugin OgreRenderingModule)
target_compile_definitions(bench_environment PRIVATE TRAVIK_BIN_DIR="${TRAVIK_BIN_DIR}" TRAVIK_PLUGIN_DIR="${TRAVIK_PLUGIN_DIR}")
add_dependencies(bench_environment RenderSystem_Windowless SilverLiningMedia)
find_package(OpenGL REQUIRED)
target_link_libraries(bench_environment PRIVATE OpenGL::GL)
add_dependencies(bench_environment TritonMedia)
