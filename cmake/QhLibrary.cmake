# qh_library(<layer> [DEPS ...] [TEST_DEPS ...] [BENCH_DEPS ...])
#
# One static library per layer folder, target qh_<layer>. Sources are the *.cpp
# files of the folder and of its subfolders (a layer groups its concepts by concern,
# sim/pyro/, io/image/ ...) except *_test.cpp, *_bench.cpp and *_fuzz.cpp and the
# folders that build something else (tests/, benchmarks/, fuzz/, tools/, program/),
# so adding a concept (a .h/.cpp pair), in a new subfolder or an old one, needs no
# edit here.
#
# Tests: every *_test.cpp in the folder or its tests/ subfolder goes into one
# executable qh_<layer>_tests, registered by qh_register_tests below (labels by
# suite name: Gpu*, Display*, others unit).
# Micro-benchmarks: every *_bench.cpp in benchmarks/ goes into qh_<layer>_bench.
# Fuzz targets (with -DQH_BUILD_FUZZERS=ON and clang, preset linux-fuzz): every
# fuzz/<name>_fuzz.cpp defining LLVMFuzzerTestOneInput becomes qh_fuzz_<name>.
function(qh_library layer)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;BENCH_DEPS" ${ARGN})
  set(target qh_${layer})
  qh_declare_layer(${layer} DEPS ${ARG_DEPS} ${ARG_PRIVATE_DEPS} TEST_DEPS ${ARG_TEST_DEPS} ${ARG_BENCH_DEPS})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER sources EXCLUDE REGEX "(^|/)(tests|benchmarks|fuzz|tools|program)/")
  list(FILTER sources EXCLUDE REGEX "(_test|_bench|_fuzz)\\.cpp$")
  # In file-name order, whatever the subfolder: the unity build batches files by
  # their order, and a subfolder does not change which files share a batch.
  set(named)
  foreach(source ${sources})
    get_filename_component(name ${source} NAME)
    list(APPEND named "${name}|${CMAKE_CURRENT_SOURCE_DIR}/${source}")
  endforeach()
  list(SORT named)
  list(TRANSFORM named REPLACE "^[^|]*\\|" "")
  set(sources ${named})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    qh_links_target(on_device qh_rhi ${target})
    if(on_device)
      qh_use_precompiled_headers(${target} LIBRARY_VULKAN)
    else()
      qh_use_precompiled_headers(${target} LIBRARY)
    endif()
  else()
    # A layer with headers only so far.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
  endif()

  if(QH_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp
                                      ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
    if(tests)
      add_executable(${target}_tests ${tests})
      target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPS})
      qh_register_tests(${target}_tests)
    endif()
  endif()

  if(QH_BUILD_BENCHMARKS AND benchmark_FOUND)
    file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/benchmarks/*_bench.cpp)
    if(benches)
      add_executable(${target}_bench ${benches})
      target_link_libraries(${target}_bench PRIVATE ${target} ${ARG_BENCH_DEPS} benchmark::benchmark benchmark::benchmark_main)
      qh_use_precompiled_headers(${target}_bench PROGRAM)
      qh_program_debug_info(${target}_bench)
    endif()
  endif()

  if(QH_BUILD_FUZZERS)
    file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
    foreach(fuzzer ${fuzzers})
      get_filename_component(fuzz_name ${fuzzer} NAME_WE)
      string(REGEX REPLACE "_fuzz$" "" fuzz_name ${fuzz_name})
      add_executable(qh_fuzz_${fuzz_name} ${fuzzer})
      target_link_libraries(qh_fuzz_${fuzz_name} PRIVATE ${target})
      target_compile_options(qh_fuzz_${fuzz_name} PRIVATE -fsanitize=fuzzer)
      target_link_options(qh_fuzz_${fuzz_name} PRIVATE -fsanitize=fuzzer)
    endforeach()
  endif()
endfunction()

# qh_links_target(<out> <wanted> <target>): whether <target> is <wanted> or links it,
# directly or through the libraries it links (targets defined so far).
function(qh_links_target out wanted target)
  set(found OFF)
  set(pending ${target})
  set(seen)
  while(pending AND NOT found)
    list(POP_FRONT pending current)
    if(current STREQUAL wanted)
      set(found ON)
    elseif(TARGET ${current} AND NOT current IN_LIST seen)
      list(APPEND seen ${current})
      get_target_property(type ${current} TYPE)
      set(links)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(direct ${current} LINK_LIBRARIES)
        if(direct)
          list(APPEND links ${direct})
        endif()
      endif()
      get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
      if(interface)
        list(APPEND links ${interface})
      endif()
      list(APPEND pending ${links})
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# qh_declare_layer(<layer> [DEPS ...] [TEST_DEPS ...])
#
# Records which layers a layer's library and its tests build on, for the include
# check (scripts/check_layers.py, test LayerIncludes): targets named qh_<name> count
# as layer <name>, everything else is left out. qh_library calls it; a folder that
# builds its targets by hand calls it itself.
function(qh_declare_layer layer)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  set(lists)
  foreach(deps ARG_DEPS ARG_TEST_DEPS)
    set(names)
    foreach(dep ${${deps}})
      if(dep MATCHES "^qh_(.+)$")
        list(APPEND names ${CMAKE_MATCH_1})
      endif()
    endforeach()
    list(JOIN names "," names)
    list(APPEND lists "${names}")
  endforeach()
  list(JOIN lists "|" lists)
  set_property(GLOBAL APPEND PROPERTY QH_LAYER_MANIFEST "${layer}|${lists}")
endfunction()

# Writes the declarations gathered by qh_declare_layer to <build>/layer_deps.txt.
function(qh_write_layer_manifest)
  get_property(entries GLOBAL PROPERTY QH_LAYER_MANIFEST)
  list(JOIN entries "\n" text)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/layer_deps.txt CONTENT "${text}\n" @ONLY)
endfunction()

# qh_register_tests(<executable>)
#
# Links a GoogleTest executable with the shared test support and registers its
# suites with CTest, labelled by name:
#   Gpu*      label "gpu"     (software Vulkan driver, validation layer when installed),
#                             one CTest entry (and process) per suite: its cases share
#                             the device and pipelines (cmake/QhGpuSuites.cmake)
#   Display*  label "display" (X display), one entry per test case; DisplayScreen*
#             suites (input sent to the screen, screenshots) hold the screen alone
#   others    label "unit", one CTest entry (and process) per suite: its cases are
#             quick and a process costs more than most of them
#             (cmake/QhUnitSuites.cmake); a case that leaves process-wide state
#             changed fails (testing/test_main.cpp, the programs' main)
function(qh_register_tests exe)
  set_property(GLOBAL APPEND PROPERTY QH_TEST_PROGRAMS ${exe})
  target_link_libraries(${exe} PRIVATE qh_testing qh_test_main GTest::gtest GTest::gmock)
  set_target_properties(${exe} PROPERTIES UNITY_BUILD_BATCH_SIZE ${QH_TEST_UNITY_BATCH_SIZE})
  qh_use_precompiled_headers(${exe} PROGRAM)
  qh_program_debug_info(${exe})
  target_compile_definitions(${exe} PRIVATE
    QH_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QH_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  set(vk_env "VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.json;VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json")
  # Unit and Gpu* suites: one test (and process) per suite, registered when CTest
  # starts.
  set(suite_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_suites.cmake)
  file(GENERATE OUTPUT ${suite_file} CONTENT
"set(QH_SUITE_EXE \"$<TARGET_FILE:${exe}>\")
set(QH_SUITE_ENV \"${vk_env}\")
set(QH_SUITE_DIR \"${CMAKE_CURRENT_BINARY_DIR}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/QhUnitSuites.cmake\")
include(\"${PROJECT_SOURCE_DIR}/cmake/QhGpuSuites.cmake\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${suite_file})
  # Display tests share one X screen. Their windows are hidden or found by their
  # process id, so they run side by side; a suite named DisplayScreen* sends input
  # to a screen or photographs it: it runs its program on an X server of its own
  # (testing/private_display.h), as another test's window would take the keyboard
  # from it, and such suites run one at a time.
  # (The lock stands before ENVIRONMENT: the test discovery flattens the
  # environment list, so nothing may follow it.)
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST
    TEST_FILTER "Display*-DisplayScreen*" PROPERTIES LABELS display ENVIRONMENT "${vk_env}")
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST
    TEST_FILTER "DisplayScreen*" PROPERTIES LABELS display RESOURCE_LOCK x_display ENVIRONMENT "${vk_env}")
  # After the discovered tests: the long tests' costs, so CTest starts them first.
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${PROJECT_SOURCE_DIR}/cmake/QhTestCosts.cmake)
endfunction()

# qh_test_runs_program(<test executable> <program>...)
#
# The test executable runs the programs: building it builds them too, so a broken
# link shows in every test run. The dependency sits on the test's link step, not on
# the target: with add_dependencies every compile of the test would wait for the
# program's link, that is for every library below it, and the test units would
# compile last and alone at the end of a clean build.
function(qh_test_runs_program exe)
  foreach(program ${ARGN})
    set_property(TARGET ${exe} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${program}>)
  endforeach()
endfunction()

# qh_add_test_programs_target()
#
# Target qh_test_programs: every test program registered so far and, through their
# dependencies, the programs and shaders they run; what CTest needs and nothing
# else (no micro-benchmarks, no tools). scripts/test.sh builds it.
function(qh_add_test_programs_target)
  get_property(programs GLOBAL PROPERTY QH_TEST_PROGRAMS)
  add_custom_target(qh_test_programs)
  if(programs)
    add_dependencies(qh_test_programs ${programs})
  endif()
endfunction()
