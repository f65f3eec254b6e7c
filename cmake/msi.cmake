# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# The Windows installers, clock-report-<version>-win32.msi and -win64.msi,
# which the packages target makes from the Windows zips with
# cmake/scripts/release/make-msi.cmake: from a Linux build that cross-builds
# the Windows programs, where msitools' wixl and msibuild are installed.
# CLOCK_REPORT_MSI says whether the release has them.
set(CLOCK_REPORT_MSI OFF)
if(NOT CLOCK_REPORT_WINDOWS OR WIN32 OR CMAKE_CROSSCOMPILING)
  return()
endif()
find_program(CLOCK_REPORT_WIXL wixl)
find_program(CLOCK_REPORT_MSIBUILD msibuild)
find_program(CLOCK_REPORT_MSIINFO msiinfo)
# msitools stamps the time it runs into the installer's summary: it runs
# with the clock stopped at the source date.
find_program(CLOCK_REPORT_FAKETIME faketime)
clock_report_skip_reason(CLOCK_REPORT_MSI_SKIP_REASON "wixl or msibuild not found"
  "wixl, msibuild, msiinfo and faketime (packages wixl, msitools, faketime)"
  "the Windows installers (.msi) and their test"
  CLOCK_REPORT_WIXL CLOCK_REPORT_MSIBUILD CLOCK_REPORT_MSIINFO CLOCK_REPORT_FAKETIME)
# An installer's tables and summary are written in Windows code page 1252,
# as the .wxs says: a text with a letter outside it cannot go in.
if(NOT CLOCK_REPORT_MSI_SKIP_REASON)
  set(CLOCK_REPORT_MSI ON)
  execute_process(COMMAND ${CLOCK_REPORT_PYTHON} -X utf8 -c
      "import sys; [text.encode('cp1252') for text in sys.argv[1:]]"
      "${CLOCK_REPORT_PUBLISHER}" "${CLOCK_REPORT_HOMEPAGE}"
    RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  if(failed)
    message(FATAL_ERROR "CLOCK_REPORT_MAINTAINER or CLOCK_REPORT_HOMEPAGE has a letter that the "
      "Windows installers' code page (Windows-1252) cannot hold: \"${CLOCK_REPORT_PUBLISHER}\", "
      "\"${CLOCK_REPORT_HOMEPAGE}\". Set -DCLOCK_REPORT_WINDOWS=OFF for a release without them.")
  endif()
endif()
