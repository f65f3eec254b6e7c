# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# The project's facts and the packager's settings that every package names:
# the copyright line, the release's date (the manual page's, and a tree's
# without history), the maintainer, the home page and the security
# contact, each checked before any file is made of it.

# The copyright line of LICENSE, which the Debian copyright file and the
# Windows version information repeat.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE CLOCK_REPORT_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)

# The release is the changelog's newest released entry, which must be of
# the project's version: its date dates the manual page, and its midnight
# (UTC) is the source date of builds from a tree that is not a git checkout.
# Above it, an entry for the distribution UNRELEASED gathers the changes
# made since (its version is CLOCK_REPORT_UNRELEASED_VERSION): a development
# build leaves it out of what it packages (CLOCK_REPORT_CHANGELOG, the
# releases' entries alone), and a release configure refuses it.
set(CLOCK_REPORT_CHANGELOG ${PROJECT_BINARY_DIR}/released-changelog)
execute_process(
  COMMAND ${CLOCK_REPORT_PYTHON} -B ${PROJECT_SOURCE_DIR}/cmake/scripts/configure/release-date.py
    ${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${CLOCK_REPORT_CHANGELOG}
  OUTPUT_VARIABLE release COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" release "${release}")
list(GET release 0 changelog_version)
list(GET release 1 CLOCK_REPORT_RELEASE_DATE)
list(GET release 2 CLOCK_REPORT_FALLBACK_SOURCE_DATE)
list(GET release 3 CLOCK_REPORT_UNRELEASED_VERSION)
if(NOT changelog_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "The newest released entry of packaging/debian/changelog is of "
    "${changelog_version}, the project of ${PROJECT_VERSION}: add the release's entry to the "
    "changelog")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)

# The packager's settings, placeholders until a packager sets them.
set(CLOCK_REPORT_MAINTAINER "The clock-report developers <maintainers@clock-report.invalid>"
  CACHE STRING "The packages' maintainer, name and address")
set(CLOCK_REPORT_HOMEPAGE "https://clock-report.invalid/"
  CACHE STRING "The project's web page, which the packages name")
# What every package format can hold is one line of text; a semicolon would
# be read as CMake's list separator on its way to the packaging tools. The
# installers' code page is checked in cmake/msi.cmake.
foreach(setting CLOCK_REPORT_MAINTAINER CLOCK_REPORT_HOMEPAGE)
  if("${${setting}}" STREQUAL "")
    message(FATAL_ERROR "${setting} is empty: every package names it")
  elseif("${${setting}}" MATCHES "[\t\r\n;]")
    message(FATAL_ERROR "${setting} has a tab, a line break or a semicolon, "
      "which a package's field cannot hold: \"${${setting}}\"")
  endif()
endforeach()
if(NOT CLOCK_REPORT_MAINTAINER MATCHES "^[^<>]*[^<> ] <[^<> ]+>$")
  message(FATAL_ERROR "CLOCK_REPORT_MAINTAINER is not of the form \"Name <address>\", "
    "which the .deb's Maintainer field needs: \"${CLOCK_REPORT_MAINTAINER}\"")
endif()
# The publisher, the maintainer's name: the installers' (which Programs and
# Features shows) and the SBOMs' manufacturer and supplier.
string(REGEX REPLACE " *<[^>]*>$" "" CLOCK_REPORT_PUBLISHER "${CLOCK_REPORT_MAINTAINER}")

# The packages' revision: 1 for a version's first release, one more for
# each rebuild of that same version (for a newer C library, whose code the
# static program holds), so that apt and dnf take the rebuild as newer. The
# .rpm's Release is the revision; the .deb's version is the project's
# version for the first, <version>-<revision> for a rebuild.
set(CLOCK_REPORT_PACKAGE_REVISION 1 CACHE STRING
  "The packages' revision: 1 for a version's first release, one more for each rebuild of it")
if(NOT CLOCK_REPORT_PACKAGE_REVISION MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "CLOCK_REPORT_PACKAGE_REVISION is not a whole number from 1: "
    "\"${CLOCK_REPORT_PACKAGE_REVISION}\"")
endif()
set(CLOCK_REPORT_DEB_VERSION ${PROJECT_VERSION})
if(CLOCK_REPORT_PACKAGE_REVISION GREATER 1)
  string(APPEND CLOCK_REPORT_DEB_VERSION -${CLOCK_REPORT_PACKAGE_REVISION})
endif()

# Where a vulnerability is reported privately, which each SBOM names: a
# mailto: or https: URL; unset, the maintainer's own address.
set(CLOCK_REPORT_SECURITY_CONTACT "" CACHE STRING
  "Where vulnerabilities are reported privately, a mailto: or https: URL (empty: the maintainer)")
set(CLOCK_REPORT_SECURITY_URL "${CLOCK_REPORT_SECURITY_CONTACT}")
if(CLOCK_REPORT_SECURITY_URL STREQUAL "")
  string(REGEX REPLACE "^.*<(.*)>$" "mailto:\\1" CLOCK_REPORT_SECURITY_URL
    "${CLOCK_REPORT_MAINTAINER}")
endif()
set(part "[^@<>\" \t\r\n;]+")
if(NOT CLOCK_REPORT_SECURITY_URL MATCHES "^(mailto:${part}@${part}|https://[^\" \t\r\n;]+)$")
  message(FATAL_ERROR "CLOCK_REPORT_SECURITY_CONTACT is not a mailto: or https: URL: "
    "\"${CLOCK_REPORT_SECURITY_CONTACT}\"")
endif()
