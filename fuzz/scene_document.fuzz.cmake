kovalt_fuzzer(fuzz_scene_document SOURCES ${KOVALT_FUZZ_DIR}/scene_document_fuzzer.cpp LIBS host_sdk)
