# The kits benchmark drives the ocean kit over its installed resource folder.
target_link_libraries(bench_kits PRIVATE Triton)
target_compile_definitions(bench_kits PRIVATE TRITON_MEDIA_DIR="${TRITON_MEDIA_DIR}")
add_dependencies(bench_kits TritonMedia)
