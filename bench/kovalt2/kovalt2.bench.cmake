# Loading container files: read, CRC, expansion and record building against plain reading.
kovalt_bench(bench_kovalt2_load
  SOURCES ${KOVALT_BENCH_DIR}/load_bench.cpp
  LIBS kovalt2 kovalt_rt)
