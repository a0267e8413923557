# Our S3TC encoders and resampler beside stb_dxt, libsquish and stb_image_resize, on real
# photographs and textures of the assimp-testmodels package.
find_library(KOVALT_BENCH_SQUISH squish REQUIRED)
kovalt_bench(bench_textures
  SOURCES ${KOVALT_BENCH_DIR}/textures_bench.cpp
  LIBS kovalt_rt kovalt2 ${KOVALT_BENCH_SQUISH})
