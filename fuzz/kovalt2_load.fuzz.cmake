kovalt_fuzzer(fuzz_kovalt2_load SOURCES ${KOVALT_FUZZ_DIR}/kovalt2_load_fuzzer.cpp LIBS kovalt2)
