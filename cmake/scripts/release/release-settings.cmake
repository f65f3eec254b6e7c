# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# Included by the release's CMake scripts (make-packages.cmake,
# make-msi.cmake): sets CLOCK_REPORT_<name> to each setting of the JSON
# file that SETTINGS names, the release's settings as configure wrote them
# (cmake/release.cmake).
if(NOT SETTINGS OR NOT EXISTS "${SETTINGS}")
  message(FATAL_ERROR "the release's settings are not given: "
    "-DSETTINGS=<build>/release-settings.json")
endif()
file(READ "${SETTINGS}" settings_json)
string(JSON settings_count LENGTH "${settings_json}")
set(settings_index 0)
while(settings_index LESS settings_count)
  string(JSON settings_name MEMBER "${settings_json}" ${settings_index})
  string(JSON CLOCK_REPORT_${settings_name} GET "${settings_json}" "${settings_name}")
  math(EXPR settings_index "${settings_index} + 1")
endwhile()
