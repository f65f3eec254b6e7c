# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# The release: `cmake --build build --target packages` makes every package of
# this build and of the builds below it (the Windows programs', the other
# Linux architectures'), the release's source archive and, for a program
# that holds the C library, that library's source, with their SHA256SUMS, in
# packages/, reproducibly; `package_source` makes the source archive alone.
# Included last of the packaging, once every build, installer and signing
# setting is known: cmake/scripts/release/ runs each step, reading its
# settings from release-settings.json, which this writes.

# The packages that cpack makes of this build, one a line: what the packages
# target promises of it, and checks that it made.
set(promised)
foreach(generator IN LISTS CPACK_GENERATOR)
  if(generator STREQUAL "TGZ")
    list(APPEND promised ${CPACK_PACKAGE_FILE_NAME}.tar.gz)
  elseif(generator STREQUAL "ZIP")
    list(APPEND promised ${CPACK_PACKAGE_FILE_NAME}.zip)
  elseif(generator STREQUAL "DEB")
    list(APPEND promised ${CPACK_DEBIAN_FILE_NAME})
  elseif(generator STREQUAL "RPM")
    list(APPEND promised ${CPACK_RPM_FILE_NAME})
  endif()
endforeach()
list(JOIN promised "\n" promised)
file(WRITE ${PROJECT_BINARY_DIR}/release-packages.txt "${promised}\n")

# The tools that this build makes its program and packages with, as
# configure found them, one a line: what the release's provenance names.
# They are the C++ compiler with its own programs (the compiler proper and
# the linker's driver, which lie in other packages), the Windows programs'
# resource compiler, the linker, the binary tools, the build tool, gzip (the
# manual page and changelog), and the packaging tools of the packages it
# makes. The C
# compiler, which only the tests' and the benchmark's helpers use, is not
# among them.
set(tools ${CMAKE_CXX_COMPILER})
foreach(program cc1plus collect2)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-prog-name=${program}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(NOT failed AND IS_ABSOLUTE "${path}")
    list(APPEND tools ${path})
  endif()
endforeach()
foreach(tool CMAKE_RC_COMPILER CMAKE_LINKER CMAKE_AR CMAKE_OBJCOPY CMAKE_OBJDUMP CMAKE_STRIP
    CMAKE_MAKE_PROGRAM CLOCK_REPORT_GZIP)
  if(IS_ABSOLUTE "${${tool}}")
    list(APPEND tools ${${tool}})
  endif()
endforeach()
if("DEB" IN_LIST CPACK_GENERATOR)
  list(APPEND tools ${CLOCK_REPORT_DPKG_DEB})
endif()
if("RPM" IN_LIST CPACK_GENERATOR)
  list(APPEND tools ${CLOCK_REPORT_RPMBUILD} ${CLOCK_REPORT_FILE})
endif()
list(JOIN tools "\n" tools)
file(WRITE ${PROJECT_BINARY_DIR}/release-tools.txt "${tools}\n")

# The source archive is the release's own (make-source-archive.py), not
# CPack's copy of the whole folder: CPack writes no source configuration, so
# package_source is this project's target, which makes the release's
# archive in the build folder.
set(CPACK_SOURCE_OUTPUT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackSourceConfig-unused.cmake)
include(CPack)
# An earlier configure's CPack source configuration, too, would claim the
# target's name.
file(REMOVE ${PROJECT_BINARY_DIR}/CPackSourceConfig-unused.cmake
  ${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake)

# A release of a program that holds the C library says when the package
# sources offer a newer one than it was linked with; this makes it refuse.
option(CLOCK_REPORT_REQUIRE_NEWEST_C_LIBRARY
  "Refuse a release whose program holds an older C library than the package sources offer" OFF)

# A release configure (CLOCK_REPORT_RELEASE, the release preset) makes the
# publisher's whole release or stops here, one line for each thing it lacks:
# every architecture of the table, the Windows programs and installers, the
# .rpm, the newest C library with its source, the signing key, the
# code-signing certificate with its time stamps (or the word that the
# Windows programs go out unsigned), a changelog with no UNRELEASED entry,
# the folder to publish into, and its published repository, whose packages
# the new one keeps. Only the
# first release has none, and says so (CLOCK_REPORT_FIRST_RELEASE), so that
# a forgotten folder cannot shrink the published repository to one release.
option(CLOCK_REPORT_RELEASE
  "Configure the publisher's whole release, or stop at what it lacks (the release preset)" OFF)
# A rebuild of a published release, by the verifier that checks it: each
# signature that the release would make is taken from that release's
# signatures instead, and the root's record from its provenance, as the
# verifier takes them out of its files into this folder (verify-release.py).
set(CLOCK_REPORT_REBUILD_OF "" CACHE PATH
  "The folder of the signatures and root record of a published release that this build makes again")
set(CLOCK_REPORT_PUBLISH_DIR "" CACHE PATH
  "The folder that the web server serves at CLOCK_REPORT_HOMEPAGE, which the publish target\
 puts the release into (releases/<version>/, and repository/, the kept one's successor)")
option(CLOCK_REPORT_FIRST_RELEASE
  "This is the first release: there is no published repository to keep (CLOCK_REPORT_REPOSITORY)"
  OFF)
if(CLOCK_REPORT_RELEASE)
  set(lacks)
  foreach(setting CLOCK_REPORT_LINUX_CROSS CLOCK_REPORT_WINDOWS
      CLOCK_REPORT_REQUIRE_NEWEST_C_LIBRARY CLOCK_REPORT_STATIC)
    if(NOT ${setting})
      list(APPEND lacks "${setting} is OFF")
    endif()
  endforeach()
  foreach(arch IN LISTS CLOCK_REPORT_LINUX_ARCHES)
    list(APPEND lacks ${CLOCK_REPORT_LINUX_COMPILER_SKIP_REASON_${arch}})
  endforeach()
  foreach(arch IN LISTS CLOCK_REPORT_WINDOWS_ARCHES)
    list(APPEND lacks ${CLOCK_REPORT_WINDOWS_COMPILER_SKIP_REASON_${arch}})
  endforeach()
  list(APPEND lacks ${CLOCK_REPORT_RPM_SKIP_REASON} ${CLOCK_REPORT_MSI_SKIP_REASON}
    ${CLOCK_REPORT_C_SOURCE_SKIP_REASON})
  if(NOT CLOCK_REPORT_SIGNING_KEY)
    list(APPEND lacks "CLOCK_REPORT_SIGNING_KEY is empty")
  endif()
  # README.md promises signed Windows programs, with a time stamp; a release
  # without them says so of itself.
  if(NOT CLOCK_REPORT_WINDOWS_CERTIFICATE AND NOT CLOCK_REPORT_UNSIGNED_WINDOWS)
    list(APPEND lacks "CLOCK_REPORT_WINDOWS_CERTIFICATE is empty: name the code-signing\
 certificate, or release the Windows programs unsigned, which the release then says beside\
 them: -DCLOCK_REPORT_UNSIGNED_WINDOWS=ON")
  elseif(CLOCK_REPORT_WINDOWS_CERTIFICATE AND NOT CLOCK_REPORT_TIMESTAMP_URL)
    list(APPEND lacks "CLOCK_REPORT_TIMESTAMP_URL is empty: the Windows programs' signatures\
 need a time stamp to outlive the certificate")
  endif()
  if(NOT CLOCK_REPORT_UNRELEASED_VERSION STREQUAL "")
    list(APPEND lacks "the newest entry of packaging/debian/changelog is UNRELEASED\
 (${CLOCK_REPORT_UNRELEASED_VERSION}): a release names its version in CMakeLists.txt and its\
 distribution and date in that entry")
  endif()
  if(CLOCK_REPORT_REPOSITORY AND CLOCK_REPORT_FIRST_RELEASE)
    list(APPEND lacks "CLOCK_REPORT_FIRST_RELEASE is ON, yet CLOCK_REPORT_REPOSITORY names a\
 published repository")
  elseif(NOT CLOCK_REPORT_REPOSITORY AND NOT CLOCK_REPORT_FIRST_RELEASE)
    list(APPEND lacks "CLOCK_REPORT_REPOSITORY is empty: name the published repository/ folder,\
 whose releases the new one keeps (only the first release has none:\
 -DCLOCK_REPORT_FIRST_RELEASE=ON)")
  endif()
  # The publish target replaces PUBLISH_DIR's repository/ with the new one,
  # which keeps that very folder's packages.
  set(published "${CLOCK_REPORT_PUBLISH_DIR}/repository")
  file(REAL_PATH "${published}" published_path)
  file(REAL_PATH "${CLOCK_REPORT_REPOSITORY}" kept_path)
  if(NOT CLOCK_REPORT_PUBLISH_DIR)
    list(APPEND lacks "CLOCK_REPORT_PUBLISH_DIR is empty: name the folder that the web server\
 serves, which the publish target puts the release into")
  elseif(IS_SYMLINK "${published}")
    list(APPEND lacks "${published} is a symbolic link: publishing replaces what is there\
 with the new repository, which must be the published one itself")
  elseif(CLOCK_REPORT_REPOSITORY AND NOT kept_path STREQUAL published_path)
    list(APPEND lacks "CLOCK_REPORT_REPOSITORY is ${CLOCK_REPORT_REPOSITORY}, not\
 ${published}, the published repository that the publish target replaces")
  elseif(CLOCK_REPORT_FIRST_RELEASE AND EXISTS "${published}")
    list(APPEND lacks "CLOCK_REPORT_FIRST_RELEASE is ON, yet ${published} is published: keep\
 it, -DCLOCK_REPORT_FIRST_RELEASE=OFF -DCLOCK_REPORT_REPOSITORY=${published}")
  endif()
  foreach(lack IN LISTS lacks)
    message(SEND_ERROR "The release cannot be made: ${lack}")
  endforeach()
  if(CLOCK_REPORT_UNSIGNED_WINDOWS)
    message(STATUS "The release's Windows programs and installers go out unsigned, as\
 clock-report-${PROJECT_VERSION}-windows-unsigned.txt beside them says\
 (CLOCK_REPORT_UNSIGNED_WINDOWS)")
  endif()
endif()

# The release's settings, one JSON file that its scripts read: each value
# as configure has it.
set(release_settings ${PROJECT_BINARY_DIR}/release-settings.json)
set(CLOCK_REPORT_MSI_MAKER "")
if(CLOCK_REPORT_MSI)
  set(CLOCK_REPORT_MSI_MAKER ${CMAKE_CURRENT_LIST_DIR}/scripts/release/make-msi.cmake)
endif()
set(CLOCK_REPORT_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CLOCK_REPORT_BUILD_DIR ${PROJECT_BINARY_DIR})
set(CLOCK_REPORT_VERSION ${PROJECT_VERSION})
set(CLOCK_REPORT_CPACK ${CMAKE_CPACK_COMMAND})
set(CLOCK_REPORT_CMAKE ${CMAKE_COMMAND})
set(CLOCK_REPORT_DESCRIPTION "${PROJECT_DESCRIPTION}")
# <setting> for each of the release's own settings (CLOCK_REPORT_<setting>
# here), and, as CONFIGURE_<variable>, the settings of configure that the
# packages depend on, which the release's provenance states.
set(settings_json "")
foreach(setting SOURCE_DIR BUILD_DIR VERSION DESCRIPTION CMAKE CPACK PYTHON FALLBACK_SOURCE_DATE
    MAINTAINER PUBLISHER HOMEPAGE SECURITY_URL PACKAGE_REVISION DEB_VERSION SIGNING_KEY
    RETIRED_KEYS GPG RPMBUILD RPMSIGN RPM2CPIO CPIO GPGV DPKG_DEB RPM APT_FTPARCHIVE CREATEREPO
    REBUILD_OF REPOSITORY VERIFIERS VERIFIERS_NEEDED
    RELEASE PUBLISH_DIR REPOSITORY_URL REPOSITORY_VALID_DAYS MSI_MAKER WIXL MSIBUILD FAKETIME
    WINDOWS_CERTIFICATE OSSLSIGNCODE TIMESTAMP_URL TIMESTAMP_TIMEOUT UNSIGNED_WINDOWS
    REQUIRE_NEWEST_C_LIBRARY)
  clock_report_json_set(settings_json ${setting} "${CLOCK_REPORT_${setting}}")
endforeach()
# The program is C++: its compiler's flags and the linker's are those of
# the build.
foreach(variable CMAKE_BUILD_TYPE CMAKE_CXX_FLAGS CMAKE_EXE_LINKER_FLAGS
    CLOCK_REPORT_STATIC CLOCK_REPORT_WINDOWS CLOCK_REPORT_LINUX_CROSS CLOCK_REPORT_MAINTAINER
    CLOCK_REPORT_HOMEPAGE CLOCK_REPORT_SECURITY_CONTACT CLOCK_REPORT_PACKAGE_REVISION
    CLOCK_REPORT_SIGNING_KEY CLOCK_REPORT_REPOSITORY_URL CLOCK_REPORT_TIMESTAMP_URL
    CLOCK_REPORT_UNSIGNED_WINDOWS)
  clock_report_json_set(settings_json CONFIGURE_${variable} "${${variable}}")
endforeach()
file(WRITE ${release_settings} "${settings_json}\n")

set(release_scripts ${CMAKE_CURRENT_LIST_DIR}/scripts/release)
add_custom_target(package_source
  COMMAND ${CMAKE_COMMAND} -DSETTINGS=${release_settings} -DSOURCE_ONLY=ON
    -P ${release_scripts}/make-packages.cmake
  USES_TERMINAL
  VERBATIM)

# Every release artefact, in packages/: made whole elsewhere, then moved
# there. It packs exactly the builds of this configure, listed in
# release-builds.txt: never one that an earlier configure left behind.
add_custom_target(packages
  COMMAND sh ${release_scripts}/whole-release.sh ${PROJECT_BINARY_DIR}/packages
    ${CMAKE_COMMAND} -DSETTINGS=${release_settings} -P ${release_scripts}/make-packages.cmake
  USES_TERMINAL
  VERBATIM)
add_dependencies(packages clock-report)
foreach(target clock-report-documents clock-report-notices)
  if(TARGET ${target})
    add_dependencies(packages ${target})
  endif()
endforeach()
set(release_builds ${PROJECT_BINARY_DIR})
foreach(build IN LISTS CLOCK_REPORT_SUB_BUILDS)
  add_dependencies(packages ${build})
  ExternalProject_Get_Property(${build} BINARY_DIR)
  list(APPEND release_builds ${BINARY_DIR})
endforeach()
list(JOIN release_builds "\n" release_builds)
file(WRITE ${PROJECT_BINARY_DIR}/release-builds.txt "${release_builds}\n")

# A kept repository that already holds this version and revision, in
# packages that this build cannot make again, stops the release before
# anything is compiled: each build that the packages target waits for
# waits for the check. Configure could not tell a rebuild from a re-signing.
if(CLOCK_REPORT_REPOSITORY AND CLOCK_REPORT_SIGNING_KEY)
  set(built_using "")
  if(CLOCK_REPORT_STATIC_PIE AND NOT CLOCK_REPORT_C_LIBRARY_VERSION STREQUAL "-")
    set(built_using "glibc (= ${CLOCK_REPORT_C_LIBRARY_VERSION})")
  endif()
  add_custom_target(kept-revision
    COMMAND ${CLOCK_REPORT_PYTHON} ${release_scripts}/kept-revision.py ${release_settings}
      ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE} "${built_using}"
    VERBATIM)
  foreach(target packages clock-report-object clock-report clock-report-documents
      clock-report-notices ${CLOCK_REPORT_SUB_BUILDS})
    if(TARGET ${target})
      add_dependencies(${target} kept-revision)
    endif()
  endforeach()
endif()

# Publishing: the release of packages/ into CLOCK_REPORT_PUBLISH_DIR, its
# repository in place of the kept one; or the kept repository signed anew,
# of resigned/ (below).
add_custom_target(publish
  COMMAND ${CLOCK_REPORT_PYTHON} ${release_scripts}/publish.py ${release_settings}
    ${PROJECT_BINARY_DIR}/packages
  USES_TERMINAL
  VERBATIM)
add_custom_target(publish-resigned
  COMMAND ${CLOCK_REPORT_PYTHON} ${release_scripts}/publish.py ${release_settings}
    ${PROJECT_BINARY_DIR}/resigned
  USES_TERMINAL
  VERBATIM)

# The kept repository (CLOCK_REPORT_REPOSITORY), verified, dated and signed
# anew without making any package, in resigned/repository/: run it within
# CLOCK_REPORT_REPOSITORY_VALID_DAYS of the last signature, so that apt
# never finds the published index expired.
if(CLOCK_REPORT_SIGNING_KEY)
  add_custom_target(resign-repository
    COMMAND sh ${release_scripts}/whole-release.sh ${PROJECT_BINARY_DIR}/resigned
      sh -c "exec \"$@\" \"$CLOCK_REPORT_RELEASE_DIR\"" sh
      ${CLOCK_REPORT_PYTHON} ${release_scripts}/make-repositories.py ${release_settings}
    USES_TERMINAL
    VERBATIM)
endif()
