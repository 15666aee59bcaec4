# The storage tree benchmark builds the client's storage folder tree in process.
target_link_libraries(bench_storage_tree PRIVATE TravikClient)
