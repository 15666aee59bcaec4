# The capped listing benchmark builds the client's storage tree and panel in process.
target_link_libraries(bench_storage_listing PRIVATE TravikClient)
