# Export of a skinned mesh through the MDB exporter.
kovalt_bench(bench_drovik
  SOURCES
    ${KOVALT_BENCH_DIR}/export_bench.cpp
    ${PROJECT_SOURCE_DIR}/tests/drovik/test_scene.cpp
    ${PROJECT_SOURCE_DIR}/tests/drovik/skeleton_file.cpp
  LIBS drovik_core kovalt_rt benchmark::benchmark)
target_include_directories(bench_drovik PRIVATE ${PROJECT_SOURCE_DIR}/tests/drovik)
