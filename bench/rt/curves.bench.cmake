find_package(assimp REQUIRED)
kovalt_bench(bench_curves
  SOURCES
    ${KOVALT_BENCH_DIR}/curves_bench.cpp
    ${PROJECT_SOURCE_DIR}/tests/kovalt_max7/rt/motion_clip.cpp
  LIBS kovalt_rt assimp::assimp)
target_include_directories(bench_curves PRIVATE ${PROJECT_SOURCE_DIR}/tests/kovalt_max7/rt)
