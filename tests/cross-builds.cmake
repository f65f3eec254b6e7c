# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# Each cross-built Linux program's own suite, and a cross build without its emulator.

# Each program is tested by its own build tree's suite: the same tests, run
# against that architecture's program, with as many jobs as this run gives,
# but for those that read the tree's files alone (label tree), which this
# build runs once for all.
foreach(arch IN LISTS CLOCK_REPORT_LINUX_ARCHES)
  clock_report_add_suite(linux-${arch}
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/jobs.py ${CMAKE_CTEST_COMMAND}
      --test-dir ${CLOCK_REPORT_LINUX_DIR_${arch}} --output-on-failure --no-tests=error
      --label-exclude "^tree$"
    SKIP_REASONS ${CLOCK_REPORT_LINUX_SKIP_REASONS_${arch}} TIMEOUT 1800 LABELS cross)
endforeach()
# A cross build made by hand on a machine without the emulator, as a
# newcomer makes one: its tests that run the program are skipped.
if(CLOCK_REPORT_LINUX_ARCHES AND NOT CLOCK_REPORT_SANITIZE)
  clock_report_add_suite(linux-arm64-without-emulator MODULES test_cross_build
    SKIP_REASONS ${CLOCK_REPORT_LINUX_COMPILER_SKIP_REASON_arm64} TIMEOUT 1200 LABELS cross)
endif()
