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

include("${CMAKE_CURRENT_LIST_DIR}/QhTestSuiteList.cmake")

get_filename_component(qh_suite_program "${QH_SUITE_EXE}" NAME)
if(NOT EXISTS "${QH_SUITE_EXE}")
  add_test("${qh_suite_program}_GPU_NOT_BUILT" "${QH_SUITE_EXE}")
  return()
endif()

qh_list_test_suites("${QH_SUITE_EXE}" "${QH_SUITE_DIR}" "Gpu*" qh_gpu_suites qh_gpu_listed)
if(NOT qh_gpu_listed)
  add_test("${qh_suite_program}_GPU_LIST_FAILED" "${QH_SUITE_EXE}" --gtest_list_tests)
  return()
endif()

set(qh_suite_order)
if(DEFINED ENV{QH_GPU_TEST_SEED} AND "$ENV{QH_GPU_TEST_SEED}" MATCHES "^[0-9]+$")
  set(qh_suite_order --gtest_shuffle "--gtest_random_seed=$ENV{QH_GPU_TEST_SEED}")
endif()

foreach(qh_suite IN LISTS qh_gpu_suites)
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
endforeach()
