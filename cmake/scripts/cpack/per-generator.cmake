# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# Read by cpack once for each package it makes.

# The Debian package carries the copyright file, the changelog and the
# lintian override in place of LICENSE; the archives carry LICENSE.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(extra debian)
else()
  set(extra license)
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${CPACK_CLOCK_REPORT_BUILD_DIR};clock-report;Unspecified;/"
  "${CPACK_CLOCK_REPORT_BUILD_DIR};clock-report;${extra};/")

# The .rpm's License names every licence of what it holds: the program's
# own and those of the code of others in it, as its link says
# (cmake/scripts/link/notices.py).
if(CPACK_GENERATOR STREQUAL "RPM")
  set(components "${CPACK_CLOCK_REPORT_BUILD_DIR}/third-party.json")
  if(NOT EXISTS "${components}")
    message(FATAL_ERROR "${CPACK_CLOCK_REPORT_BUILD_DIR} has no third-party.json: "
      "build the program first")
  endif()
  file(READ "${components}" components)
  string(JSON CPACK_RPM_PACKAGE_LICENSE GET "${components}" license)
endif()

# CPack has no Built-Using field, and counts Installed-Size from its staged
# folders: both are written once CPack has made the .deb.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb-control.cmake)
endif()
# CPack adds an archive's members in the order in which the file system
# lists them: they are put in the order of their names.
if(CPACK_GENERATOR MATCHES "^(TGZ|ZIP)$")
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/archive-order.cmake)
endif()

# The Depends of a cross-built, dynamically linked .deb, from the libraries
# the program needs and the newest version of the C library's symbols that
# it uses: dpkg-shlibdeps knows only the build machine's packages.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_CLOCK_REPORT_DEPENDS_FROM)
  execute_process(
    COMMAND ${CPACK_CLOCK_REPORT_READELF} --wide --dynamic --version-info
      ${CPACK_CLOCK_REPORT_DEPENDS_FROM}
    OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot read the libraries that ${CPACK_CLOCK_REPORT_DEPENDS_FROM} needs")
  endif()
  set(libc_version 0)
  string(REGEX MATCHALL "GLIBC_[0-9.]+" versions "${dynamic}")
  foreach(version IN LISTS versions)
    string(REPLACE "GLIBC_" "" version ${version})
    if(version VERSION_GREATER libc_version)
      set(libc_version ${version})
    endif()
  endforeach()
  # The C library's package, as the architecture's row names it: Debian
  # names it after the library's soname (libc.so.6 is libc6's).
  set(libc ${CPACK_CLOCK_REPORT_C_LIBRARY_PACKAGE})
  set(depends)
  string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]+\\]" needed "${dynamic}")
  foreach(entry IN LISTS needed)
    string(REGEX REPLACE ".*\\[(.+)\\]" "\\1" library "${entry}")
    if(library MATCHES "^libc\\.so\\.(.+)$")
      set(named_by_soname libc${CMAKE_MATCH_1})
      if(NOT libc STREQUAL named_by_soname)
        message(FATAL_ERROR "${CPACK_CLOCK_REPORT_DEPENDS_FROM} needs ${library}, which is "
          "${named_by_soname}'s, but its row of cmake/architectures.cmake names \"${libc}\"")
      endif()
    endif()
    if(library MATCHES "^(libc|libm|libdl|libpthread|librt)\\.so\\.|^ld(64)?[-.]")
      list(APPEND depends "${libc} (>= ${libc_version})")
    elseif(library STREQUAL "libstdc++.so.6")
      list(APPEND depends "libstdc++6")
    elseif(library STREQUAL "libgcc_s.so.1")
      list(APPEND depends "libgcc-s1")
    else()
      message(FATAL_ERROR "no Debian package is known for ${library}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES depends)
  list(JOIN depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
endif()
