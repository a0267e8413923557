kovalt_test(test_settings
  SOURCES ${KOVALT_SUITE_DIR}/requester_test.cpp ${KOVALT_SUITE_DIR}/settings_tree_test.cpp
  LIBS kovalt_export)
