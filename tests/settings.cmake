# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# What the build tells every suite, in one file that configure writes,
# build/tests/settings.json, which tests/settings.py reads: the programs and
# tools under test, the build's settings, the target as the table of
# architectures describes it, and what this machine built. A suite is told
# only where that file is (CLOCK_REPORT_SETTINGS), beside what the programs
# it runs need in their environment.

# The test commands are the interpreter's path, not its imported target: a
# cross build's emulator would be put in front of that. The emulator runs the
# program under test instead, from the test support.
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
math(EXPR bits "${CMAKE_SIZEOF_VOID_P} * 8")
# From the table of architectures: every Linux architecture's Debian name,
# the RPM name of each that has one, as "debian=rpm", and every row's
# triplet, as "debian=triplet".
clock_report_architectures(linux_names "-linux-")
clock_report_architectures(all_names "")
set(rpm_names)
set(triplets)
foreach(name IN LISTS all_names)
  clock_report_architecture(row NAME ${name})
  list(APPEND triplets "${name}=${row_TRIPLET}")
  if(row_RPM)
    list(APPEND rpm_names "${name}=${row_RPM}")
  endif()
endforeach()
list(JOIN linux_names " " linux_names)
list(JOIN rpm_names " " rpm_names)
list(JOIN triplets " " triplets)

set(CLOCK_REPORT_TEST_SETTINGS_LIST
  "PROGRAM=$<TARGET_FILE:clock-report>"
  "EMULATOR=${emulator}"
  # readelf's name for the target's machine and, where one machine has two
  # Debian ABIs, what its ELF flags say of the one built for.
  "EXPECT_MACHINE=${CLOCK_REPORT_ARCH_MACHINE}"
  "EXPECT_FLAGS=${CLOCK_REPORT_ARCH_ABI}"
  # Whether it has a stack protector (yes, no; empty where no row is the
  # target's), and the Debian package of its C library.
  "EXPECT_STACK_PROTECTOR=${CLOCK_REPORT_ARCH_SSP}"
  "C_LIBRARY_PACKAGE=${CLOCK_REPORT_ARCH_LIBC}"
  "EXPECT_BITS=${bits}"
  "EXPECT_BYTE_ORDER=${CMAKE_CXX_BYTE_ORDER}"
  "VERSION=${PROJECT_VERSION}"
  "DESCRIPTION=${PROJECT_DESCRIPTION}"
  "FALLBACK_SOURCE_DATE=${CLOCK_REPORT_FALLBACK_SOURCE_DATE}"
  "LINUX_ARCHITECTURES=${linux_names}"
  "RPM_ARCHITECTURES=${rpm_names}"
  "TRIPLETS=${triplets}"
  # The tools that the suites run, as this build found them.
  "CMAKE=${CMAKE_COMMAND}"
  "CPACK=${CMAKE_CPACK_COMMAND}"
  "CTEST=${CMAKE_CTEST_COMMAND}"
  "GENERATOR=${CMAKE_GENERATOR}"
  "BUILD_TYPE=${CMAKE_BUILD_TYPE}"
  "PYTHON=${CLOCK_REPORT_PYTHON}"
  "READELF=${CMAKE_READELF}"
  "STRACE=${CLOCK_REPORT_STRACE}"
  "DIFFOSCOPE=${CLOCK_REPORT_DIFFOSCOPE}"
  "WINE=${CLOCK_REPORT_WINE}"
  "WINESERVER=${CLOCK_REPORT_WINESERVER}"
  "MSIINFO=${CLOCK_REPORT_MSIINFO}"
  "REUSE=${CLOCK_REPORT_REUSE}"
  "NODE=${CLOCK_REPORT_NODE}"
  "SBOM_VALIDATORS=${CLOCK_REPORT_SBOM_VALIDATORS}"
  "PUBLISHER=${CLOCK_REPORT_PUBLISHER}"
  "C_SOURCE_SKIP_REASON=${CLOCK_REPORT_C_SOURCE_SKIP_REASON}")
if(UNIX)
  # The program that the pinned clock is preloaded into, and the clock
  # (tests/linux.cmake).
  list(APPEND CLOCK_REPORT_TEST_SETTINGS_LIST
    "DYNAMIC=$<$<TARGET_EXISTS:clock-report-dynamic>:$<TARGET_FILE:clock-report-dynamic>>"
    "FAKE_CLOCK=$<$<TARGET_EXISTS:fake-clock>:$<TARGET_FILE:fake-clock>>")
endif()
if(CLOCK_REPORT_STATIC_PIE)
  list(APPEND CLOCK_REPORT_TEST_SETTINGS_LIST "EXPECT_STATIC=1")
endif()
# AddressSanitizer records the source file's path as the compiler was given
# it; no released build has it.
if(NOT CLOCK_REPORT_SANITIZE)
  list(APPEND CLOCK_REPORT_TEST_SETTINGS_LIST "TREES=${PROJECT_SOURCE_DIR}:${PROJECT_BINARY_DIR}")
endif()
# The packages, of a build that makes them.
if(UNIX AND NOT CLOCK_REPORT_SANITIZE)
  list(APPEND CLOCK_REPORT_TEST_SETTINGS_LIST
    "BUILD_DIR=${PROJECT_BINARY_DIR}"
    "SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "DEB_ARCHITECTURE=${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}"
    "RPM_ARCHITECTURE=${CPACK_RPM_PACKAGE_ARCHITECTURE}"
    "MAINTAINER=${CLOCK_REPORT_MAINTAINER}"
    "HOMEPAGE=${CLOCK_REPORT_HOMEPAGE}"
    "SECURITY_URL=${CLOCK_REPORT_SECURITY_URL}")
  # What this machine built, where this is its own build: the Windows
  # programs and installers, the other Linux architectures', the .rpm.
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
    # Why a check of the Windows programs or installers cannot be made
    # here, in the one shape of a skip reason.
    set(windows_skip_reason "")
    if(NOT windows_built)
      set(windows_skip_reason "${CLOCK_REPORT_WINDOWS_COMPILER_SKIP_REASON_x86}"
        "${CLOCK_REPORT_WINDOWS_COMPILER_SKIP_REASON_x64}")
      list(FILTER windows_skip_reason EXCLUDE REGEX "^$")
      list(JOIN windows_skip_reason ", " windows_skip_reason)
      if(NOT windows_skip_reason)
        set(windows_skip_reason "Windows programs (CLOCK_REPORT_WINDOWS=OFF) not found")
      endif()
    endif()
    set(msi_skip_reason "${windows_skip_reason}")
    if(NOT msi_skip_reason AND NOT CLOCK_REPORT_MSI)
      set(msi_skip_reason "${CLOCK_REPORT_MSI_SKIP_REASON}")
    endif()
    set(rpm_skip_reason "${CLOCK_REPORT_RPM_SKIP_REASON}")
    if(NOT CPACK_RPM_PACKAGE_ARCHITECTURE)
      set(rpm_skip_reason "RPM architecture of ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE} not found")
    endif()
    list(APPEND CLOCK_REPORT_TEST_SETTINGS_LIST
      "RPM_SKIP_REASON=${rpm_skip_reason}"
      "WINDOWS_SKIP_REASON=${windows_skip_reason}"
      "MSI_SKIP_REASON=${msi_skip_reason}"
      "WINDOWS_BUILT=${windows_built}"
      "LINUX_BUILT=${linux_built}"
      "RPM_BUILT=$<BOOL:${CLOCK_REPORT_RPMBUILD}>"
      "MSI_BUILT=$<BOOL:${CLOCK_REPORT_MSI}>")
  endif()
endif()
# Each Windows program, and the tests' own Windows helpers beside it
# (tests/wine.cmake), by architecture.
foreach(arch IN LISTS CLOCK_REPORT_WINDOWS_ARCHES)
  list(APPEND CLOCK_REPORT_TEST_SETTINGS_LIST
    "WINDOWS_EXE_${arch}=${CLOCK_REPORT_WINDOWS_EXE_${arch}}"
    "OBJDUMP_${arch}=${CLOCK_REPORT_OBJDUMP_${arch}}")
  foreach(helper VERSION_QUERY WITH_ZONE)
    string(TOLOWER ${helper} name)
    string(REPLACE "_" "-" name ${name})
    set(CLOCK_REPORT_${helper}_${arch} ${CMAKE_CURRENT_BINARY_DIR}/${name}-${arch}.exe)
    list(APPEND CLOCK_REPORT_TEST_SETTINGS_LIST
      "${helper}_${arch}=${CLOCK_REPORT_${helper}_${arch}}")
  endforeach()
endforeach()

# The suites are told where the file is; tests/CMakeLists.txt writes it
# once every concern has added its settings to CLOCK_REPORT_TEST_SETTINGS_LIST.
set(CLOCK_REPORT_TEST_SETTINGS ${CMAKE_CURRENT_BINARY_DIR}/settings.json)
set(CLOCK_REPORT_TEST_ENV "CLOCK_REPORT_SETTINGS=${CLOCK_REPORT_TEST_SETTINGS}")
