# Mesh payloads: vertex data operations, tangent frames and the mesh builder.
kovalt_test(test_meshes
  SOURCES ${KOVALT_SUITE_DIR}/vertex_data_test.cpp ${KOVALT_SUITE_DIR}/mesh_builder_test.cpp
    ${KOVALT_SUITE_DIR}/tangent_frames_test.cpp ${KOVALT_SUITE_DIR}/basis_mesh_test.cpp
  LIBS kovalt_rt)
