# The text editor's highlighters live in the client library.
target_link_libraries(bench_text_editor PRIVATE TravikClient)
