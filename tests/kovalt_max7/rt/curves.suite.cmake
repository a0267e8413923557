find_package(assimp REQUIRED)
kovalt_test(test_curves
  SOURCES
    ${KOVALT_SUITE_DIR}/curve_test_support.cpp
    ${KOVALT_SUITE_DIR}/curve_format_test.cpp
    ${KOVALT_SUITE_DIR}/bspline_test.cpp
    ${KOVALT_SUITE_DIR}/line_fit_test.cpp
    ${KOVALT_SUITE_DIR}/motion_clip.cpp
    ${KOVALT_SUITE_DIR}/motion_fit_test.cpp
    ${KOVALT_SUITE_DIR}/track_group_test.cpp
    ${KOVALT_SUITE_DIR}/curve_file_test.cpp
  LIBS kovalt_rt kovalt2 assimp::assimp)
