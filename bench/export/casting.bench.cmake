# The voxel grid's rays against testing every triangle, and whole casts of 2048 x 2048 maps
# from a million triangles with one thread and with every core.
kovalt_bench(bench_casting SOURCES ${KOVALT_BENCH_DIR}/casting_bench.cpp LIBS kovalt_export)
