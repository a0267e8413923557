# The container file reader: type definitions, loader checks, record access, the kv2 CLI.
find_package(nlohmann_json CONFIG REQUIRED)
kovalt_test(test_kovalt2
  SOURCES
    ${KOVALT_SUITE_DIR}/fixture_file.cpp
    ${KOVALT_SUITE_DIR}/sample_files.cpp
    ${KOVALT_SUITE_DIR}/types_test.cpp
    ${KOVALT_SUITE_DIR}/loader_test.cpp
    ${KOVALT_SUITE_DIR}/cli_test.cpp
    ${KOVALT_SUITE_DIR}/written_file_test.cpp
    ${KOVALT_SUITE_DIR}/exported_file_test.cpp
    ${KOVALT_SUITE_DIR}/curve_test.cpp
    ${KOVALT_SUITE_DIR}/gltf_test.cpp
  LIBS kovalt2 kv2_gltf kovalt_rt nlohmann_json::nlohmann_json)
# The CLI and export tests run these.
foreach(tool kv2 scenehost kovalt_max7)
  if(TARGET ${tool})
    add_dependencies(test_kovalt2 ${tool})
  endif()
endforeach()
