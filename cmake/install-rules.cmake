# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# What is installed, and in which component: the program, its manual page,
# README.md and THIRD-PARTY-NOTICES are the default one; LICENSE goes to the
# archives and the install tree ("license"); the Debian package has a
# copyright file, a changelog and a lintian override in its place
# ("debian", left out of a plain install).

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
  # The manual page names the release (cmake/packager-settings.cmake).
  # Manual pages are installed compressed, without a name or time in the
  # gzip header.
  configure_file(clock-report.1.in ${PROJECT_BINARY_DIR}/clock-report.1 @ONLY)
  find_program(CLOCK_REPORT_GZIP gzip REQUIRED)
  set(manual ${PROJECT_BINARY_DIR}/clock-report.1.gz)
  add_custom_command(OUTPUT ${manual}
    COMMAND ${CLOCK_REPORT_GZIP} -9n -c ${PROJECT_BINARY_DIR}/clock-report.1 > ${manual}
    DEPENDS ${PROJECT_BINARY_DIR}/clock-report.1
    VERBATIM)
  set(changelog ${PROJECT_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${CLOCK_REPORT_GZIP} -9n -c ${CLOCK_REPORT_CHANGELOG} > ${changelog}
    DEPENDS ${CLOCK_REPORT_CHANGELOG}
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
  install(FILES ${PROJECT_BINARY_DIR}/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/clock-report
    COMPONENT debian EXCLUDE_FROM_ALL)
  # A package with a revision of its own (a rebuild) is no longer the
  # project's native package, whose changelog Debian names changelog.gz.
  set(changelog_name changelog.gz)
  if(CLOCK_REPORT_PACKAGE_REVISION GREATER 1)
    set(changelog_name changelog.Debian.gz)
  endif()
  install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/clock-report
    RENAME ${changelog_name} COMPONENT debian EXCLUDE_FROM_ALL)
  if(CLOCK_REPORT_STATIC_PIE)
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
