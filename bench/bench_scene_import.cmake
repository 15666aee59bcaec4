# The scene import's rows and reference rewriting beside the host's scene
# file reader, in process.
target_link_libraries(bench_scene_import PRIVATE TravikClient)
