# What smoothing groups from the source's normals do to the MDB exports of real models.
kovalt_bench(bench_import_vertices SOURCES ${KOVALT_BENCH_DIR}/import_vertices_bench.cpp
  LIBS drovik_core host_sdk)
