# The storage panel benchmark fills the client's storage panel in process.
target_link_libraries(bench_storage_panel PRIVATE TravikClient)
