kovalt_bench(bench_graph
  SOURCES ${KOVALT_BENCH_DIR}/graph_bench.cpp
  LIBS kovalt_export benchmark::benchmark benchmark::benchmark_main)
