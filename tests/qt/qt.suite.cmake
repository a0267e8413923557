# The window toolkit as every widget test uses it (offscreen platform, fonts, input, grabs).
kovalt_qt_test(test_qt_setup SOURCES ${KOVALT_SUITE_DIR}/qt_setup_test.cpp)
