# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# The tools that only some tests need, and why each such test cannot run here.

# Each *_skip_reason variable holds why those tests cannot run here, or is empty.
execute_process(
  COMMAND ${Python3_EXECUTABLE} -c "import zoneinfo; zoneinfo.ZoneInfo('Europe/Berlin')"
  RESULT_VARIABLE zone_lookup OUTPUT_QUIET ERROR_QUIET)
set(zones_found FALSE)
if(zone_lookup EQUAL 0)
  set(zones_found TRUE)
endif()
clock_report_skip_reason(zones_skip_reason "zone database (tzdata) not found"
  "the zone database that Python's zoneinfo reads (package tzdata)"
  "every test that checks the report against the zone rules" zones_found)

find_program(CLOCK_REPORT_TMUX tmux)
clock_report_skip_reason(tmux_skip_reason "tmux not found" "tmux"
  "the caption test in a terminal emulator's pane" CLOCK_REPORT_TMUX)

# strace fails one chosen write system call of the program from outside it.
find_program(CLOCK_REPORT_STRACE strace)
clock_report_skip_reason(strace_skip_reason "strace not found" "strace"
  "the tests that fail one chosen write of the report" CLOCK_REPORT_STRACE)

# diffoscope says how two files differ where a release is not reproducible.
find_program(CLOCK_REPORT_DIFFOSCOPE diffoscope)
clock_report_skip_reason(diffoscope_skip_reason "diffoscope not found"
  "diffoscope (package diffoscope-minimal)"
  "the report of how a release's files differ, where they are not the same"
  CLOCK_REPORT_DIFFOSCOPE)

find_program(CLOCK_REPORT_LOCALEDEF localedef)
set(locale_sources FALSE)
if(EXISTS /usr/share/i18n/locales/de_DE AND EXISTS /usr/share/i18n/locales/hi_IN)
  set(locale_sources TRUE)
endif()
clock_report_skip_reason(locales_skip_reason "locale sources (locales) not found"
  "localedef with the de_DE and hi_IN locale sources (package locales)"
  "the test that the report ignores the locale" CLOCK_REPORT_LOCALEDEF locale_sources)

find_program(CLOCK_REPORT_GROFF groff)
find_program(CLOCK_REPORT_MANDOC mandoc)
find_program(CLOCK_REPORT_MAN man)
clock_report_skip_reason(manual_skip_reason "groff, man or mandoc not found"
  "groff, man or mandoc (packages groff-base, man-db, mandoc)"
  "the tests that the manual page renders and is lint-clean"
  CLOCK_REPORT_GROFF CLOCK_REPORT_MAN CLOCK_REPORT_MANDOC)

clock_report_skip_reason(deb_skip_reason "dpkg-deb not found" "dpkg-deb (package dpkg)"
  "the test of the .deb package" CLOCK_REPORT_DPKG_DEB)

find_program(CLOCK_REPORT_DPKG_BUILDFLAGS dpkg-buildflags)
clock_report_skip_reason(buildflags_skip_reason "dpkg-buildflags not found"
  "dpkg-buildflags (package dpkg-dev)"
  "the test of a build with a distribution's flags" CLOCK_REPORT_DPKG_BUILDFLAGS)

# rpmbuild makes the .rpm, where RPM distributions ship the architecture
# (cmake/cpack-rpm.cmake); rpmlint checks it.
find_program(CLOCK_REPORT_RPMLINT rpmlint)
if(CPACK_RPM_PACKAGE_ARCHITECTURE)
  clock_report_skip_reason(rpmlint_skip_reason "rpmlint not found" "rpmlint"
    "the rpmlint check of the .rpm" CLOCK_REPORT_RPMLINT)
endif()

# reuse lints the licence and copyright of every file (lint-reuse).
find_program(CLOCK_REPORT_REUSE reuse)
clock_report_skip_reason(reuse_skip_reason "reuse not found" "reuse"
  "the lint-reuse check" CLOCK_REPORT_REUSE)

find_program(CLOCK_REPORT_LINTIAN lintian)
clock_report_skip_reason(lintian_skip_reason "lintian not found" "lintian"
  "the lintian check of the .deb" CLOCK_REPORT_LINTIAN)

# git is needed only to clone a git checkout.
find_program(CLOCK_REPORT_GIT git)
set(git_usable FALSE)
if(CLOCK_REPORT_GIT OR NOT EXISTS ${PROJECT_SOURCE_DIR}/.git)
  set(git_usable TRUE)
endif()
clock_report_skip_reason(git_skip_reason "git not found" "git"
  "the test that the packages are reproducible" git_usable)

clock_report_skip_reason(readelf_skip_reason "readelf not found" "readelf (package binutils)"
  "the test of the program's hardening" CMAKE_READELF)

# A cross build runs the target's programs under the emulator of its row in
# cmake/architectures.cmake.
set(emulator_skip_reason "")
if(CMAKE_CROSSCOMPILING AND CLOCK_REPORT_ARCH_EMULATOR)
  find_program(CLOCK_REPORT_QEMU_PROGRAM ${CLOCK_REPORT_ARCH_EMULATOR})
  clock_report_skip_reason(emulator_skip_reason "${CLOCK_REPORT_ARCH_EMULATOR} not found"
    "${CLOCK_REPORT_ARCH_EMULATOR} (package qemu-user-static)"
    "every test that runs the ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE} program"
    CLOCK_REPORT_QEMU_PROGRAM)
endif()
# Why the tests that run the program and check its report cannot run here.
set(run_skip_reason "${emulator_skip_reason};${zones_skip_reason}")

# The release's SBOMs are checked with two validators that this project did
# not write: the CycloneDX library's own strict one, under Node, installed
# from the lock file of tests/sbom-validators (npm ci), and Python's
# jsonschema with the schemas that library ships.
set(CLOCK_REPORT_SBOM_VALIDATORS ${PROJECT_SOURCE_DIR}/tests/sbom-validators/node_modules
  CACHE PATH "The SBOM validators' node_modules, as npm ci installs them")
find_program(CLOCK_REPORT_NODE node)
set(library_json ${CLOCK_REPORT_SBOM_VALIDATORS}/@cyclonedx/cyclonedx-library/package.json)
set(lock_file ${PROJECT_SOURCE_DIR}/tests/sbom-validators/package-lock.json)
set(validators_installed FALSE)
if(EXISTS ${library_json} AND EXISTS ${lock_file})
  file(READ ${lock_file} lock)
  string(JSON locked GET "${lock}" packages node_modules/@cyclonedx/cyclonedx-library version)
  file(READ ${library_json} library)
  string(JSON installed GET "${library}" version)
  if(installed STREQUAL locked)
    set(validators_installed TRUE)
  endif()
endif()
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import jsonschema"
  RESULT_VARIABLE jsonschema_import OUTPUT_QUIET ERROR_QUIET)
set(jsonschema_found FALSE)
if(jsonschema_import EQUAL 0)
  set(jsonschema_found TRUE)
endif()
clock_report_skip_reason(sbom_skip_reason "SBOM validators not found"
  "node (package nodejs), python3-jsonschema, and the SBOM validators of the lock file \
(npm ci --prefix tests/sbom-validators)" "the test of the release's SBOMs"
  CLOCK_REPORT_NODE jsonschema_found validators_installed)
