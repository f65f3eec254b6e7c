# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# The packages that CPack makes of this build: a .tar.gz and a .deb on
# Linux (and the .rpm, cmake/cpack-rpm.cmake), a .zip on Windows; the
# settings they share, and each format's own. cmake/release.cmake makes
# them, with the rest of the release.

# Every CPACK_ setting reaches cpack as it is written here, quotes and all.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME clock-report)
set(CPACK_PACKAGE_VENDOR "The clock-report developers")
set(CPACK_PACKAGE_CONTACT "${CLOCK_REPORT_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${CLOCK_REPORT_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Wrapped to fit 80 columns in a package manager's view.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "clock-report reads the system clock once and writes a five-line report of"
  "that instant: the count of seconds since 1970 (UTC), then the year, month,"
  "day and time of day in the local time zone, daylight saving time and leap"
  "seconds included. The numbers are written without padding, under fixed"
  "labels, so that scripts can read them."
  ""
  "It sets the terminal or console window's title while it runs. A failure to"
  "read the clock, to convert it or to write the report is a message on"
  "standard error and a non-zero exit status.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# Which components each package holds: see cmake/scripts/cpack/per-generator.cmake.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/scripts/cpack/per-generator.cmake)
set(CPACK_CLOCK_REPORT_BUILD_DIR ${PROJECT_BINARY_DIR})
set(CPACK_CLOCK_REPORT_PYTHON ${CLOCK_REPORT_PYTHON})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
else()
  set(CPACK_GENERATOR TGZ DEB)
  # Both packages name the target's Debian architecture, which for a cross
  # build is not the build machine's: its row's name, or the processor's
  # where the table has none.
  set(architecture ${CLOCK_REPORT_ARCH_NAME})
  if(NOT architecture)
    set(architecture ${CMAKE_SYSTEM_PROCESSOR})
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${architecture})
  set(CPACK_SYSTEM_NAME Linux-${architecture})
  set(CPACK_DEBIAN_PACKAGE_VERSION ${CLOCK_REPORT_DEB_VERSION})
  set(CPACK_DEBIAN_FILE_NAME ${CPACK_PACKAGE_NAME}_${CLOCK_REPORT_DEB_VERSION}_${architecture}.deb)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # A dynamically linked build depends on the C and C++ runtimes' packages,
  # which dpkg-shlibdeps finds (and it needs file); a static one on nothing.
  # dpkg-shlibdeps knows only the build machine's packages: for a cross build
  # the Depends are read from the program itself when cpack runs.
  if(NOT CLOCK_REPORT_STATIC_PIE AND CMAKE_CROSSCOMPILING)
    set(CPACK_CLOCK_REPORT_DEPENDS_FROM ${PROJECT_BINARY_DIR}/clock-report)
    set(CPACK_CLOCK_REPORT_READELF ${CMAKE_READELF})
    set(CPACK_CLOCK_REPORT_C_LIBRARY_PACKAGE ${CLOCK_REPORT_ARCH_LIBC})
  elseif(NOT CLOCK_REPORT_STATIC_PIE)
    find_program(CLOCK_REPORT_DPKG_SHLIBDEPS dpkg-shlibdeps)
    find_program(CLOCK_REPORT_FILE file)
    if(CLOCK_REPORT_DPKG_SHLIBDEPS AND CLOCK_REPORT_FILE)
      set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    else()
      clock_report_missing("dpkg-shlibdeps or file (packages dpkg-dev, file)"
        "the .deb's Depends on the C and C++ runtimes")
    endif()
  endif()
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
