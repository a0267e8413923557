# The exporter's windows on the offscreen platform, driven through their widgets during real
# exports of the example scene; screenshots land in build/screenshots/.
kovalt_qt_test(test_qt_kovalt_windows
  SOURCES ${KOVALT_SUITE_DIR}/qt/qt_settings_window_test.cpp
  LIBS qt_kovalt_windows kovalt_export kovalt2)
