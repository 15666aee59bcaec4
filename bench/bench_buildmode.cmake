# Build mode's editor (the client's build mode area and the host's editor
# services).
target_link_libraries(bench_buildmode PRIVATE TravikClientBuildmode)
