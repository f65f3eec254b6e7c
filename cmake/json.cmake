# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# The settings files that configure writes for the later steps (the
# release's scripts, the test suites) are JSON objects of strings, made
# with CMake's own JSON support and read by those steps with a JSON reader.

# clock_report_json_set(<json variable> <name> <value>)
# sets <name> to the string <value> in the JSON object that the variable
# holds, or in a new one where it is empty.
function(clock_report_json_set variable name value)
  set(json "${${variable}}")
  if(json STREQUAL "")
    set(json "{}")
  endif()
  # Only these two need escaping for the reader; it takes every other
  # character as it is, and the writer escapes each as JSON asks.
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(JSON json SET "${json}" "${name}" "\"${value}\"")
  set(${variable} "${json}" PARENT_SCOPE)
endfunction()
