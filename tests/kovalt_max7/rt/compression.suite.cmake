kovalt_test(test_compression
  SOURCES
    ${KOVALT_SUITE_DIR}/compression_round_trip_test.cpp
    ${KOVALT_SUITE_DIR}/compression_format_test.cpp
    ${KOVALT_SUITE_DIR}/compression_file_test.cpp
  LIBS kovalt_rt kovalt2)
