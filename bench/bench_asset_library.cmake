# The asset library benchmark reads index files and makes asset cards in process.
target_link_libraries(bench_asset_library PRIVATE TravikClient)
