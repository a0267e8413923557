find_package(nlohmann_json CONFIG REQUIRED)
file(GLOB DROVIK_TEST_SOURCES CONFIGURE_DEPENDS ${KOVALT_SUITE_DIR}/*.cpp)
# kovalt_rt writes the skeleton container files the tests read back through kovalt2.
kovalt_test(test_drovik SOURCES ${DROVIK_TEST_SOURCES}
  LIBS drovik_core kovalt_rt nlohmann_json::nlohmann_json)
# The tests run the inspector and the scene host with the plug-in.
foreach(needed mdb drovik scenehost)
  if(TARGET ${needed})
    add_dependencies(test_drovik ${needed})
  endif()
endforeach()
