# Included by the suite registration scripts (cmake/QhUnitSuites.cmake and
# cmake/QhGpuSuites.cmake) when CTest starts.
#
# qh_list_test_suites(<program> <working dir> <filter> <suites var> <ok var>) sets
# <suites var> to the names of the program's suites that the GoogleTest filter
# selects, in the program's order, and <ok var> to false when the program could not
# list them.
function(qh_list_test_suites program dir filter suites_var ok_var)
  execute_process(COMMAND "${program}" --gtest_list_tests "--gtest_filter=${filter}"
                  WORKING_DIRECTORY "${dir}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 60)
  set(suites)
  set(ok FALSE)
  if(result EQUAL 0)
    set(ok TRUE)
    string(REPLACE "\n" ";" lines "${listing}")
    foreach(line IN LISTS lines)
      # Suites start in column 0 and end with '.' (a typed suite adds a comment).
      if(line MATCHES "^([A-Za-z0-9_/]+)\\.")
        list(APPEND suites "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endif()
  set(${suites_var} "${suites}" PARENT_SCOPE)
  set(${ok_var} ${ok} PARENT_SCOPE)
endfunction()
