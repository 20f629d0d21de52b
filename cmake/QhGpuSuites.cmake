# Included by CTest before it runs (through a test program's TEST_INCLUDE_FILES):
# registers one test per Gpu* suite of the program, run as one process, so that
# the cases of a suite share the device, the compiled pipelines and the validation
# layer's start-up instead of paying for them case by case.
#
# Set by the including file: QH_SUITE_EXE (the test program), QH_SUITE_ENV (its
# environment), QH_SUITE_DIR (working directory).
#
# With QH_GPU_TEST_SEED set in the environment of ctest (scripts/test.sh sets it from
# the commit), each suite runs its cases in the order GoogleTest's shuffle gives for
# that seed: a case that leans on what an earlier case left in the shared device
# memory or pipelines fails there, and the same seed gives the same order again.

get_filename_component(qh_suite_program "${QH_SUITE_EXE}" NAME)
if(NOT EXISTS "${QH_SUITE_EXE}")
  add_test("${qh_suite_program}_GPU_NOT_BUILT" "${QH_SUITE_EXE}")
  return()
endif()

execute_process(COMMAND "${QH_SUITE_EXE}" --gtest_list_tests "--gtest_filter=Gpu*"
                WORKING_DIRECTORY "${QH_SUITE_DIR}"
                OUTPUT_VARIABLE qh_suite_list RESULT_VARIABLE qh_suite_result TIMEOUT 60)
if(NOT qh_suite_result EQUAL 0)
  add_test("${qh_suite_program}_GPU_LIST_FAILED" "${QH_SUITE_EXE}" --gtest_list_tests)
  return()
endif()

set(qh_suite_order)
if(DEFINED ENV{QH_GPU_TEST_SEED} AND "$ENV{QH_GPU_TEST_SEED}" MATCHES "^[0-9]+$")
  set(qh_suite_order --gtest_shuffle "--gtest_random_seed=$ENV{QH_GPU_TEST_SEED}")
endif()

string(REPLACE "\n" ";" qh_suite_lines "${qh_suite_list}")
foreach(qh_suite_line IN LISTS qh_suite_lines)
  # Suites start in column 0 and end with '.' (a typed suite adds a comment).
  if(qh_suite_line MATCHES "^([A-Za-z0-9_/]+)\\.")
    set(qh_suite "${CMAKE_MATCH_1}")
    add_test("${qh_suite}" "${QH_SUITE_EXE}" "--gtest_filter=${qh_suite}.*" ${qh_suite_order})
    # A suite named *LongRun runs a solver for seconds of simulated time; its label
    # lets a quick local run leave it out (ctest -LE long).
    set(qh_suite_labels gpu)
    if(qh_suite MATCHES "LongRun$")
      set(qh_suite_labels gpu long)
    endif()
    # A suite named *Blender starts Blender to judge our files (skipped without it).
    if(qh_suite MATCHES "Blender$")
      set(qh_suite_labels gpu blender)
    endif()
    set_tests_properties("${qh_suite}" PROPERTIES
      LABELS "${qh_suite_labels}"
      ENVIRONMENT "${QH_SUITE_ENV}"
      WORKING_DIRECTORY "${QH_SUITE_DIR}")
  endif()
endforeach()
