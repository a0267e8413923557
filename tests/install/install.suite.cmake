# Installation and the Debian package: the installed tools work without the build folder.
add_test(NAME install_into_a_prefix_and_package
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_test.sh ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
set_tests_properties(install_into_a_prefix_and_package PROPERTIES TIMEOUT 600)
