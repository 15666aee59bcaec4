# The lobby benchmark builds world cards and paints the loader in process.
target_link_libraries(bench_lobby_blocks PRIVATE TravikClient)
