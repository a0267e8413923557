# The exporter's windows on the offscreen platform, driven through their widgets during real
# exports of the example scene; screenshots land in build/screenshots/.
kovalt_qt_test(test_qt_kovalt_windows
  SOURCES ${KOVALT_SUITE_DIR}/qt/qt_settings_window_test.cpp
  LIBS qt_kovalt_windows kovalt_export kovalt2)
# The plug-in and its windows module, loaded as the host loads them.
kovalt_qt_test(test_qt_kovalt_plugin_windows
  SOURCES ${KOVALT_SUITE_DIR}/qt/qt_plugin_windows_test.cpp
  LIBS host_sdk kovalt2 ${CMAKE_DL_LIBS})
foreach(needed kovalt_max7 qt_kovalt_max7)
  if(TARGET ${needed})
    add_dependencies(test_qt_kovalt_plugin_windows ${needed})
  endif()
endforeach()
