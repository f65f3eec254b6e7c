# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# The suites that read the tree's files alone: its facts written twice, the manual page,
# and the harness.

if(UNIX AND NOT CLOCK_REPORT_SANITIZE)
  # The manual page and the README agree with the version, the changelog and
  # the table of architectures.
  clock_report_add_suite(facts MODULES test_packages.Facts LABELS tree)
  clock_report_add_suite(manual-page MODULES test_packages.ManualPage
    SKIP_REASONS ${manual_skip_reason} LABELS tree)
  # The harness: a nested run takes the jobs that the run above gives it,
  # and files that differ are reported, with how where diffoscope says it.
  clock_report_add_suite(harness MODULES test_harness.NestedJobs test_harness.Differences
    LABELS tree)
  clock_report_add_suite(harness-diffoscope MODULES test_harness.DiffoscopeReport
    SKIP_REASONS ${diffoscope_skip_reason} LABELS tree)
endif()
