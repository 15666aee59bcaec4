# The lobby screen benchmark drives the lobby's widgets in process.
target_link_libraries(bench_lobby_screen PRIVATE TravikClient)
