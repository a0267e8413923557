kovalt_fuzzer(fuzz_scene_export SOURCES ${KOVALT_FUZZ_DIR}/scene_export_fuzzer.cpp
  LIBS kovalt_export drovik_core kovalt2 host_sdk)
target_compile_definitions(fuzz_scene_export PRIVATE KOVALT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
