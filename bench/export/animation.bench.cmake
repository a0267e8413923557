kovalt_bench(bench_animation
  SOURCES ${KOVALT_BENCH_DIR}/animation_bench.cpp
  LIBS kovalt_export kovalt2)
