kovalt_fuzzer(fuzz_section SOURCES ${KOVALT_FUZZ_DIR}/section_fuzzer.cpp LIBS kovalt_rt kovalt2)
