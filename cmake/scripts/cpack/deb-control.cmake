# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# Run by cpack once it has made the .deb (CPACK_POST_BUILD_SCRIPTS): the
# control fields that CPack cannot give (deb-control.py).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND ${CPACK_CLOCK_REPORT_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/deb-control.py
    ${package} ${CPACK_CLOCK_REPORT_BUILD_DIR}/third-party.json
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
