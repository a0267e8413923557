# Pakko-0 and Pakko-1 beside zlib, zstd and xz on section-like data extracted from real scenes.
find_package(assimp REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(KOVALT_BENCH_PEERS REQUIRED IMPORTED_TARGET libzstd liblzma)
kovalt_bench(bench_compression
  SOURCES ${KOVALT_BENCH_DIR}/compression_bench.cpp
  LIBS kovalt_rt kovalt2 assimp::assimp ZLIB::ZLIB PkgConfig::KOVALT_BENCH_PEERS)
target_include_directories(bench_compression SYSTEM PRIVATE /usr/include/stb)
