# The watchdog benchmark drives the client's support reporter in process.
target_link_libraries(bench_watchdog PRIVATE TravikClient)
