# clang-tidy, cppcheck and clang-format over the program and the test and benchmark helpers.

# Each with the configuration checked in at the top of the tree.
set(CLOCK_REPORT_LINTED
  ${PROJECT_SOURCE_DIR}/main.cpp
  ${PROJECT_SOURCE_DIR}/tests/fake_clock.c
  ${PROJECT_SOURCE_DIR}/bench/limit.c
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

  # clang-tidy over the Windows branch of main.cpp, from each Windows
  # build's own compile commands, as clang's mingw-w64 target with the
  # headers that the cross compiler itself searches. Its own headers
  # (intrinsics, limits.h) are left to clang, which has its own.
  foreach(arch IN LISTS CLOCK_REPORT_WINDOWS_ARCHES)
    set(name lint-clang-tidy-windows-${arch})
    clock_report_architecture(row NAME ${arch})
    set(triplet ${row_TRIPLET})
    if(NOT CLOCK_REPORT_CLANG_TIDY)
      clock_report_add_skipped_test(${name} "clang-tidy not found")
      continue()
    endif()
    if(NOT CLOCK_REPORT_CXX_${arch})
      clock_report_add_skipped_test(${name} "mingw-w64 (${triplet}-g++) not found")
      continue()
    endif()
    execute_process(COMMAND ${CLOCK_REPORT_CXX_${arch}} -std=c++17 -E -x c++ - -v
      INPUT_FILE /dev/null OUTPUT_QUIET ERROR_VARIABLE search RESULT_VARIABLE status)
    string(REGEX MATCH "#include <...> search starts here:\n(.*)\nEnd of search list" _ "${search}")
    string(REGEX REPLACE "\n +" ";" search " ${CMAKE_MATCH_1}")
    set(headers "")
    foreach(folder IN LISTS search)
      string(STRIP "${folder}" folder)
      get_filename_component(folder "${folder}" ABSOLUTE)
      if(folder AND NOT folder MATCHES "/lib/gcc/[^/]+/[^/]+/include(-fixed)?$")
        list(APPEND headers --extra-arg=-isystem${folder})
      endif()
    endforeach()
    set(cxx_headers_found FALSE)
    if(status EQUAL 0 AND headers MATCHES "/c\\+\\+")
      set(cxx_headers_found TRUE)
    endif()
    string(REGEX REPLACE "-.*" "" package ${triplet})
    string(REPLACE "_" "-" package "g++-mingw-w64-${package}")
    clock_report_part(reason "no C++ headers of ${triplet}-g++"
      "the C++ headers of ${triplet}-g++ (package ${package})"
      "the ${name} check" cxx_headers_found)
    if(reason)
      clock_report_add_skipped_test(${name} "${reason}")
      continue()
    endif()
    add_test(NAME ${name}
      COMMAND ${CLOCK_REPORT_CLANG_TIDY} -p ${CLOCK_REPORT_WINDOWS_DIR_${arch}} --quiet
        --extra-arg-before=--target=${triplet} ${headers} ${PROJECT_SOURCE_DIR}/main.cpp
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(${name} PROPERTIES LABELS lint TIMEOUT 300)
  endforeach()
endif()
