# Test registration shared by every folder.
#
#   kerbstone_native_test(name SOURCES ... [LIBS ...] [LABELS ...])
#       A GoogleTest program of the portable code, built and run natively (label "unit").
#   kerbstone_wine_test(name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [SERIAL] [SLOT])
#       A GoogleTest program built for Windows and run under Wine (label "wine").
#   kerbstone_wine_command_test(name COMMAND ... [LABELS ...] [TIMEOUT s] [SERIAL]
#                               [SLOT [STATE dir] [TRUST_CA] [COST s]])
#       Any command that needs the test Wine prefix (label "wine" unless LABELS says otherwise,
#       e.g. "e2e"); the command finds the prefix and display through KERBSTONE_WINE_STATE, and
#       the port the build sends to through KERBSTONE_SERVICE_PORT (the service stand-in's default).
#
# SLOT: the test needs a screen, a single-instance guard, a simulator map or the service port to
# itself. It then runs in a Wine slot (tools/wine/slot-run.sh): a prefix and Xvfb display of the
# pool that CTest hands out (the resource "wine_slots", KERBSTONE_WINE_SLOTS of them), in a network
# namespace of its own, so such tests run side by side rather than one at a time. Most of them
# play scenarios in real time or wait on the window and leave the processors idle, which is why
# scripts/test.sh runs more tests at once than there are processors; the pool bounds how many Wine
# programs draw at the same time. STATE: the test changes its prefix for good (display DPI, a
# virtual desktop, an installation) and brings one of its own; it still takes a place in the pool,
# and tests that share a STATE take it in turn. TRUST_CA: the slot's prefix trusts the service
# stand-in's test CA before the test starts. COST: the test's usual length in seconds, so that a
# fresh build tree (no CTest timings yet) starts the long ones first and the slots end together.
# Where network namespaces are not allowed, a SLOT test runs alone (RUN_SERIAL) on the build tree's
# prefix instead.
#
# Each function does nothing in the build it does not belong to, so a folder's CMakeLists can
# register both kinds side by side.

# The pool, as a CTest resource spec file; CTEST_RESOURCE_SPEC_FILE makes ctest read it without
# being told. A native build that drives the Windows build names the Windows tree's file.
set(KERBSTONE_WINE_SLOTS 4 CACHE STRING "How many Wine slot tests run at once")
if(KERBSTONE_TESTS AND WIN32 AND NOT MSVC)
  set(KERBSTONE_WINE_SLOTS_SPEC "${CMAKE_BINARY_DIR}/wine-slots.json")
  set(slot_ids)
  math(EXPR last_slot "${KERBSTONE_WINE_SLOTS} - 1")
  foreach(slot RANGE ${last_slot})
    list(APPEND slot_ids "{\"id\": \"${slot}\", \"slots\": 1}")
  endforeach()
  list(JOIN slot_ids ", " slot_ids)
  file(WRITE "${KERBSTONE_WINE_SLOTS_SPEC}"
       "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"wine_slots\": [${slot_ids}]}]}\n")
  set(CTEST_RESOURCE_SPEC_FILE "${KERBSTONE_WINE_SLOTS_SPEC}")
endif()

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

  # The slots: wine-state-slot-N, each made on its first use.
  set(KERBSTONE_WINE_SLOT_BASE "${CMAKE_BINARY_DIR}/wine-state-slot")
  execute_process(COMMAND "${KERBSTONE_WINE_TOOLS}/netns-run.sh" --check RESULT_VARIABLE netns_status
                  OUTPUT_QUIET ERROR_QUIET)
  if(netns_status EQUAL 0)
    set(KERBSTONE_WINE_SLOTS_USABLE ON)
  else()
    set(KERBSTONE_WINE_SLOTS_USABLE OFF)
    message(STATUS "No network namespaces here: the Wine slot tests run one at a time")
  endif()
  # A test stops its slot's Wine server and display itself; this catches a test that was killed.
  # Registered once every folder has added its tests, so that it knows every STATE folder.
  function(_kerbstone_add_slots_cleanup)
    get_property(states GLOBAL PROPERTY KERBSTONE_WINE_SLOT_STATES)
    math(EXPR last_slot "${KERBSTONE_WINE_SLOTS} - 1")
    foreach(slot RANGE ${last_slot})
      list(APPEND states "${KERBSTONE_WINE_SLOT_BASE}-${slot}")
    endforeach()
    list(REMOVE_DUPLICATES states)
    add_test(NAME wine.slots.cleanup
             COMMAND sh -c "for s in \"$@\"; do \"${KERBSTONE_WINE_TOOLS}/wine-env.sh\" stop \"$s\"; done" cleanup
                     ${states})
    set_tests_properties(wine.slots.cleanup PROPERTIES FIXTURES_CLEANUP wine_slots
                         LABELS "wine;e2e" TIMEOUT 60)
  endfunction()
  if(KERBSTONE_WINE_SLOTS_USABLE)
    cmake_language(DEFER CALL _kerbstone_add_slots_cleanup)
  endif()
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
  cmake_parse_arguments(P "SERIAL;SLOT;TRUST_CA" "TIMEOUT;STATE;COST" "SOURCES;LIBS;COMMAND;LABELS" ${ARGN})
  if(NOT P_LABELS)
    set(P_LABELS wine)
  endif()
  if(NOT P_TIMEOUT)
    set(P_TIMEOUT 300)
  endif()
  set_tests_properties(${test} PROPERTIES LABELS "${P_LABELS}" TIMEOUT ${P_TIMEOUT}
                       ENVIRONMENT "KERBSTONE_WINE_STATE=${KERBSTONE_WINE_STATE};KERBSTONE_SERVICE_PORT=${KERBSTONE_SERVICE_PORT};KERBSTONE_VERSION_HEADER=${KERBSTONE_GENERATED_INCLUDE}/kerbstone_version.h")
  if(P_SLOT AND KERBSTONE_WINE_SLOTS_USABLE)
    set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS wine_slots:1 FIXTURES_REQUIRED wine_slots)
    if(P_STATE)
      # Tests that share a state folder take it in turn.
      get_filename_component(state_name "${P_STATE}" NAME)
      set_tests_properties(${test} PROPERTIES RESOURCE_LOCK "${state_name}")
      set_property(GLOBAL APPEND PROPERTY KERBSTONE_WINE_SLOT_STATES "${P_STATE}")
    endif()
  elseif(P_SLOT)
    # One at a time on the build tree's prefix: one screen, one program per prefix, one
    # configuration file, one simulator map and one service port for all of them.
    set(P_SERIAL ON)
    set(fixtures wine_prefix)
    if(P_TRUST_CA)
      list(APPEND fixtures service_ca)
    endif()
    set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED "${fixtures}"
                         RESOURCE_LOCK "service_port;sim_map")
  else()
    set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED wine_prefix)
  endif()
  if(P_SERIAL)
    set_tests_properties(${test} PROPERTIES RUN_SERIAL ON)
  endif()
  if(P_COST)
    set_tests_properties(${test} PROPERTIES COST ${P_COST})
  endif()
endfunction()

# The command of a SLOT test: wrapped into its slot and namespace where namespaces are allowed.
function(_kerbstone_slot_command out)
  cmake_parse_arguments(P "SERIAL;SLOT;TRUST_CA" "TIMEOUT;STATE;COST" "SOURCES;LIBS;COMMAND;LABELS" ${ARGN})
  set(command ${P_COMMAND})
  if(P_SLOT AND KERBSTONE_WINE_SLOTS_USABLE)
    if(P_STATE)
      set(where --state "${P_STATE}")
    else()
      set(where --slots "${KERBSTONE_WINE_SLOT_BASE}")
    endif()
    if(P_TRUST_CA)
      list(APPEND where --trust $<TARGET_FILE:kerbstone_import_ca>)
    endif()
    set(command "${KERBSTONE_WINE_TOOLS}/slot-run.sh" ${where} -- ${command})
  endif()
  set(${out} ${command} PARENT_SCOPE)
endfunction()

function(kerbstone_wine_test name)
  if(NOT KERBSTONE_TESTS OR NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(T "SERIAL;SLOT" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  _kerbstone_slot_command(command ${ARGN}
    COMMAND "${KERBSTONE_WINE_TOOLS}/wine-run.sh" -- $<TARGET_FILE:${name}>)
  add_test(NAME wine.${name} COMMAND ${command} WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  _kerbstone_wine_properties(wine.${name} ${ARGN})
endfunction()

function(kerbstone_wine_command_test name)
  if(NOT KERBSTONE_TESTS OR NOT WIN32)
    return()
  endif()
  _kerbstone_slot_command(command ${ARGN})
  add_test(NAME ${name} COMMAND ${command} WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  _kerbstone_wine_properties(${name} ${ARGN})
endfunction()

find_package(Threads REQUIRED)
