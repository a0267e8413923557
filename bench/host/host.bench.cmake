# The host's import and scene-document speeds (seconds and peak memory per operation).
kovalt_bench(bench_host SOURCES ${KOVALT_BENCH_DIR}/host_bench.cpp LIBS host_sdk)
