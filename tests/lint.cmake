# clang-tidy, cppcheck and clang-format over the program and the test and benchmark helpers.

# Each with the configuration checked in at the top of the tree.
set(CLOCK_REPORT_LINTED
  ${PROJECT_SOURCE_DIR}/main.cpp
  ${PROJECT_SOURCE_DIR}/tests/fake_clock.c
  ${PROJECT_SOURCE_DIR}/bench/floor.c
  ${PROJECT_SOURCE_DIR}/bench/launch.c
  ${PROJECT_SOURCE_DIR}/bench/startup.cpp)
if(UNIX AND NOT CLOCK_REPORT_SANITIZE)
  find_program(CLOCK_REPORT_CLANG_TIDY clang-tidy)
  find_program(CLOCK_REPORT_CPPCHECK cppcheck)
  find_program(CLOCK_REPORT_CLANG_FORMAT clang-format)
  set(lint_clang-tidy ${CLOCK_REPORT_CLANG_TIDY} -p ${PROJECT_BINARY_DIR} --quiet)
  set(lint_cppcheck ${CLOCK_REPORT_CPPCHECK} --enable=warning,style,performance,portability
    --std=c++17 --inline-suppr --error-exitcode=1 --quiet)
  set(lint_clang-format ${CLOCK_REPORT_CLANG_FORMAT} --dry-run --Werror)
  foreach(tool clang-tidy cppcheck clang-format)
    string(MAKE_C_IDENTIFIER "${tool}" variable)
    string(TOUPPER "${variable}" variable)
    if(CLOCK_REPORT_${variable})
      add_test(NAME lint-${tool} COMMAND ${lint_${tool}} ${CLOCK_REPORT_LINTED}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
      set_tests_properties(lint-${tool} PROPERTIES LABELS lint TIMEOUT 300)
    else()
      clock_report_missing("${tool}" "the lint-${tool} check")
      clock_report_add_skipped_test(lint-${tool} "${tool} not found")
    endif()
  endforeach()
endif()
