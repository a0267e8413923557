# The host stand-in: SDK behaviour, scene documents, importers, plug-in loading, scenehost.
file(GLOB HOST_TEST_SOURCES CONFIGURE_DEPENDS ${KOVALT_SUITE_DIR}/*_test.cpp)
kovalt_test(test_host SOURCES ${HOST_TEST_SOURCES} LIBS host_sdk)

# Test plug-ins live in their own folder so that they never join the real plug-in folder.
set(HOST_TEST_PLUGIN_DIR ${CMAKE_BINARY_DIR}/tests/plugins)
function(host_test_plugin name source)
  add_library(${name} SHARED ${source})
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${HOST_TEST_PLUGIN_DIR})
  target_link_libraries(${name} PRIVATE host_sdk)
  kovalt_warnings(${name})
  add_dependencies(test_host ${name})
endfunction()
host_test_plugin(host_test_exporter ${KOVALT_SUITE_DIR}/plugins/test_exporter.cpp)
host_test_plugin(host_test_old_version ${KOVALT_SUITE_DIR}/plugins/test_exporter.cpp)
target_compile_definitions(host_test_old_version PRIVATE WRONG_SDK_VERSION)
host_test_plugin(host_test_not_a_plugin ${KOVALT_SUITE_DIR}/plugins/not_a_plugin.cpp)
target_compile_definitions(test_host PRIVATE HOST_TEST_PLUGIN_DIR="${HOST_TEST_PLUGIN_DIR}")
add_dependencies(test_host scenehost kv2 mdb)
