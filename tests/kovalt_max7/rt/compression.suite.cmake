kovalt_test(test_compression
  SOURCES
    ${KOVALT_SUITE_DIR}/compression_round_trip_test.cpp
    ${KOVALT_SUITE_DIR}/compression_format_test.cpp
    ${KOVALT_SUITE_DIR}/compression_file_test.cpp
    ${KOVALT_SUITE_DIR}/compression_reader_test.cpp
    ${KOVALT_SUITE_DIR}/compression_export_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/kovalt2/fixture_file.cpp
    ${PROJECT_SOURCE_DIR}/tests/kovalt2/sample_files.cpp
  LIBS kovalt_rt kovalt2)
# The inspector and export tests run these.
foreach(tool kv2 scenehost kovalt_max7)
  if(TARGET ${tool})
    add_dependencies(test_compression ${tool})
  endif()
endforeach()
