# libsquish is the S3TC peer of the tests (its pkg-config file points at a wrong prefix).
find_library(KOVALT_SQUISH_LIBRARY squish REQUIRED)

kovalt_test(test_textures
  SOURCES
    ${KOVALT_SUITE_DIR}/texture_test_support.cpp
    ${KOVALT_SUITE_DIR}/pixel_layout_test.cpp
    ${KOVALT_SUITE_DIR}/resample_test.cpp
    ${KOVALT_SUITE_DIR}/s3tc_test.cpp
    ${KOVALT_SUITE_DIR}/s3tc_high_quality_test.cpp
    ${KOVALT_SUITE_DIR}/s3tc_high_quality_scalar.cpp
    ${KOVALT_SUITE_DIR}/texture_builder_test.cpp
    ${KOVALT_SUITE_DIR}/texture_file_test.cpp
  LIBS kovalt_rt kovalt2 ${KOVALT_SQUISH_LIBRARY})
