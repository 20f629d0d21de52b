# Build speed: the linker, the debug information of test programs, the compiler
# cache's settings and precompiled headers. Nothing here changes what the code means;
# every switch can be flipped to compare (scripts/ninja_times.py sums a build's times).

# --- Linker -------------------------------------------------------------------
# The test programs and the workspace link large static libraries with full debug
# information; lld links them several times faster than the default GNU linker.
option(QH_USE_LLD "Link with lld when it is installed" ON)
if(QH_USE_LLD)
  find_program(QH_LLD ld.lld)
  if(QH_LLD)
    add_link_options(-fuse-ld=lld)
  else()
    message(STATUS "ld.lld not found: linking with the compiler's default linker")
  endif()
endif()

# --- Unity build ----------------------------------------------------------------
# Each library and program compiles its sources in batches, one unit per batch: the
# standard library, glm, Vulkan, Dear ImGui and GoogleTest headers are then parsed
# once per batch instead of once per file, which is most of a debug build's time.
# Sources with options of their own (the optimised kernels) compile alone, as do the
# files listed with SKIP_UNITY_BUILD_INCLUSION in their layer's CMakeLists.txt (a
# helper of the same name in another file's anonymous namespace). Switch it off to
# check that every file includes what it uses.
option(QH_UNITY_BUILD "Compile sources in batches (unity build)" ON)
set(QH_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")
# Test programs take larger batches: a test unit spends most of its time parsing the
# same headers (the standard library, glm, GoogleTest) and instantiating the same
# templates, and the io tests compiled in two batches instead of four took 40 % less
# processor time. (A developer who edits one test again and again may prefer 8.)
set(QH_TEST_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per unity batch of a test program")
if(QH_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${QH_UNITY_BATCH_SIZE})
else()
  set(CMAKE_UNITY_BUILD OFF)
endif()

# --- Debug information ----------------------------------------------------------
# A debug build keeps full debug information in the libraries, the code a developer
# steps through. Test and benchmark programs get line tables and function names only
# (-g1): a failing test still shows where in a backtrace, and their units, which
# instantiate GoogleTest's templates by the hundred, compile a fifth faster.
option(QH_FULL_DEBUG_INFO_IN_TESTS "Full debug information in test and benchmark programs" OFF)
function(qh_program_debug_info target)
  if(NOT QH_FULL_DEBUG_INFO_IN_TESTS)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-g1>)
  endif()
endfunction()

# --- Compiler cache -------------------------------------------------------------
# With precompiled headers ccache only hits when it may ignore the PCH's defines and
# the headers' time stamps (see its manual, "Precompiled headers"). The setting rides
# on the launcher, so every developer's cache gets it without touching their
# configuration. The cache variable keeps what the developer gave; the normal variable
# that shadows it is rebuilt from it on every configure.
set(QH_CCACHE_SLOPPINESS pch_defines,time_macros,include_file_mtime,include_file_ctime)
foreach(lang C CXX)
  set(launcher "$CACHE{CMAKE_${lang}_COMPILER_LAUNCHER}")
  if(launcher MATCHES "(^|/)ccache$")
    set(CMAKE_${lang}_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=${QH_CCACHE_SLOPPINESS} ${launcher})
  endif()
endforeach()

# --- Precompiled headers -------------------------------------------------------
# The standard library, glm, volk and GoogleTest headers can be parsed once into a
# precompiled header that the programs and libraries reuse (REUSE_FROM): one for the
# test and benchmark programs (adds GoogleTest), one for the libraries below the
# device layer, one for the libraries from rhi up (adds volk).
#
# Test and benchmark programs: on by default with clang. In clean debug builds of the
# test programs on 2 cores (two each, alternating, on a busy machine) the test units
# took 164-173 s of processor time without it and 85-116 s with it (GoogleTest's
# templates are instantiated once, in the header); with all three headers the
# build's compiles took 222 s of processor time instead of 337 s.
#
# Libraries: on by default with clang too. A clean debug build of the test programs
# on 2 cores without the compiler cache (target qh_test_programs, alternating) took
# 122 and 123 s without the libraries' header, 89 and 111 s with it (busy machine).
# ccache still serves the installation test's second build folder
# (GpuInstall.SelfTestRunsFromAnyFolder), as the header is passed to the driver
# (below): 51 of its 57 compiles hit the cache, 21 s on 2 cores.
#
# With GCC both are off by default: measured on the shared 8-core build machine, a
# GCC precompiled header of the standard library and glm (95 MB), or of those and
# GoogleTest (130 MB), cost about as much to load into every unit (page faults) as it
# saved in parsing. Either way they are switches, to measure on other machines, and
# with QH_UNITY_BUILD off and both off a build checks that every file includes what
# it uses.
#
# A precompiled header is used only when the unit's code-generation flags match those
# it was made with (position independence, optimisation): libraries are -fPIC,
# programs -fPIE, hence separate hosts; a file compiled with other flags (optimised in
# a debug build) sets SKIP_PRECOMPILE_HEADERS. A mismatch stops clang with an error and
# costs GCC time (it then reads the headers as text and warns, -Winvalid-pch).
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(qh_pch_default ON)
else()
  set(qh_pch_default OFF)
endif()
option(QH_PRECOMPILED_HEADERS_IN_TESTS "Precompile the heavy common headers of the test and benchmark programs" ${qh_pch_default})
option(QH_PRECOMPILED_HEADERS_IN_LIBRARIES "Precompile the heavy common headers of the libraries too" ${qh_pch_default})

set(QH_PCH_STD
  <algorithm> <array> <atomic> <cmath> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
  <filesystem> <functional> <limits> <memory> <mutex> <optional> <string> <string_view>
  <thread> <utility> <vector>
  <glm/vec3.hpp> <glm/geometric.hpp>)
set(QH_PCH_VULKAN <volk.h>)
set(QH_PCH_TESTS <fstream> <map> <random> <sstream> <gtest/gtest.h>)

# Wraps a header list so that only C++ units get it (volk.c and other C sources do not).
function(qh_pch_list out)
  set(list)
  foreach(header ${ARGN})
    list(APPEND list "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  set(${out} ${list} PARENT_SCOPE)
endfunction()

# The compiler cache and a second build folder (the installation test's): CMake passes
# clang the header and the precompiled header behind -Xclang, where ccache rewrites no
# path (CCACHE_BASEDIR only reaches the driver's own options), so the absolute paths of
# this build folder entered every hash and a second folder of the same sources missed
# on the header and on every unit that uses it. The driver's own -include and
# -include-pch say the same and are rewritten. The precompiled header gets an extension
# the driver does not look for (.pch, .gch): it would otherwise take the previous
# precompiled header for the one it is making. A header taken from the cache holds the
# other folder's paths; it carries its inputs with it (-fmodules-embed-all-files).
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(CMAKE_PCH_EXTENSION .qhpch)
  foreach(lang C CXX)
    set(CMAKE_${lang}_COMPILE_OPTIONS_USE_PCH -include-pch <PCH_FILE> -include <PCH_HEADER>)
    if(lang STREQUAL "C")
      set(header_language c-header)
    else()
      set(header_language c++-header)
    endif()
    set(CMAKE_${lang}_COMPILE_OPTIONS_CREATE_PCH -Xclang -emit-pch -include <PCH_HEADER> -x ${header_language})
  endforeach()
  # A build folder made before keeps its .pch files, which the driver would find.
  file(GLOB stale_pch ${CMAKE_BINARY_DIR}/CMakeFiles/qh_pch_*.dir/cmake_pch.hxx.pch)
  if(stale_pch)
    file(REMOVE ${stale_pch})
  endif()
endif()

if(QH_PRECOMPILED_HEADERS_IN_TESTS OR QH_PRECOMPILED_HEADERS_IN_LIBRARIES)
  set(host_source ${CMAKE_BINARY_DIR}/qh_pch_host.cpp)
  file(CONFIGURE OUTPUT ${host_source} CONTENT "// Holds the precompiled headers other targets reuse.\n")

  # ccache serves units that use a clang precompiled header only when the header
  # carries no time stamp (see its manual, "Precompiled headers").
  # The header's inputs are embedded in it: one taken from the cache names the build
  # folder that made it (another worktree, the installation test's), and clang would
  # otherwise stop when that folder's copy of the header list is gone or changed.
  set(pch_options)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(pch_options "SHELL:-Xclang -fno-pch-timestamp" "SHELL:-Xclang -fmodules-embed-all-files")
  endif()

  qh_pch_list(std_headers ${QH_PCH_STD})
  qh_pch_list(vulkan_headers ${QH_PCH_VULKAN})
  qh_pch_list(test_headers ${QH_PCH_TESTS})
endif()

if(QH_PRECOMPILED_HEADERS_IN_LIBRARIES)
  # Libraries below the device layer.
  add_library(qh_pch_lib OBJECT ${host_source})
  target_compile_options(qh_pch_lib PRIVATE ${pch_options})
  target_precompile_headers(qh_pch_lib PRIVATE ${std_headers})

  # Libraries from rhi up: volk as its users see it (no prototypes, the loader's
  # include folder).
  add_library(qh_pch_lib_vulkan OBJECT ${host_source})
  target_compile_options(qh_pch_lib_vulkan PRIVATE ${pch_options})
  target_compile_definitions(qh_pch_lib_vulkan PRIVATE VK_NO_PROTOTYPES)
  target_precompile_headers(qh_pch_lib_vulkan PRIVATE ${std_headers} ${vulkan_headers})
endif()

if(QH_PRECOMPILED_HEADERS_IN_TESTS AND QH_BUILD_TESTS)
  # Test and benchmark programs: position-independent executables.
  add_library(qh_pch_programs OBJECT ${host_source})
  set_target_properties(qh_pch_programs PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(qh_pch_programs PRIVATE -fPIE ${pch_options})
  qh_program_debug_info(qh_pch_programs)
  target_link_libraries(qh_pch_programs PRIVATE GTest::gtest)
  target_precompile_headers(qh_pch_programs PRIVATE ${std_headers} ${test_headers})
endif()

# qh_use_precompiled_headers(<target> LIBRARY|LIBRARY_VULKAN|PROGRAM)
function(qh_use_precompiled_headers target kind)
  if(kind STREQUAL "LIBRARY" AND QH_PRECOMPILED_HEADERS_IN_LIBRARIES)
    target_precompile_headers(${target} REUSE_FROM qh_pch_lib)
  elseif(kind STREQUAL "LIBRARY_VULKAN" AND QH_PRECOMPILED_HEADERS_IN_LIBRARIES)
    target_precompile_headers(${target} REUSE_FROM qh_pch_lib_vulkan)
  elseif(kind STREQUAL "PROGRAM" AND TARGET qh_pch_programs)
    target_precompile_headers(${target} REUSE_FROM qh_pch_programs)
  endif()
endfunction()
