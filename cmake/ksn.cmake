# Project helpers shared by src/, tests/ and bench/.

# ksn_library(name SOURCES ... [WIN32_SOURCES ...] [POSIX_SOURCES ...] [DEPS ...])
# One static library per subsystem; files ending in _win32 are built only for Windows.
function(ksn_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;WIN32_SOURCES;POSIX_SOURCES;DEPS" ${ARGN})
  set(sources ${ARG_SOURCES})
  if(WIN32)
    list(APPEND sources ${ARG_WIN32_SOURCES})
  else()
    list(APPEND sources ${ARG_POSIX_SOURCES})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# ksn_version_definitions(out version)
# The compile definitions of a build with the given release version: none for an empty one (a
# development build), else the version text and the release switch. A version that is not
# vMAJOR.MINOR.PATCH stops the configuration.
function(ksn_version_definitions out version)
  set(definitions "")
  if(NOT version STREQUAL "")
    if(NOT version MATCHES "^v[0-9]+\\.[0-9]+\\.[0-9]+$")
      message(FATAL_ERROR "KSN_VERSION must read vMAJOR.MINOR.PATCH, not \"${version}\"")
    endif()
    set(definitions "KSN_PROGRAM_VERSION=\"${version}\"" KSN_RELEASE_BUILD=1)
  endif()
  set(${out} "${definitions}" PARENT_SCOPE)
endfunction()

# ksn_test(name SOURCES ... [DEPS ...] [PARTS filter ...])
#
# A test program's own code only drives the libraries and checks what they give back, so it is
# compiled without optimisation (the sanitizers' checks stay), and its files are compiled as one
# (a unity build), so that GoogleTest's headers and templates are compiled once per program instead
# of once per file. Together they cut the compile time of the tests to about a third; the libraries
# under test keep their build's optimisation. KSN_UNITY_TESTS=OFF compiles the files one by one.
#
# Under Wine a program is one CTest test, since each Wine start costs about a second; PARTS splits
# a long one into one CTest test per GoogleTest filter, so that its parts run side by side (a case
# that no filter names is not run: give the last part a negative filter of the others).
# Natively a program runs as KSN_TEST_SHARDS CTest tests by GoogleTest's sharding: a sanitized
# process start costs a few tenths of a second, which a CTest test per case pays 1,400 times.
# SHARDS gives a program more, where its crash cases (each of which starts dozens of copies of the
# program) would otherwise share a shard and together outlast its limit on a busy machine.
# KSN_TEST_EACH_CASE=ON makes every case its own CTest test instead, to pick cases with ctest -R.
option(KSN_UNITY_TESTS "Compile each test program's files as one" ON)
option(KSN_TEST_EACH_CASE "Natively, register every test case as its own CTest test" OFF)
set(KSN_TEST_SHARDS 3 CACHE STRING "Natively, the CTest tests each test program is split into")

function(ksn_test name)
  cmake_parse_arguments(ARG "" "SHARDS" "SOURCES;DEPS;PARTS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ksn_test_main ${ARG_DEPS})
  target_compile_options(${name} PRIVATE -O0)
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${KSN_UNITY_TESTS})
  if(CMAKE_CROSSCOMPILING)
    if(NOT ARG_PARTS)
      add_test(NAME ${name} COMMAND ${name} --gtest_color=no WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${name} PROPERTIES TIMEOUT 600)
      return()
    endif()
    set(part 0)
    foreach(filter IN LISTS ARG_PARTS)
      math(EXPR part "${part} + 1")
      add_test(NAME ${name}.${part} COMMAND ${name} --gtest_color=no --gtest_filter=${filter}
               WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${name}.${part} PROPERTIES TIMEOUT 600)
    endforeach()
  elseif(KSN_TEST_EACH_CASE)
    include(GoogleTest)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         PROPERTIES TIMEOUT 300)
  else()
    set(shards ${KSN_TEST_SHARDS})
    if(ARG_SHARDS)
      set(shards ${ARG_SHARDS})
    endif()
    math(EXPR last "${shards} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${name}.${shard} COMMAND ${name} --gtest_color=no WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${name}.${shard} PROPERTIES TIMEOUT 300
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard}")
    endforeach()
  endif()
endfunction()
