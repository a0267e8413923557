# Settings and export user interface: the settings model, the progress window, message boxes.
kovalt_test(test_export_ui
  SOURCES ${KOVALT_SUITE_DIR}/export/requester_test.cpp
          ${KOVALT_SUITE_DIR}/export/settings_tree_test.cpp
          ${KOVALT_SUITE_DIR}/shared/progress_window_test.cpp
          ${KOVALT_SUITE_DIR}/shared/requester_layout_test.cpp
          ${KOVALT_SUITE_DIR}/export/settings_window_test.cpp
          ${KOVALT_SUITE_DIR}/export/prompts_test.cpp
  LIBS kovalt_export)
if(TARGET scenehost)
  add_dependencies(test_export_ui scenehost kovalt_max7)
endif()
