# The exporter's script commands and the scene host's settings command line.
kovalt_test(test_scripting
  SOURCES ${KOVALT_SUITE_DIR}/scripting_test.cpp
  LIBS kovalt_export kovalt2)
# The command-line tests run the scene host with the plug-in.
foreach(needed scenehost kovalt_max7)
  if(TARGET ${needed})
    add_dependencies(test_scripting ${needed})
  endif()
endforeach()
