# How a suite is registered as a test, and a test that cannot run here as skipped.

# A test that cannot run here is registered all the same, as skipped, with
# the reason in its name: ctest shows the name on the test's line and in its
# summary, where it shows no output of a skipped test.
function(clock_report_add_skipped_test name reason)
  set(skipped "${name} [skipped: ${reason}]")
  add_test(NAME "${skipped}" COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${reason}")
  # echo exits 0, which this turns into a skip.
  set_tests_properties("${skipped}" PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped: ")
endfunction()

# clock_report_add_suite(<name> <list of reasons it cannot run, each may be ""> <unittest names>...)
# registers `python -m unittest` of those modules or classes as one test.
function(clock_report_add_suite name reasons)
  list(FILTER reasons EXCLUDE REGEX "^$")
  if(reasons)
    list(JOIN reasons ", " reason)
    clock_report_add_skipped_test(${name} "${reason}")
    return()
  endif()
  add_test(NAME ${name}
    COMMAND ${Python3_EXECUTABLE} -B -m unittest -v ${ARGN}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${CLOCK_REPORT_TEST_ENV}" TIMEOUT 300)
endfunction()
