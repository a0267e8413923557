find_package(nlohmann_json CONFIG REQUIRED)
file(GLOB DROVIK_TEST_SOURCES CONFIGURE_DEPENDS ${KOVALT_SUITE_DIR}/*_test.cpp)
kovalt_test(test_drovik SOURCES ${DROVIK_TEST_SOURCES} LIBS drovik_core nlohmann_json::nlohmann_json)
# The tests run the inspector and load the plug-in.
foreach(needed mdb drovik scenehost)
  if(TARGET ${needed})
    add_dependencies(test_drovik ${needed})
  endif()
endforeach()
