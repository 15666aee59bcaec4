# The scene optimizer's run after the wait, end to end, against
# scripts/local-s3, beside the same work done plainly.
target_link_libraries(bench_optimizer_run PRIVATE TravikClient)
target_compile_definitions(bench_optimizer_run PRIVATE
  OPTIMIZER_LOCAL_S3="${CMAKE_SOURCE_DIR}/scripts/local-s3"
  OPTIMIZER_REF_SCRIPT="${CMAKE_SOURCE_DIR}/platform/qts3/tests/s3ref.py"
  OPTIMIZER_INSTALL_DIR="${TRAVIK_BIN_DIR}")
