kovalt_fuzzer(fuzz_script SOURCES ${KOVALT_FUZZ_DIR}/script_fuzzer.cpp LIBS host_sdk)
