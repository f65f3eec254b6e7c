# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# From a Linux build, cross-build the Windows programs in windows-x86/ and
# windows-x64/ below the build tree, each with its toolchain file, and find
# what their tests under Wine need.
include(ExternalProject)

find_program(CLOCK_REPORT_WINE wine)
find_program(CLOCK_REPORT_WINESERVER wineserver)

clock_report_architectures(CLOCK_REPORT_WINDOWS_ARCHES "-mingw32$")

foreach(arch IN LISTS CLOCK_REPORT_WINDOWS_ARCHES)
  clock_report_architecture(row NAME ${arch})
  set(triplet ${row_TRIPLET})
  find_program(CLOCK_REPORT_CXX_${arch} ${triplet}-g++)
  find_program(CLOCK_REPORT_CC_${arch} ${triplet}-gcc)
  find_program(CLOCK_REPORT_OBJDUMP_${arch} ${triplet}-objdump)
  # Why it cannot be built here (no compiler), and why its tests cannot run
  # (that, or no Wine to run the program).
  clock_report_skip_reason(CLOCK_REPORT_WINDOWS_COMPILER_SKIP_REASON_${arch}
    "mingw-w64 (${triplet}-g++) not found" "mingw-w64 (${triplet}-g++)"
    "the ${arch} Windows program and its tests"
    CLOCK_REPORT_CXX_${arch} CLOCK_REPORT_CC_${arch} CLOCK_REPORT_OBJDUMP_${arch})
  set(CLOCK_REPORT_WINDOWS_SKIP_REASONS_${arch}
    ${CLOCK_REPORT_WINDOWS_COMPILER_SKIP_REASON_${arch}})
  if(NOT CLOCK_REPORT_WINDOWS_COMPILER_SKIP_REASON_${arch})
    clock_report_skip_reason(CLOCK_REPORT_WINDOWS_SKIP_REASONS_${arch} "wine not found" "wine"
      "the tests of the ${arch} Windows program" CLOCK_REPORT_WINE CLOCK_REPORT_WINESERVER)
  endif()

  if(CLOCK_REPORT_CXX_${arch})
    set(binary_dir ${PROJECT_BINARY_DIR}/windows-${arch})
    ExternalProject_Add(clock-report-windows-${arch}
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${binary_dir}
      CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/${triplet}.cmake
        ${CLOCK_REPORT_CROSS_BUILD_ARGS}
        -DCLOCK_REPORT_TESTS=OFF
        -DCLOCK_REPORT_BENCH=OFF
        -DCLOCK_REPORT_WINDOWS_CERTIFICATE=${CLOCK_REPORT_WINDOWS_CERTIFICATE}
        -DCLOCK_REPORT_TIMESTAMP_URL=${CLOCK_REPORT_TIMESTAMP_URL}
        -DCLOCK_REPORT_TIMESTAMP_TIMEOUT=${CLOCK_REPORT_TIMESTAMP_TIMEOUT}
        -DCLOCK_REPORT_OSSLSIGNCODE=${CLOCK_REPORT_OSSLSIGNCODE}
        -DCLOCK_REPORT_REBUILD_OF=${CLOCK_REPORT_REBUILD_OF}
      CMAKE_COMMAND ${CLOCK_REPORT_CROSS_CMAKE}
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON)
    list(APPEND CLOCK_REPORT_SUB_BUILDS clock-report-windows-${arch})
    set(CLOCK_REPORT_WINDOWS_DIR_${arch} ${binary_dir})
    set(CLOCK_REPORT_WINDOWS_EXE_${arch} ${binary_dir}/clock-report.exe)
  endif()
endforeach()
