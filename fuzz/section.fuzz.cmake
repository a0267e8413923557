# The coders are compiled in directly rather than through kovalt_rt, so that this target builds
# with any clang whatever the rest of the run-time library needs.
set(KOVALT_RT_DIR ${PROJECT_SOURCE_DIR}/kovalt_max7/rt)
kovalt_fuzzer(fuzz_section
  SOURCES
    ${KOVALT_FUZZ_DIR}/section_fuzzer.cpp
    ${KOVALT_RT_DIR}/kovalt_coded_output.cpp
    ${KOVALT_RT_DIR}/kovalt_range_coder.cpp
    ${KOVALT_RT_DIR}/kovalt_arithmetic_coder.cpp
    ${KOVALT_RT_DIR}/kovalt_pakko0_model.cpp
    ${KOVALT_RT_DIR}/kovalt_pakko1_model.cpp
    ${KOVALT_RT_DIR}/kovalt_pakko0_codec.cpp
    ${KOVALT_RT_DIR}/kovalt_pakko1_codec.cpp
    ${KOVALT_RT_DIR}/kovalt_section_encoder.cpp
    ${KOVALT_RT_DIR}/kovalt_memory.cpp
    ${KOVALT_RT_DIR}/kovalt_log.cpp
    ${KOVALT_RT_DIR}/kovalt_string.cpp
    ${KOVALT_RT_DIR}/posix/posix_kovalt_windows.cpp
  LIBS kovalt2)
target_include_directories(fuzz_section PRIVATE ${PROJECT_SOURCE_DIR})
