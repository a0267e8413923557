# The host's window: its toolkit-free behaviour (viewport, scene tree, session) and its views.
kovalt_test(test_host_gui SOURCES ${KOVALT_SUITE_DIR}/viewport_test.cpp
  ${KOVALT_SUITE_DIR}/session_test.cpp LIBS host_gui)
add_dependencies(test_host_gui scenehost drovik qt_drovik_windows kovalt_max7)
# The window itself under the offscreen platform, with the real plug-ins and their windows.
kovalt_qt_test(test_qt_host_gui SOURCES ${KOVALT_SUITE_DIR}/qt_main_window_test.cpp
  LIBS qt_host_gui drovik_core)
add_dependencies(test_qt_host_gui drovik qt_drovik_windows kovalt_max7)
