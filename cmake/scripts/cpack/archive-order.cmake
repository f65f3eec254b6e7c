# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# Run by cpack once it has made a .tar.gz or a .zip (CPACK_POST_BUILD_SCRIPTS):
# its members in the order of their names (archive-order.py).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND ${CPACK_CLOCK_REPORT_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/archive-order.py
    ${package}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
