kovalt_fuzzer(fuzz_mdb SOURCES ${KOVALT_FUZZ_DIR}/mdb_fuzzer.cpp LIBS drovik_core)
