find_package(ZLIB REQUIRED)
find_package(assimp REQUIRED)
kovalt_test(test_container
  SOURCES
    ${KOVALT_SUITE_DIR}/data_type_test.cpp
    ${KOVALT_SUITE_DIR}/file_builder_test.cpp
    ${KOVALT_SUITE_DIR}/tree_writer_test.cpp
    ${KOVALT_SUITE_DIR}/round_trip_test.cpp
  LIBS kovalt_rt kovalt2 ZLIB::ZLIB assimp::assimp)
