# The command lines as a pipeline uses them: the real scenehost with both exporter plug-ins, and
# kv2 and mdb reading what it wrote.
find_package(nlohmann_json CONFIG REQUIRED)
file(GLOB CLI_TEST_SOURCES CONFIGURE_DEPENDS ${KOVALT_SUITE_DIR}/*_test.cpp)
kovalt_test(test_cli SOURCES ${CLI_TEST_SOURCES} LIBS host_sdk nlohmann_json::nlohmann_json)
foreach(needed scenehost kv2 mdb kovalt_max7 drovik)
  if(TARGET ${needed})
    add_dependencies(test_cli ${needed})
  endif()
endforeach()
