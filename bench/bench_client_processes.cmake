# The clients (and, unless BENCH_SERVER_PROGRAM names another, the server) are
# the host program itself.
target_compile_definitions(bench_client_processes PRIVATE DARIZI_PROGRAM="$<TARGET_FILE:Darizi>")
add_dependencies(bench_client_processes Darizi)
# The bare ENet fan-out of the bound speaks libenet directly.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_FANOUT_ENET REQUIRED IMPORTED_TARGET libenet)
target_link_libraries(bench_client_processes PRIVATE PkgConfig::BENCH_FANOUT_ENET)
