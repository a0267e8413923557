kovalt_test(test_graph
  SOURCES
    ${KOVALT_SUITE_DIR}/tool_node_graph_test.cpp
  LIBS kovalt_export)
