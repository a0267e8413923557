# Casting and proximity tools: image files, the accumulation image, the voxel grid, the vertex
# proximity search and the caster. The image tests read every file back in real readers.
kovalt_test(test_casting
  SOURCES
    ${KOVALT_SUITE_DIR}/casting/casting_test_support.cpp
    ${KOVALT_SUITE_DIR}/casting/casting_scene.cpp
    ${KOVALT_SUITE_DIR}/casting/downcast_test.cpp
    ${KOVALT_SUITE_DIR}/casting/cast_commands_test.cpp
    ${KOVALT_SUITE_DIR}/casting/image_file_test.cpp
    ${KOVALT_SUITE_DIR}/casting/hdr_texture_test.cpp
    ${KOVALT_SUITE_DIR}/casting/voxel_grid_test.cpp
    ${KOVALT_SUITE_DIR}/casting/vertex_proximity_test.cpp
  LIBS kovalt_export)
# The command-line tests run the scene host with the plug-in.
foreach(needed scenehost kovalt_max7)
  if(TARGET ${needed})
    add_dependencies(test_casting ${needed})
  endif()
endforeach()
