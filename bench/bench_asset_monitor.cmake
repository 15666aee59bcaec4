# The asset monitor of the client's shell, with held loopback transfers.
target_link_libraries(bench_asset_monitor PRIVATE TravikClient TravikTestSupport)
