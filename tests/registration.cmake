# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# How a suite is registered as a test, and a test that cannot run here as skipped.

# A test that cannot run here is registered all the same, as skipped, with
# the reasons in its name: ctest shows the name on the test's line and in its
# summary, where it shows no output of a skipped test.
# It has the labels that it would have run with, so that a run that chooses
# by label lists it.
function(clock_report_add_skipped_test name reasons labels)
  list(JOIN reasons ", " reason)
  set(skipped "${name} [skipped: ${reason}]")
  add_test(NAME "${skipped}" COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${reason}")
  # echo exits 0, which this turns into a skip.
  set_tests_properties("${skipped}" PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped: "
    LABELS "${labels}")
endfunction()

# The labels, one or more a suite:
#   program   the Linux program of this build, and its link
#   windows   the Windows programs, under Wine
#   cross     the other Linux architectures' programs, under qemu-user
#   package   the packages of this build, made with CPack
#   release   a whole release, from a clone of the tree (minutes each)
#   signing   a release signed with the test's own keys
#   distribution  the suite again as a distribution's packaging builds it
#   lint      the linters
#   tree      reads the tree's files alone, which no compiler flag changes
set(CLOCK_REPORT_LABELS program windows cross package release signing distribution lint tree)

# clock_report_add_suite(<name>
#   [MODULES <unittest module or class>...] | [COMMAND <command>...]
#   [SKIP_REASONS <reason>...]    why it cannot run here; empty ones are none
#   [TIMEOUT <seconds>]           300 where not given
#   LABELS <label>...             what it needs and touches, by which presets
#                                 and nested runs choose suites (above)
#   [ENVIRONMENT <NAME=value>...] beside what every suite is told
#   [LOCKS <resource>...]         what it may not share with another suite
#   [WORKING_DIRECTORY <folder>]  tests/ where not given
#   [FIXTURES_SETUP|FIXTURES_CLEANUP|FIXTURES_REQUIRED <fixture>...])
# registers one test: `python -m unittest` of the modules or classes, with
# what the build tells every suite (CLOCK_REPORT_TEST_ENV, as it stands when
# the suite is registered), or the command, which is told only its own
# ENVIRONMENT: a cross build's ctest tells its suites what their build is.
#
# A suite that passes but skipped something within it (a unittest skip, or
# a skipped test of a nested ctest) is a skipped test for CTest too, so that
# it is listed as one and CI, which allows no skip, sees it.
function(clock_report_add_suite name)
  set(lists MODULES COMMAND SKIP_REASONS LABELS ENVIRONMENT LOCKS)
  list(APPEND lists FIXTURES_SETUP FIXTURES_CLEANUP FIXTURES_REQUIRED)
  cmake_parse_arguments(PARSE_ARGV 1 suite "" "TIMEOUT;WORKING_DIRECTORY" "${lists}")
  if(suite_UNPARSED_ARGUMENTS OR (suite_MODULES AND suite_COMMAND)
     OR NOT (suite_MODULES OR suite_COMMAND))
    message(FATAL_ERROR "clock_report_add_suite(${name}): MODULES or COMMAND, and only "
      "the keywords it knows: ${suite_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT suite_LABELS)
    message(FATAL_ERROR "clock_report_add_suite(${name}): no LABELS")
  endif()
  foreach(label IN LISTS suite_LABELS)
    if(NOT label IN_LIST CLOCK_REPORT_LABELS)
      message(FATAL_ERROR "clock_report_add_suite(${name}): no such label: ${label}")
    endif()
  endforeach()
  list(FILTER suite_SKIP_REASONS EXCLUDE REGEX "^$")
  if(suite_SKIP_REASONS)
    clock_report_add_skipped_test(${name} "${suite_SKIP_REASONS}" "${suite_LABELS}")
    return()
  endif()
  if(suite_MODULES)
    set(suite_COMMAND ${Python3_EXECUTABLE} -B -m unittest -v ${suite_MODULES})
    set(suite_ENVIRONMENT ${CLOCK_REPORT_TEST_ENV} ${suite_ENVIRONMENT})
  endif()
  if(NOT suite_TIMEOUT)
    set(suite_TIMEOUT 300)
  endif()
  if(NOT suite_WORKING_DIRECTORY)
    set(suite_WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  add_test(NAME ${name} COMMAND ${suite_COMMAND} WORKING_DIRECTORY ${suite_WORKING_DIRECTORY})
  # unittest's last line where every test passed and some were skipped;
  # ctest's summary where every test passed and some did not run. Each at
  # the end of the output alone: a failure that quotes a nested run's
  # summary is a failure.
  set(unittest_skipped "\nOK \\(skipped=[0-9]+\\)\n$")
  set(ctest_skipped "100% tests passed, .*\nThe following tests did not run:\n(\t[^\n]*\n)+$")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${suite_TIMEOUT}
    SKIP_REGULAR_EXPRESSION "${unittest_skipped};${ctest_skipped}")
  foreach(property ENVIRONMENT LABELS FIXTURES_SETUP FIXTURES_CLEANUP FIXTURES_REQUIRED)
    if(suite_${property})
      set_tests_properties(${name} PROPERTIES ${property} "${suite_${property}}")
    endif()
  endforeach()
  if(suite_LOCKS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${suite_LOCKS}")
  endif()
endfunction()
