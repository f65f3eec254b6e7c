# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# The .rpm, for the architectures that RPM distributions ship, by their RPM
# names (cmake/architectures.cmake).
set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CLOCK_REPORT_ARCH_RPM})
if(NOT CPACK_RPM_PACKAGE_ARCHITECTURE)
  return()
endif()
find_program(CLOCK_REPORT_RPMBUILD rpmbuild)
# A release reads each .rpm's program for its SBOM (sbom.py): rpm2cpio gives
# the payload, cpio takes the program out of it.
find_program(CLOCK_REPORT_RPM2CPIO rpm2cpio)
find_program(CLOCK_REPORT_CPIO cpio)
# rpmbuild's own scripts, which strip what they find to be a program, ask
# file what each file is.
find_program(CLOCK_REPORT_FILE file)
clock_report_skip_reason(CLOCK_REPORT_RPM_SKIP_REASON "rpmbuild, cpio or file not found"
  "rpmbuild and rpm2cpio (package rpm), cpio (package cpio), file (package file)"
  "the .rpm package and its tests"
  CLOCK_REPORT_RPMBUILD CLOCK_REPORT_RPM2CPIO CLOCK_REPORT_CPIO CLOCK_REPORT_FILE)
if(CLOCK_REPORT_RPM_SKIP_REASON)
  return()
endif()
list(APPEND CPACK_GENERATOR RPM)
set(CPACK_RPM_PACKAGE_RELEASE ${CLOCK_REPORT_PACKAGE_REVISION})
set(CPACK_RPM_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_RPM_PACKAGE_RELEASE})
string(APPEND CPACK_RPM_FILE_NAME .${CPACK_RPM_PACKAGE_ARCHITECTURE}.rpm)
# The License is that of everything the package holds, which only the link
# tells: see cmake/scripts/cpack/per-generator.cmake.
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
# rpmbuild expands macros in every line it reads: a "%" of the packager's
# (%20 in an address) is written "%%".
string(REPLACE "%" "%%" CPACK_RPM_PACKAGE_URL "${CLOCK_REPORT_HOMEPAGE}")
string(REPLACE "%" "%%" rpm_packager "${CLOCK_REPORT_MAINTAINER}")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_RELOCATABLE OFF)
# The folders of the file system belong to the distribution.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/share/man /usr/share/man/man1 /usr/share/doc)
set(CPACK_RPM_USER_FILELIST
  "%doc /usr/share/doc/clock-report/README.md"
  "%license /usr/share/doc/clock-report/LICENSE"
  "%license /usr/share/doc/clock-report/THIRD-PARTY-NOTICES")
# A static program needs nothing from the system; its GNU hash table is its
# own, not a need of a dynamic loader (rtld(GNU_HASH)).
if(CLOCK_REPORT_STATIC_PIE)
  set(CPACK_RPM_PACKAGE_AUTOREQ OFF)
endif()

# The changelog is the Debian package's, in RPM's form: each entry headed by
# its date, author and its own version-release (Debian's 1.0.0 is the .rpm's
# 1.0.0-1, its 1.0.0-2 the .rpm's 1.0.0-2), its items as "- " lines. The
# newest entry is the package's own version-release: a rebuild's revision
# (CLOCK_REPORT_PACKAGE_REVISION) has one of its own, dated as the release's
# entry, by the packager. It is written as rpmbuild's recipe reads it,
# each "%" as "%%", for both .rpm packages of a release: this one, and the
# release package (cmake/scripts/release/setup_packages.py).
file(READ ${CLOCK_REPORT_CHANGELOG} debian_changelog)
string(REPLACE ";" "<semicolon>" debian_changelog "${debian_changelog}")
string(REPLACE "\n" ";" debian_changelog "${debian_changelog}")
set(rpm_changelog "")
set(newest_date "")
foreach(line IN LISTS debian_changelog)
  if(line MATCHES "^clock-report \\(([^)]+)\\)")
    set(version ${CMAKE_MATCH_1})
    if(NOT version MATCHES "-[1-9][0-9]*$")
      string(APPEND version -1)
    endif()
    set(items "")
  elseif(line MATCHES "^  \\* (.*)$")
    string(APPEND items "- ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^    (.*)$")
    string(APPEND items "  ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^ -- (.+)  ([A-Z][a-z][a-z]), ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
    set(date "${CMAKE_MATCH_2} ${CMAKE_MATCH_4} ${CMAKE_MATCH_3} ${CMAKE_MATCH_5}")
    if(NOT newest_date)
      set(newest_date "${date}")
      set(newest_version ${version})
    endif()
    string(APPEND rpm_changelog "* ${date} ${CMAKE_MATCH_1} - ${version}\n${items}\n")
  endif()
endforeach()
string(REPLACE "<semicolon>" ";" rpm_changelog "${rpm_changelog}")
set(rpm_version_release ${PROJECT_VERSION}-${CLOCK_REPORT_PACKAGE_REVISION})
if(NOT newest_version STREQUAL rpm_version_release)
  string(CONCAT rebuilt "* ${newest_date} ${CLOCK_REPORT_MAINTAINER} - ${rpm_version_release}\n"
    "- The package of clock-report ${PROJECT_VERSION} rebuilt, as its revision "
    "${CLOCK_REPORT_PACKAGE_REVISION}.\n\n")
  string(PREPEND rpm_changelog "${rebuilt}")
endif()
string(REPLACE "%" "%%" rpm_changelog "${rpm_changelog}")
file(WRITE ${PROJECT_BINARY_DIR}/rpm-changelog "${rpm_changelog}")
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/rpm-changelog)

# The install step has stripped the program and compressed the manual page
# with the target's own tools: rpmbuild's post-install scripts would run the
# build machine's. In their place every file's time becomes the source date,
# and the build time and host are fixed, so that the package is the same
# wherever it is built. No links under /usr/lib/.build-id: that folder is
# shared by every package.
set(touch_every_file "find '%{buildroot}' -exec touch -h -d @$SOURCE_DATE_EPOCH {} +")
string(JOIN "\n" CPACK_RPM_SPEC_MORE_DEFINE
  "%define __spec_install_post test -z $SOURCE_DATE_EPOCH || ${touch_every_file}"
  "%define debug_package %{nil}"
  "%define _build_id_links none"
  "%define _buildhost reproducible"
  "%define use_source_date_epoch_as_buildtime 1"
  "%define packager ${rpm_packager}")
