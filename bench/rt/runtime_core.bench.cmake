kovalt_bench(bench_runtime_core
  SOURCES ${KOVALT_BENCH_DIR}/runtime_core_bench.cpp
  LIBS kovalt_rt benchmark::benchmark benchmark::benchmark_main)
