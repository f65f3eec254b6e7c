# The packages: installed, .deb, lintian, manual page, .rpm, rpmlint, and reproducible builds.

if(UNIX AND NOT CLOCK_REPORT_SANITIZE)
  list(APPEND CLOCK_REPORT_TEST_ENV
    "CLOCK_REPORT_BUILD_DIR=${PROJECT_BINARY_DIR}"
    "CLOCK_REPORT_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "CLOCK_REPORT_CMAKE=${CMAKE_COMMAND}"
    "CLOCK_REPORT_CPACK=${CMAKE_CPACK_COMMAND}"
    "CLOCK_REPORT_DEB_ARCHITECTURE=${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}"
    "CLOCK_REPORT_RPM_ARCHITECTURE=${CPACK_RPM_PACKAGE_ARCHITECTURE}"
    "CLOCK_REPORT_MAINTAINER=${CLOCK_REPORT_MAINTAINER}"
    "CLOCK_REPORT_HOMEPAGE=${CLOCK_REPORT_HOMEPAGE}")
  clock_report_add_suite(packages "${run_missing}" test_packages.Installed)
  clock_report_add_suite(packages-deb "${run_missing};${deb_missing}" test_packages.Deb)
  clock_report_add_suite(packages-lintian "${lintian_missing}" test_packages.Lintian)
  clock_report_add_suite(manual-page "${manual_missing}" test_packages.ManualPage)
  # The manual page and the README agree with the version, the changelog and
  # the table of architectures.
  clock_report_add_suite(facts "" test_packages.Facts)
  if(CPACK_RPM_PACKAGE_ARCHITECTURE)
    clock_report_add_suite(packages-rpm "${run_missing};${rpm_missing}" test_packages.Rpm)
    clock_report_add_suite(packages-rpmlint "${rpm_missing};${rpmlint_missing}"
      test_packages.Rpmlint)
  endif()
  # Two more builds of the whole project, from clones: only where this is
  # the build machine's own build.
  if(NOT CMAKE_CROSSCOMPILING)
    set(windows_built 0)
    if(TARGET clock-report-windows-x86 AND TARGET clock-report-windows-x64)
      set(windows_built 1)
    endif()
    set(linux_built)
    foreach(arch IN LISTS CLOCK_REPORT_LINUX_ARCHES)
      if(TARGET clock-report-linux-${arch})
        list(APPEND linux_built ${arch})
      endif()
    endforeach()
    list(JOIN linux_built " " linux_built)
    list(APPEND CLOCK_REPORT_TEST_ENV
      "CLOCK_REPORT_GENERATOR=${CMAKE_GENERATOR}"
      "CLOCK_REPORT_CTEST=${CMAKE_CTEST_COMMAND}"
      "CLOCK_REPORT_WINDOWS_BUILT=${windows_built}"
      "CLOCK_REPORT_LINUX_BUILT=${linux_built}"
      "CLOCK_REPORT_RPM_BUILT=$<BOOL:${CLOCK_REPORT_RPMBUILD}>"
      "CLOCK_REPORT_MSI_BUILT=$<NOT:$<BOOL:${CLOCK_REPORT_MSI_MISSING}>>"
      "CLOCK_REPORT_MSIINFO=${CLOCK_REPORT_MSIINFO}")
    # Each program's notices, held to its link.
    clock_report_add_suite(notices "${readelf_missing}" test_notices)
    # A release, which a static program without its C library's source cannot have.
    set(release_missing "${git_missing};${CLOCK_REPORT_C_SOURCE_MISSING}")
    clock_report_add_suite(packages-reproducible "${release_missing}" test_reproducible)
    # The release rebuilt from its source archive, with the suite run there:
    # a checkout's release, so that the rebuild's own suite, in a tree from
    # the archive, does not rebuild it again.
    if(EXISTS ${PROJECT_SOURCE_DIR}/.git)
      clock_report_add_suite(packages-distribution "${release_missing}"
        test_distribution.FromTheSourceArchive)
      # The suite in builds configured as Debian's and Fedora's packaging do.
      clock_report_add_suite(packages-distribution-flags "${release_missing};${buildflags_missing}"
        test_distribution.DistributionFlags)
    endif()
    foreach(name packages-distribution packages-distribution-flags)
      if(TEST ${name})
        set_tests_properties(${name} PROPERTIES TIMEOUT 5400)
      endif()
    endforeach()
    if(TEST packages-reproducible)
      set_tests_properties(packages-reproducible PROPERTIES TIMEOUT 1800)
    endif()
  endif()
  # CPack stages each package in the same folder of the build tree.
  foreach(name packages packages-deb packages-lintian packages-rpm packages-rpmlint)
    if(TEST ${name})
      set_tests_properties(${name} PROPERTIES TIMEOUT 600 RESOURCE_LOCK cpack)
    endif()
  endforeach()
endif()
