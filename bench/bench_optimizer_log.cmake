# The scene optimizer's run log (the client's optimizer area).
target_link_libraries(bench_optimizer_log PRIVATE TravikClientOptimizer)
