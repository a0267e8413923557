# The host stand-in: SDK behaviour, scene documents, importers, plug-in loading.
file(GLOB HOST_TEST_SOURCES CONFIGURE_DEPENDS ${KOVALT_SUITE_DIR}/*_test.cpp)
kovalt_test(test_host SOURCES ${HOST_TEST_SOURCES} LIBS host_sdk)
