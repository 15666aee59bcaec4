# The storage transfers benchmark drives the client's storage in process
# against scripts/local-s3.
target_link_libraries(bench_storage_transfers PRIVATE TravikClient)
target_compile_definitions(bench_storage_transfers PRIVATE
  STORAGE_LOCAL_S3="${CMAKE_SOURCE_DIR}/scripts/local-s3"
  STORAGE_REF_SCRIPT="${CMAKE_SOURCE_DIR}/platform/qts3/tests/s3ref.py")
