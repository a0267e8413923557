# Every file setting end to end: exports under each setting, read back and checked with the
# reader and the kv2 checker.
kovalt_test(test_export_settings
  SOURCES ${KOVALT_SUITE_DIR}/export/export_settings_test.cpp
  LIBS kovalt_export kovalt2)
# One test runs the scene host with the plug-in and the checker.
foreach(needed scenehost kovalt_max7 kv2)
  if(TARGET ${needed})
    add_dependencies(test_export_settings ${needed})
  endif()
endforeach()
