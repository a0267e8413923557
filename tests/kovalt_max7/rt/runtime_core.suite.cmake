kovalt_test(test_runtime_core
  SOURCES
    ${KOVALT_SUITE_DIR}/memory_test.cpp
    ${KOVALT_SUITE_DIR}/allocators_test.cpp
    ${KOVALT_SUITE_DIR}/log_test.cpp
    ${KOVALT_SUITE_DIR}/string_test.cpp
    ${KOVALT_SUITE_DIR}/string_table_test.cpp
    ${KOVALT_SUITE_DIR}/pointer_hash_test.cpp
  LIBS kovalt_rt)
