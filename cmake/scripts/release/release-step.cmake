# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# release_step(<message> <folder> <seconds> <command>...) runs one step of a
# release in <folder>, each argument reaching the command as it is (spaces
# and quotes included). If the step fails, or has not ended within
# <seconds>, it removes what RELEASE_STEP_LEFTOVERS lists and stops with
# <message> and the step's own output; where it succeeds, the warnings of
# the project's own scripts in it ("<script>.py: warning: ...") are shown,
# never dropped.
# Shared by make-packages.cmake and make-msi.cmake.
function(release_step message folder seconds)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${folder}
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed TIMEOUT ${seconds})
  if(failed)
    if(RELEASE_STEP_LEFTOVERS)
      file(REMOVE_RECURSE ${RELEASE_STEP_LEFTOVERS})
    endif()
    message(FATAL_ERROR "${message}:\n${output}")
  endif()
  string(REGEX MATCHALL "(^|\n)[a-z-]+\\.py: warning: [^\n]*" warnings "${output}")
  if(warnings)
    list(JOIN warnings "" warnings)
    message(WARNING "${warnings}")
  endif()
endfunction()
