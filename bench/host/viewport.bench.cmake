# The window's software viewport: frames of real models at window size, one thread and all.
kovalt_bench(bench_viewport SOURCES ${KOVALT_BENCH_DIR}/viewport_bench.cpp LIBS host_gui
  benchmark::benchmark)
