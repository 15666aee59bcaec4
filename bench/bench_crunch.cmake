target_link_libraries(bench_crunch PRIVATE TravikCrunch ${SQUISH_LIBRARY} gomp)
target_include_directories(bench_crunch PRIVATE ${SQUISH_INCLUDE_DIR})
target_compile_definitions(bench_crunch PRIVATE CRUNCH_TOOL="$<TARGET_FILE:crunch>")
add_dependencies(bench_crunch crunch)
