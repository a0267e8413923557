# Every file setting end to end: exports under each setting, read back and checked with the
# reader and the kv2 checker.
kovalt_test(test_export_settings
  SOURCES ${KOVALT_SUITE_DIR}/export/export_settings_test.cpp
  LIBS kovalt_export kovalt2)
