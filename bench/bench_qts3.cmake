if(TARGET qts3)
  target_link_libraries(bench_qts3 PRIVATE qts3)
  target_compile_definitions(bench_qts3 PRIVATE
    QTS3_LOCAL_S3="${CMAKE_SOURCE_DIR}/scripts/local-s3"
    QTS3_REF_SCRIPT="${CMAKE_SOURCE_DIR}/platform/qts3/tests/s3ref.py")
endif()
