# What every suite is told of the program under test and the machine it is built for.

# The test commands are the interpreter's path, not its imported target: a
# cross build's emulator would be put in front of that. The emulator runs the
# program under test instead, from the test support.
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
math(EXPR bits "${CMAKE_SIZEOF_VOID_P} * 8")
# From the table of architectures: every Linux architecture's Debian name,
# and the RPM name of each that has one, as "debian=rpm".
clock_report_architectures(linux_names "-linux-")
set(rpm_names)
foreach(name IN LISTS linux_names)
  clock_report_architecture(row NAME ${name})
  if(row_RPM)
    list(APPEND rpm_names "${name}=${row_RPM}")
  endif()
endforeach()
list(JOIN linux_names " " linux_names)
list(JOIN rpm_names " " rpm_names)
set(CLOCK_REPORT_TEST_ENV
  "CLOCK_REPORT=$<TARGET_FILE:clock-report>"
  "CLOCK_REPORT_EMULATOR=${emulator}"
  # readelf's name for the target's machine and, where one machine has two
  # Debian ABIs, what its ELF flags say of the one built for.
  "CLOCK_REPORT_EXPECT_MACHINE=${CLOCK_REPORT_ARCH_MACHINE}"
  "CLOCK_REPORT_EXPECT_FLAGS=${CLOCK_REPORT_ARCH_ABI}"
  "CLOCK_REPORT_EXPECT_BITS=${bits}"
  "CLOCK_REPORT_EXPECT_BYTE_ORDER=${CMAKE_CXX_BYTE_ORDER}"
  "CLOCK_REPORT_VERSION=${PROJECT_VERSION}"
  "CLOCK_REPORT_DESCRIPTION=${PROJECT_DESCRIPTION}"
  "CLOCK_REPORT_FALLBACK_SOURCE_DATE=${CLOCK_REPORT_FALLBACK_SOURCE_DATE}"
  "CLOCK_REPORT_LINUX_ARCHITECTURES=${linux_names}"
  "CLOCK_REPORT_RPM_ARCHITECTURES=${rpm_names}"
  # The tools that the suites run, as this build found them.
  "CLOCK_REPORT_CMAKE=${CMAKE_COMMAND}"
  "CLOCK_REPORT_CPACK=${CMAKE_CPACK_COMMAND}"
  "CLOCK_REPORT_CTEST=${CMAKE_CTEST_COMMAND}"
  "CLOCK_REPORT_GENERATOR=${CMAKE_GENERATOR}"
  "CLOCK_REPORT_BUILD_TYPE=${CMAKE_BUILD_TYPE}"
  "CLOCK_REPORT_PYTHON=${CLOCK_REPORT_PYTHON}"
  "CLOCK_REPORT_WINE=${CLOCK_REPORT_WINE}"
  "CLOCK_REPORT_WINESERVER=${CLOCK_REPORT_WINESERVER}"
  "CLOCK_REPORT_MSIINFO=${CLOCK_REPORT_MSIINFO}"
  "CLOCK_REPORT_PUBLISHER=${CLOCK_REPORT_PUBLISHER}")
# AddressSanitizer records the source file's path as the compiler was given
# it; no released build has it.
if(NOT CLOCK_REPORT_SANITIZE)
  list(APPEND CLOCK_REPORT_TEST_ENV
    "CLOCK_REPORT_TREES=${PROJECT_SOURCE_DIR}:${PROJECT_BINARY_DIR}")
endif()
