# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# The code of others that the program holds, named with its licences in
# THIRD-PARTY-NOTICES beside LICENSE, from the linker's own map of the
# program, made again whenever the program is linked: a library that the
# link takes or stops taking changes the file, and one whose licence is not
# known fails the build. third-party.json has what the packages and the
# release say of it: the licence of all they hold (the .rpm's License), the
# C library's source package and version (the .deb's Built-Using), whose
# source the release carries, and for the SBOMs each library with its
# package and the sums of the files it was taken from.
# A sanitizer build, which is only tested and never packaged, has none.
set(CLOCK_REPORT_NOTICES)
if(NOT CLOCK_REPORT_SANITIZE)
  set(CLOCK_REPORT_NOTICES ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES)
  target_link_options(clock-report PRIVATE "LINKER:-Map=${PROJECT_BINARY_DIR}/clock-report.map")
  set(notices_script ${CMAKE_CURRENT_LIST_DIR}/scripts/link/notices.py)
  add_custom_command(
    OUTPUT ${CLOCK_REPORT_NOTICES} ${PROJECT_BINARY_DIR}/third-party.json
    COMMAND ${CLOCK_REPORT_PYTHON} ${notices_script}
      ${PROJECT_BINARY_DIR}/clock-report.map ${PROJECT_BINARY_DIR}
      "clock-report ${PROJECT_VERSION} for ${CMAKE_SYSTEM_NAME} ${CLOCK_REPORT_ARCH_NAME}"
      ${CLOCK_REPORT_NOTICES} ${PROJECT_BINARY_DIR}/third-party.json
    DEPENDS clock-report ${notices_script} ${CMAKE_CURRENT_LIST_DIR}/scripts/third_party.py
    VERBATIM)
  add_custom_target(clock-report-notices ALL DEPENDS ${CLOCK_REPORT_NOTICES})
endif()
