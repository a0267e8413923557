# Helpers shared by every part of the tree.

# Warnings for our own code; third-party headers come in as SYSTEM includes.
function(kovalt_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# A static library made of every source file in the given folders (not recursive).
# New modules join their library by being placed in its folder. SHARED makes a shared
# library instead (one copy of its state for the executable and the plug-ins it loads).
function(kovalt_library name)
  cmake_parse_arguments(ARG "SHARED" "" "DIRS;LIBS;INCLUDES" ${ARGN})
  set(sources)
  foreach(dir ${ARG_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    # A library whose modules have not landed yet still links.
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  if(ARG_SHARED)
    add_library(${name} SHARED ${sources})
  else()
    add_library(${name} STATIC ${sources})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${ARG_INCLUDES})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  kovalt_warnings(${name})
endfunction()

# A window library: like kovalt_library, for the thin Qt views over toolkit-free code. Its name
# starts with `qt_`, as its sources do; moc runs on headers with Q_OBJECT. Only targets that
# open windows link one, so the toolkit never reaches code that runs headless.
function(kovalt_qt_library name)
  cmake_parse_arguments(ARG "SHARED" "" "DIRS;LIBS;INCLUDES" ${ARGN})
  if(NOT name MATCHES "^qt_")
    message(FATAL_ERROR "window library ${name}: its name must start with qt_")
  endif()
  set(shared)
  if(ARG_SHARED)
    set(shared SHARED)
  endif()
  kovalt_library(${name} ${shared} DIRS ${ARG_DIRS} LIBS Qt6::Widgets ${ARG_LIBS}
    INCLUDES ${ARG_INCLUDES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
endfunction()

# A plug-in shared library, placed in build/plugins/ where the host looks for plug-ins.
function(kovalt_plugin name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${KOVALT_PLUGIN_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  kovalt_warnings(${name})
endfunction()

# One GoogleTest executable per subsystem, registered with CTest.
function(kovalt_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    KOVALT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KOVALT_BINARY_DIR="${CMAKE_BINARY_DIR}"
    KOVALT_PLUGIN_DIR="${KOVALT_PLUGIN_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  kovalt_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()

# One QTest executable of widget tests, registered with CTest. It runs on the offscreen
# platform, so it needs no display; screenshots it grabs go to build/screenshots/.
function(kovalt_qt_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Widgets Qt6::Test)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    KOVALT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KOVALT_BINARY_DIR="${CMAKE_BINARY_DIR}"
    KOVALT_PLUGIN_DIR="${KOVALT_PLUGIN_DIR}"
    KOVALT_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
  set_target_properties(${name} PROPERTIES AUTOMOC ON
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  kovalt_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600
    ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endfunction()

# A benchmark or comparison harness; never registered with CTest.
function(kovalt_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  kovalt_warnings(${name})
endfunction()

# A libFuzzer target (clang only), built with `make fuzz` into build-fuzz/fuzz/.
function(kovalt_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  kovalt_warnings(${name})
endfunction()
