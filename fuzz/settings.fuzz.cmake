kovalt_fuzzer(fuzz_settings SOURCES ${KOVALT_FUZZ_DIR}/settings_fuzzer.cpp LIBS kovalt_export)
