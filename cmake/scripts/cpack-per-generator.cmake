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
  set(depends)
  string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]+\\]" needed "${dynamic}")
  foreach(entry IN LISTS needed)
    string(REGEX REPLACE ".*\\[(.+)\\]" "\\1" library "${entry}")
    if(library MATCHES "^(libc|libm|libdl|libpthread|librt)\\.so\\.|^ld(64)?[-.]")
      list(APPEND depends "libc6 (>= ${libc_version})")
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
