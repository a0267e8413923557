kovalt_test(test_graph
  SOURCES
    ${KOVALT_SUITE_DIR}/tool_node_graph_test.cpp
    ${KOVALT_SUITE_DIR}/host_walker_test.cpp
    ${KOVALT_SUITE_DIR}/host_skin_test.cpp
    ${KOVALT_SUITE_DIR}/host_mesh_test.cpp
    ${KOVALT_SUITE_DIR}/host_document_test.cpp
    ${KOVALT_SUITE_DIR}/host_import_test.cpp
  LIBS kovalt_export)
