# Hostile scenes and shared folders: the scene host with both real exporters on documents and
# folders built to break them.
kovalt_test(test_hostile SOURCES ${KOVALT_SUITE_DIR}/hostile_scene_test.cpp LIBS host_sdk)
foreach(needed scenehost kovalt_max7 drovik kv2 mdb)
  if(TARGET ${needed})
    add_dependencies(test_hostile ${needed})
  endif()
endforeach()
