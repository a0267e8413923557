# What smoothing groups from the source's normals do to the MDB exports of real models.
kovalt_bench(bench_import_vertices
  SOURCES
    ${KOVALT_BENCH_DIR}/import_vertices_bench.cpp
    ${PROJECT_SOURCE_DIR}/tests/drovik/skeleton_file.cpp
  LIBS drovik_core kovalt_rt host_sdk)
target_include_directories(bench_import_vertices PRIVATE ${PROJECT_SOURCE_DIR}/tests/drovik)
