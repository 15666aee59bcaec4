# The clients (and, unless BENCH_SERVER_PROGRAM names another, the server) are
# the host program itself.
target_compile_definitions(bench_client_processes PRIVATE DARIZI_PROGRAM="$<TARGET_FILE:Darizi>")
add_dependencies(bench_client_processes Darizi)
