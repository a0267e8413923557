# Geometry builders: skeletons and basis conversion.
kovalt_test(test_geometry
  SOURCES ${KOVALT_SUITE_DIR}/skeleton_builder_test.cpp ${KOVALT_SUITE_DIR}/basis_conversion_test.cpp
  LIBS kovalt_rt)
