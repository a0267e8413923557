# The mesh builder beside meshoptimizer's vertex remap on generated grids.
find_package(meshoptimizer REQUIRED)
kovalt_bench(bench_meshes
  SOURCES ${KOVALT_BENCH_DIR}/meshes_bench.cpp
  LIBS kovalt_rt meshoptimizer::meshoptimizer)
