# The export operation end to end: scene documents in, container files read back with the reader.
kovalt_test(test_export
  SOURCES
    ${KOVALT_SUITE_DIR}/export/export_operation_test.cpp
    ${KOVALT_SUITE_DIR}/export/mesh_export_test.cpp
    ${KOVALT_SUITE_DIR}/export/mesh_conversion_test.cpp
    ${KOVALT_SUITE_DIR}/export/animation_export_test.cpp
    ${KOVALT_SUITE_DIR}/export/skeleton_tolerance_test.cpp
  LIBS kovalt_export kovalt2)
