# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# The linters: clang-tidy, cppcheck and clang-format over the C and C++, and
# those of the Python, the shell, the CMake code and the JavaScript; and the
# check that no file of a linted language is left out of their lists.

# The project's own files, as its source archive holds them: those that git
# tracks, in a checkout (which configure reads again when git's index
# changes), else those of the archive's record, else a walk of the tree.
# Each linter reads every file of its language: by its name, or for a
# script without a suffix, by the interpreter that its first line names.
# test_lint_lists.py holds these lists to the tree by other means.
execute_process(
  COMMAND ${CLOCK_REPORT_PYTHON} -B
    ${PROJECT_SOURCE_DIR}/cmake/scripts/release/make-source-archive.py --files ${PROJECT_SOURCE_DIR}
  OUTPUT_VARIABLE project_files COMMAND_ERROR_IS_FATAL ANY)
if(EXISTS ${PROJECT_SOURCE_DIR}/.git/index)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/.git/index)
endif()
string(REGEX REPLACE "\n$" "" project_files "${project_files}")
string(REPLACE "\n" ";" project_files "${project_files}")
set(linted_c)
set(linted_windows_c)
set(linted_python)
set(linted_shell)
set(linted_cmake)
set(linted_javascript)
foreach(file IN LISTS project_files)
  if(file MATCHES "\\.(c|cpp|h)$")
    # The tests' own Windows programs are compiled by the cross compilers
    # alone, and so are in no compile commands of this build's.
    if(file MATCHES "^tests/(version_query|with_zone)\\.c$")
      list(APPEND linted_windows_c ${file})
    else()
      list(APPEND linted_c ${file})
    endif()
  elseif(file MATCHES "\\.py$")
    list(APPEND linted_python ${file})
  elseif(file MATCHES "\\.sh$")
    list(APPEND linted_shell ${file})
  elseif(file MATCHES "(^|/)CMakeLists\\.txt$|\\.cmake$")
    list(APPEND linted_cmake ${file})
  elseif(file MATCHES "\\.js$")
    list(APPEND linted_javascript ${file})
  elseif(NOT file MATCHES "\\.[^/]*$")
    file(STRINGS ${PROJECT_SOURCE_DIR}/${file} first_line LIMIT_COUNT 1)
    if(first_line MATCHES "^#!.*[/ ](ba)?sh$")
      list(APPEND linted_shell ${file})
    elseif(first_line MATCHES "^#!.*[/ ]python3?$")
      list(APPEND linted_python ${file})
    endif()
  endif()
endforeach()
# What each linter reads, which the suite that checks these lists is told.
foreach(language c windows_c python shell cmake javascript)
  list(JOIN linted_${language} "\n" joined)
  list(APPEND CLOCK_REPORT_TEST_SETTINGS_LIST "LINTED_${language}=${joined}")
endforeach()

if(UNIX AND NOT CLOCK_REPORT_SANITIZE)
  find_program(CLOCK_REPORT_CLANG_TIDY clang-tidy)
  find_program(CLOCK_REPORT_CPPCHECK cppcheck)
  find_program(CLOCK_REPORT_CLANG_FORMAT clang-format)
  # The rest of the code, each language with its own linters: the Python
  # with flake8 and black, the shell scripts with shellcheck, the CMake code
  # with cmake-lint, the JavaScript with eslint, each with its settings at
  # the top of the tree (.flake8, pyproject.toml, .cmake-format.py,
  # .eslintrc.js).
  find_program(CLOCK_REPORT_FLAKE8 flake8)
  find_program(CLOCK_REPORT_BLACK black)
  find_program(CLOCK_REPORT_SHELLCHECK shellcheck)
  find_program(CLOCK_REPORT_CMAKE_LINT cmake-lint)
  find_program(CLOCK_REPORT_ESLINT eslint)
  list(TRANSFORM linted_c PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE c_paths)
  list(TRANSFORM linted_windows_c PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE windows_c_paths)
  # clang-tidy reads each file as this build compiles it: the benchmark's
  # only where this build has it (its limit includes the exit call that the
  # build writes).
  set(tidy_paths ${c_paths})
  if(NOT CLOCK_REPORT_BENCH_BUILT)
    list(FILTER tidy_paths EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/bench/")
  endif()
  set(lint_clang-tidy ${CLOCK_REPORT_CLANG_TIDY} -p ${PROJECT_BINARY_DIR} --quiet ${tidy_paths})
  set(lint_cppcheck ${CLOCK_REPORT_CPPCHECK} --enable=warning,style,performance,portability
    --std=c++17 --inline-suppr --error-exitcode=1 --quiet ${c_paths} ${windows_c_paths})
  set(lint_clang-format ${CLOCK_REPORT_CLANG_FORMAT} --dry-run --Werror ${c_paths}
    ${windows_c_paths})
  set(lint_flake8 ${CLOCK_REPORT_FLAKE8} --config .flake8 ${linted_python})
  set(lint_black ${CLOCK_REPORT_BLACK} --check --quiet --config pyproject.toml ${linted_python})
  set(lint_shellcheck ${CLOCK_REPORT_SHELLCHECK} ${linted_shell})
  set(lint_cmake ${CLOCK_REPORT_CMAKE_LINT} --suppress-decorations ${linted_cmake}
    -c .cmake-format.py)
  # Debian's eslint finds its modules where Debian's node looks; a node of
  # another origin is told where they are. The default formatter needs a
  # module that the package only recommends.
  set(lint_eslint ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs ${CLOCK_REPORT_ESLINT}
    --no-eslintrc --config .eslintrc.js --no-ignore --format unix --max-warnings 0
    ${linted_javascript})
  set(package_clang-tidy clang-tidy)
  set(package_cppcheck cppcheck)
  set(package_clang-format clang-format)
  set(package_flake8 flake8)
  set(package_black black)
  set(package_shellcheck shellcheck)
  set(package_cmake cmake-format)
  set(package_eslint eslint)
  foreach(tool clang-tidy cppcheck clang-format flake8 black shellcheck cmake eslint)
    set(program ${tool})
    if(tool STREQUAL "cmake")
      set(program cmake-lint)
    endif()
    string(MAKE_C_IDENTIFIER "${program}" variable)
    string(TOUPPER "${variable}" variable)
    clock_report_skip_reason(${variable}_skip_reason "${program} not found"
      "${program} (package ${package_${tool}})" "the lint-${tool} check" CLOCK_REPORT_${variable})
    # clang-tidy reads the compile commands, and so the compiler's flags;
    # the others read the files alone.
    set(labels lint tree)
    if(tool STREQUAL "clang-tidy")
      set(labels lint)
    endif()
    clock_report_add_suite(lint-${tool} COMMAND ${lint_${tool}}
      SKIP_REASONS ${${variable}_skip_reason}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} LABELS ${labels})
  endforeach()

  # The licence and copyright of every file, as REUSE 3.0 asks, in the
  # tree that the source archive unpacks to: the project's own files.
  clock_report_add_suite(lint-reuse MODULES test_licensing
    SKIP_REASONS ${reuse_skip_reason} LABELS lint tree)
  # Every file of a linted language is in its linters' lists above, as
  # `file` sees a script's language.
  find_program(CLOCK_REPORT_FILE file)
  clock_report_skip_reason(file_skip_reason "file not found" "file"
    "the lint-lists check" CLOCK_REPORT_FILE)
  clock_report_add_suite(lint-lists MODULES test_lint_lists SKIP_REASONS ${file_skip_reason}
    LABELS lint tree)

  # clang-tidy over the Windows branch of main.cpp, from each Windows
  # build's own compile commands, as clang's mingw-w64 target with the
  # headers that the cross compiler itself searches. Its own headers
  # (intrinsics, limits.h) are left to clang, which has its own.
  foreach(arch IN LISTS CLOCK_REPORT_WINDOWS_ARCHES)
    set(name lint-clang-tidy-windows-${arch})
    clock_report_architecture(row NAME ${arch})
    set(triplet ${row_TRIPLET})
    set(skip_reasons ${clang_tidy_skip_reason}
      ${CLOCK_REPORT_WINDOWS_COMPILER_SKIP_REASON_${arch}})
    if(skip_reasons)
      clock_report_add_skipped_test(${name} "${skip_reasons}" lint)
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
    clock_report_skip_reason(headers_skip_reason "C++ headers of ${triplet}-g++ not found"
      "the C++ headers of ${triplet}-g++ (package ${package})"
      "the ${name} check" cxx_headers_found)
    clock_report_add_suite(${name}
      COMMAND ${CLOCK_REPORT_CLANG_TIDY} -p ${CLOCK_REPORT_WINDOWS_DIR_${arch}} --quiet
        --extra-arg-before=--target=${triplet} ${headers} ${PROJECT_SOURCE_DIR}/main.cpp
      SKIP_REASONS ${headers_skip_reason} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} LABELS lint)
  endforeach()
endif()
