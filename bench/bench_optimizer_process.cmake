# The scene optimizer's scene processing (the client's optimizer area).
target_link_libraries(bench_optimizer_process PRIVATE TravikClientOptimizer)
