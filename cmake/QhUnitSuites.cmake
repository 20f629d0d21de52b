# Included by CTest before it runs (through a test program's TEST_INCLUDE_FILES):
# registers one test per unit suite of the program (every suite but Gpu* and
# Display*), run as one process, labelled "unit". Most unit cases take a few
# milliseconds of work while starting a debug test program takes tens: a process
# per suite instead of per case cuts the unit tests' time by more than half on a
# 2-core machine. A failing case still shows by name in the suite's output
# ("[  FAILED  ] Suite.Case"), and a case that changes process-wide state and
# leaves it changed fails itself (testing/test_main.cpp), so the cases after it run
# as they would in a process of their own. To run a single case, give the test
# program --gtest_filter=Suite.Case.
#
# The suites are listed once per build of the program and kept beside it.
#
# Set by the including file: QH_SUITE_EXE (the test program), QH_SUITE_DIR (working
# directory).

include("${CMAKE_CURRENT_LIST_DIR}/QhTestSuiteList.cmake")

get_filename_component(qh_unit_program "${QH_SUITE_EXE}" NAME)
if(NOT EXISTS "${QH_SUITE_EXE}")
  add_test("${qh_unit_program}_UNIT_NOT_BUILT" "${QH_SUITE_EXE}")
  return()
endif()

set(qh_unit_list_file "${QH_SUITE_DIR}/${qh_unit_program}_unit_suites.txt")
if(NOT EXISTS "${qh_unit_list_file}" OR "${QH_SUITE_EXE}" IS_NEWER_THAN "${qh_unit_list_file}")
  qh_list_test_suites("${QH_SUITE_EXE}" "${QH_SUITE_DIR}" "-Gpu*:Display*" qh_unit_suites qh_unit_listed)
  if(NOT qh_unit_listed)
    add_test("${qh_unit_program}_UNIT_LIST_FAILED" "${QH_SUITE_EXE}" --gtest_list_tests)
    return()
  endif()
  file(WRITE "${qh_unit_list_file}" "${qh_unit_suites}")
endif()
file(READ "${qh_unit_list_file}" qh_unit_suites)

# A suite whose every case was skipped (a tool or locale missing here) reports as
# skipped, its reasons in its output: GoogleTest's summary then passes none, lists
# the skipped and ends there. (CTest takes a match as a skip whatever the exit
# code, so the pattern must not match a summary that goes on to list failures.)
set(qh_unit_all_skipped
    "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n?)*$")

foreach(qh_unit_suite IN LISTS qh_unit_suites)
  # Two programs may hold suites of the same name (a format's round trip in io and
  # in interchange): the later one is named after its program as well.
  set(qh_unit_name "${qh_unit_suite}")
  get_property(qh_unit_taken GLOBAL PROPERTY QH_UNIT_SUITE_NAMES)
  list(FIND qh_unit_taken "${qh_unit_name}" qh_unit_taken_at)  # (no policies here for IN_LIST)
  if(NOT qh_unit_taken_at EQUAL -1)
    set(qh_unit_name "${qh_unit_program}:${qh_unit_suite}")
  endif()
  set_property(GLOBAL APPEND PROPERTY QH_UNIT_SUITE_NAMES "${qh_unit_name}")
  add_test("${qh_unit_name}" "${QH_SUITE_EXE}" "--gtest_filter=${qh_unit_suite}.*")
  set_tests_properties("${qh_unit_name}" PROPERTIES
    LABELS unit
    SKIP_REGULAR_EXPRESSION "${qh_unit_all_skipped}"
    WORKING_DIRECTORY "${QH_SUITE_DIR}")
endforeach()
