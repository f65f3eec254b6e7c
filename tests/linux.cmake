# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# The suites of the Linux program: its report, failures, caption, hostile
# surroundings, binary, and the notices of what its link took; and the
# benchmark's limit.

if(UNIX)
  enable_language(C)
  # The pinned clock is preloaded, which only a dynamically linked program
  # honours: this one is linked from the shipped program's object code.
  add_executable(clock-report-dynamic)
  target_link_libraries(clock-report-dynamic PRIVATE clock-report-object)
  set_target_properties(clock-report-dynamic PROPERTIES POSITION_INDEPENDENT_CODE ON)

  add_library(fake-clock MODULE fake_clock.c)
  target_link_libraries(fake-clock PRIVATE ${CMAKE_DL_LIBS} clock-report-warnings)

  if(CLOCK_REPORT_SANITIZE)
    # The pinned clock is preloaded ahead of the sanitizers' runtime.
    list(APPEND CLOCK_REPORT_TEST_ENV
      "ASAN_OPTIONS=verify_asan_link_order=0:abort_on_error=0:exitcode=99"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=99")
  endif()

  clock_report_add_suite(report MODULES test_report SKIP_REASONS ${run_skip_reason} LABELS program)
  clock_report_add_suite(failures MODULES test_failures.Failures
    SKIP_REASONS ${run_skip_reason} LABELS program)
  clock_report_add_suite(failures-injected MODULES test_failures.InjectedWriteFailures
    SKIP_REASONS ${run_skip_reason} ${strace_skip_reason} LABELS program)
  clock_report_add_suite(caption MODULES test_caption.Terminal
    SKIP_REASONS ${run_skip_reason} LABELS program)
  clock_report_add_suite(caption-tmux MODULES test_caption.Tmux
    SKIP_REASONS ${run_skip_reason} ${tmux_skip_reason} LABELS program)
  clock_report_add_suite(hostile MODULES test_hostile.ZoneSettings test_hostile.Surroundings
    SKIP_REASONS ${run_skip_reason} LABELS program)
  clock_report_add_suite(hostile-locales MODULES test_hostile.Locales
    SKIP_REASONS ${run_skip_reason} ${locales_skip_reason} LABELS program)
  clock_report_add_suite(binary MODULES test_binary
    SKIP_REASONS ${readelf_skip_reason} LABELS program)
  # The benchmark's limit, where it is built: its row's exit call exits 0.
  if(CLOCK_REPORT_BENCH_BUILT)
    list(APPEND CLOCK_REPORT_TEST_SETTINGS_LIST "BENCH_LIMIT=$<TARGET_FILE:startup-limit>")
    clock_report_add_suite(bench-limit MODULES test_bench
      SKIP_REASONS ${emulator_skip_reason} LABELS program)
  endif()
  # Each program's notices, held to its link: this machine's own build's,
  # which the others' are checked from.
  if(NOT CLOCK_REPORT_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
    clock_report_add_suite(notices MODULES test_notices
      SKIP_REASONS ${readelf_skip_reason} LABELS program)
  endif()
endif()
