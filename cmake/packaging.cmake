# What is installed, and the packages made of it: a .tar.gz and a .deb on
# Linux, a .zip on Windows; `cmake --build build --target packages` makes
# them all, reproducibly (cmake/scripts/make-packages.cmake).
#
# Components: the program, its manual page, README.md and
# THIRD-PARTY-NOTICES are the default one; LICENSE goes to the archives and
# the install tree ("license"); the Debian package has a copyright file, a
# changelog and a lintian override in its place ("debian", left out of a
# plain install).

# The copyright line of LICENSE, which the Debian copyright file and the
# Windows version information repeat.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE CLOCK_REPORT_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)

# A date for builds from a tree that is not a git checkout: the release's.
set(CLOCK_REPORT_FALLBACK_SOURCE_DATE 1797897600) # 2026-12-22T00:00:00Z

# The packager's settings, which every package names: defined before any
# file is made from them. Placeholders until a packager sets them.
set(CLOCK_REPORT_MAINTAINER "The clock-report developers <maintainers@clock-report.invalid>"
  CACHE STRING "The packages' maintainer, name and address")
set(CLOCK_REPORT_HOMEPAGE "https://clock-report.invalid/"
  CACHE STRING "The project's web page, which the packages name")
# What every package format can hold is one line of text; a semicolon would
# be read as CMake's list separator on its way to the packaging tools. The
# installers' code page is checked in packaging-msi.cmake.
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

# The code of others that the program holds, named with its licences in
# THIRD-PARTY-NOTICES beside LICENSE, from the linker's own map of the
# program, made again whenever the program is linked: a library that the
# link takes or stops taking changes the file, and one whose licence is not
# known fails the build. third-party.txt has what the packages say of it:
# the licence of all they hold (the .rpm's License), the C library's source
# package and version (the .deb's Built-Using), whose source the release
# carries.
# A sanitizer build, which is only tested and never packaged, has none.
set(CLOCK_REPORT_NOTICES)
if(NOT CLOCK_REPORT_SANITIZE)
  set(CLOCK_REPORT_NOTICES ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES)
  target_link_options(clock-report PRIVATE "LINKER:-Map=${PROJECT_BINARY_DIR}/clock-report.map")
  set(third_party ${CMAKE_CURRENT_LIST_DIR}/scripts/third-party.py)
  add_custom_command(OUTPUT ${CLOCK_REPORT_NOTICES} ${PROJECT_BINARY_DIR}/third-party.txt
    COMMAND ${CLOCK_REPORT_PYTHON} ${third_party} notices
      ${PROJECT_BINARY_DIR}/clock-report.map ${PROJECT_BINARY_DIR}
      "clock-report ${PROJECT_VERSION} for ${CMAKE_SYSTEM_NAME} ${CLOCK_REPORT_ARCH_NAME}"
      ${CLOCK_REPORT_NOTICES}
      ${PROJECT_BINARY_DIR}/third-party.txt
    DEPENDS clock-report ${third_party}
    VERBATIM)
  add_custom_target(clock-report-notices ALL DEPENDS ${CLOCK_REPORT_NOTICES})
endif()

# Installed directories' modes, whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # A Windows zip holds the program beside its documents.
  set(program_destination .)
  install(TARGETS clock-report RUNTIME DESTINATION .)
  install(FILES README.md ${CLOCK_REPORT_NOTICES} DESTINATION .)
  install(FILES LICENSE DESTINATION . COMPONENT license)
else()
  set(program_destination ${CMAKE_INSTALL_BINDIR})
  install(TARGETS clock-report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Manual pages are installed compressed, without a name or time in the
  # gzip header.
  find_program(CLOCK_REPORT_GZIP gzip REQUIRED)
  set(manual ${PROJECT_BINARY_DIR}/clock-report.1.gz)
  add_custom_command(OUTPUT ${manual}
    COMMAND ${CLOCK_REPORT_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/clock-report.1 > ${manual}
    DEPENDS clock-report.1
    VERBATIM)
  set(changelog ${PROJECT_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${CLOCK_REPORT_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
      > ${changelog}
    DEPENDS packaging/debian/changelog
    VERBATIM)
  add_custom_target(clock-report-documents ALL DEPENDS ${manual} ${changelog})
  install(FILES ${manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md ${CLOCK_REPORT_NOTICES} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT license)

  # The machine-readable Debian copyright file, made from LICENSE.
  string(REGEX REPLACE "^Copyright \\(c\\) " "" CLOCK_REPORT_COPYRIGHT_HOLDER
    "${CLOCK_REPORT_COPYRIGHT}")
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  string(REGEX REPLACE "^MIT License\n\n" "" license "${license}")
  string(REGEX REPLACE "\n+$" "" license "${license}")
  string(REPLACE "\n\n" "\n.\n" license "${license}")
  string(REPLACE "\n" "\n " CLOCK_REPORT_LICENSE_TEXT " ${license}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in
    ${PROJECT_BINARY_DIR}/copyright @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/copyright ${changelog}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/clock-report
    COMPONENT debian EXCLUDE_FROM_ALL)
  if(clock_report_static_pie)
    install(FILES packaging/debian/lintian-overrides
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
      RENAME clock-report COMPONENT debian EXCLUDE_FROM_ALL)
  endif()
endif()

# A stripped install (`cmake --install build --strip`, and every package)
# also drops the sections that only say which tools built it, as Debian's
# own tools do. Windows linkers and strip stamp the time into a program:
# they take it from SOURCE_DATE_EPOCH, which the packages target sets.
set(installed_program "${program_destination}/$<TARGET_FILE_NAME:clock-report>")
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP AND NOT \"${CMAKE_STRIP}\" STREQUAL \"\")
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${installed_program}\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")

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
# Which components each package holds: see cmake/scripts/cpack-per-generator.cmake.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/scripts/cpack-per-generator.cmake)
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
  include(${CMAKE_CURRENT_LIST_DIR}/packaging-rpm.cmake)
  set(CPACK_DEBIAN_FILE_NAME ${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}_${architecture}.deb)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # A dynamically linked build depends on the C and C++ runtimes' packages,
  # which dpkg-shlibdeps finds (and it needs file); a static one on nothing.
  # dpkg-shlibdeps knows only the build machine's packages: for a cross build
  # the Depends are read from the program itself when cpack runs.
  if(NOT clock_report_static_pie AND CMAKE_CROSSCOMPILING)
    set(CPACK_CLOCK_REPORT_DEPENDS_FROM ${PROJECT_BINARY_DIR}/clock-report)
    set(CPACK_CLOCK_REPORT_READELF ${CMAKE_READELF})
  elseif(NOT clock_report_static_pie)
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
add_custom_target(package_source
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
    -DPYTHON=${CLOCK_REPORT_PYTHON} -DFALLBACK_SOURCE_DATE=${CLOCK_REPORT_FALLBACK_SOURCE_DATE}
    -DOUTPUT_DIR=${PROJECT_BINARY_DIR} -DSOURCE_ONLY=ON
    -P ${CMAKE_CURRENT_LIST_DIR}/scripts/make-packages.cmake
  USES_TERMINAL
  VERBATIM)

include(${CMAKE_CURRENT_LIST_DIR}/packaging-msi.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/signing.cmake)

# Every release artefact of this build and of the builds below it, with
# their SHA256SUMS, in packages/: made whole elsewhere, then moved there.
set(msi_maker "")
if(CLOCK_REPORT_MSI)
  set(msi_maker ${CMAKE_CURRENT_LIST_DIR}/scripts/make-msi.cmake)
endif()
add_custom_target(packages
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/scripts/whole-release.sh ${PROJECT_BINARY_DIR}/packages
    ${CMAKE_COMMAND}
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DBUILD_DIR=${PROJECT_BINARY_DIR}
    -DOUTPUT_DIR=${PROJECT_BINARY_DIR}/packages
    -DCPACK=${CMAKE_CPACK_COMMAND}
    -DFALLBACK_SOURCE_DATE=${CLOCK_REPORT_FALLBACK_SOURCE_DATE}
    -DVERSION=${PROJECT_VERSION}
    -DSIGNING_KEY=${CLOCK_REPORT_SIGNING_KEY}
    -DGPG=${CLOCK_REPORT_GPG}
    -DRPMSIGN=${CLOCK_REPORT_RPMSIGN}
    "-DMSI_MAKER=${msi_maker}"
    -DWIXL=${CLOCK_REPORT_WIXL}
    -DMSIBUILD=${CLOCK_REPORT_MSIBUILD}
    -DPYTHON=${CLOCK_REPORT_PYTHON}
    -DPUBLISHER=${CLOCK_REPORT_PUBLISHER}
    -DHOMEPAGE=${CLOCK_REPORT_HOMEPAGE}
    -DCERTIFICATE=${CLOCK_REPORT_WINDOWS_CERTIFICATE}
    -DOSSLSIGNCODE=${CLOCK_REPORT_OSSLSIGNCODE}
    -DTIMESTAMP_URL=${CLOCK_REPORT_TIMESTAMP_URL}
    -DTIMESTAMP_TIMEOUT=${CLOCK_REPORT_TIMESTAMP_TIMEOUT}
    -P ${CMAKE_CURRENT_LIST_DIR}/scripts/make-packages.cmake
  USES_TERMINAL
  VERBATIM)
