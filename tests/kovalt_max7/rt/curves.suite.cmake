kovalt_test(test_curves
  SOURCES
    ${KOVALT_SUITE_DIR}/curve_test_support.cpp
    ${KOVALT_SUITE_DIR}/curve_format_test.cpp
    ${KOVALT_SUITE_DIR}/bspline_test.cpp
  LIBS kovalt_rt)
