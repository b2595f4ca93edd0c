# Test registration shared by every folder.
#
#   kerbstone_native_test(name SOURCES ... [LIBS ...] [LABELS ...])
#       A GoogleTest program of the portable code, built and run natively (label "unit").
#   kerbstone_wine_test(name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [SERIAL])
#       A GoogleTest program built for Windows and run under Wine (label "wine").
#   kerbstone_wine_command_test(name COMMAND ... [LABELS ...] [TIMEOUT s] [SERIAL])
#       Any command that needs the test Wine prefix (label "wine" unless LABELS says otherwise,
#       e.g. "e2e"); the command finds the prefix and display through KERBSTONE_WINE_STATE, and
#       the port the build sends to through KERBSTONE_SERVICE_PORT (the service stand-in's default).
#
# Each function does nothing in the build it does not belong to, so a folder's CMakeLists can
# register both kinds side by side.

include(CTest)

set(KERBSTONE_WINE_TOOLS "${CMAKE_SOURCE_DIR}/tools/wine")
# The Wine prefix, its Xvfb display and its trusted test CA live under the build tree.
set(KERBSTONE_WINE_STATE "${CMAKE_BINARY_DIR}/wine-state")

if(KERBSTONE_TESTS AND NOT WIN32)
  find_package(GTest REQUIRED)
endif()

if(KERBSTONE_TESTS AND WIN32 AND NOT MSVC)
  # GoogleTest built from the Debian sources for Windows.
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest_main ALIAS gtest_main)
    add_library(GTest::gtest ALIAS gtest)
  endif()

  # One prefix per build tree: made before the first Wine test, and its wineserver and Xvfb
  # stopped after the last.
  add_test(NAME wine.prefix.setup
           COMMAND "${KERBSTONE_WINE_TOOLS}/wine-env.sh" setup "${KERBSTONE_WINE_STATE}")
  set_tests_properties(wine.prefix.setup PROPERTIES FIXTURES_SETUP wine_prefix LABELS "wine;e2e" TIMEOUT 300)
  add_test(NAME wine.prefix.cleanup
           COMMAND "${KERBSTONE_WINE_TOOLS}/wine-env.sh" stop "${KERBSTONE_WINE_STATE}")
  set_tests_properties(wine.prefix.cleanup PROPERTIES FIXTURES_CLEANUP wine_prefix LABELS "wine;e2e" TIMEOUT 60)
endif()

function(kerbstone_native_test name)
  if(NOT KERBSTONE_TESTS OR WIN32)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main Threads::Threads)
  add_test(NAME unit.${name} COMMAND ${name})
  set_tests_properties(unit.${name} PROPERTIES LABELS "unit;${T_LABELS}" TIMEOUT 120
                       WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()

# Properties every Wine test shares. Takes the registering function's own arguments; the
# keywords that only the caller uses (SOURCES, LIBS, COMMAND) are parsed here and ignored.
function(_kerbstone_wine_properties test)
  cmake_parse_arguments(P "SERIAL" "TIMEOUT" "SOURCES;LIBS;COMMAND;LABELS" ${ARGN})
  if(NOT P_LABELS)
    set(P_LABELS wine)
  endif()
  if(NOT P_TIMEOUT)
    set(P_TIMEOUT 300)
  endif()
  set_tests_properties(${test} PROPERTIES LABELS "${P_LABELS}" TIMEOUT ${P_TIMEOUT}
                       FIXTURES_REQUIRED wine_prefix
                       ENVIRONMENT "KERBSTONE_WINE_STATE=${KERBSTONE_WINE_STATE};KERBSTONE_SERVICE_PORT=${KERBSTONE_SERVICE_PORT};KERBSTONE_VERSION_HEADER=${KERBSTONE_GENERATED_INCLUDE}/kerbstone_version.h")
  if(P_SERIAL)
    set_tests_properties(${test} PROPERTIES RUN_SERIAL ON)
  endif()
endfunction()

function(kerbstone_wine_test name)
  if(NOT KERBSTONE_TESTS OR NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(T "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  add_test(NAME wine.${name}
           COMMAND "${KERBSTONE_WINE_TOOLS}/wine-run.sh" -- $<TARGET_FILE:${name}>
           WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  _kerbstone_wine_properties(wine.${name} ${ARGN})
endfunction()

function(kerbstone_wine_command_test name)
  if(NOT KERBSTONE_TESTS OR NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(T "SERIAL" "TIMEOUT" "COMMAND;LABELS" ${ARGN})
  add_test(NAME ${name} COMMAND ${T_COMMAND} WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  _kerbstone_wine_properties(${name} ${ARGN})
endfunction()

find_package(Threads REQUIRED)
