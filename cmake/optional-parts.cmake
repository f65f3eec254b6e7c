# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# Parts of the build and of the test suite that need a tool which may not be
# installed. Each one missing is one line at configure time saying what it
# leaves out; with CLOCK_REPORT_REQUIRE_ALL_TESTS (as CI configures) it is an
# error instead, so that no test is skipped there.

# clock_report_missing(<what cannot be found> <what that leaves out>)
function(clock_report_missing what leaves_out)
  if(CLOCK_REPORT_REQUIRE_ALL_TESTS)
    message(FATAL_ERROR "Every test is required, but ${what} cannot be found: "
      "it is needed for ${leaves_out}")
  endif()
  message(NOTICE "-- Not found: ${what}; left out: ${leaves_out}")
endfunction()

# clock_report_skip_reason(<variable> <reason> <what> <what it leaves out> <found>...)
# sets <variable> to <reason> where any of the <found> variables is false,
# and says so as clock_report_missing does, or to "" where all are true.
# <reason> is the short form that a skipped test's name gives, "<tool> not
# found"; a test is skipped for the list of the reasons that it is given.
function(clock_report_skip_reason variable reason what leaves_out)
  if(NOT reason MATCHES " not found$")
    message(FATAL_ERROR "clock_report_skip_reason: \"${reason}\" is not \"<tool> not found\"")
  endif()
  set(${variable} "" PARENT_SCOPE)
  foreach(found IN LISTS ARGN)
    if(NOT ${found})
      clock_report_missing("${what}" "${leaves_out}")
      set(${variable} "${reason}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()
