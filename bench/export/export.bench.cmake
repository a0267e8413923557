kovalt_bench(bench_export SOURCES ${KOVALT_BENCH_DIR}/export_bench.cpp LIBS kovalt_export kovalt2)
