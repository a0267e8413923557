kovalt_bench(bench_container
  SOURCES ${KOVALT_BENCH_DIR}/container_bench.cpp
  LIBS kovalt_rt)
