# What every suite is told of the program under test and the machine it is built for.

# The test commands are the interpreter's path, not its imported target: a
# cross build's emulator would be put in front of that. The emulator runs the
# program under test instead, from the test support.
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
# readelf's name for the target's machine and, where one machine has two
# Debian ABIs, what its ELF flags say of the one built for.
set(machines
  "x86_64|AMD64=Advanced Micro Devices X86-64" "i[3-6]86=Intel 80386"
  "armv[45].*=ARM=soft-float ABI" "arm.*=ARM=hard-float ABI" "aarch64|arm64=AArch64"
  "mips=MIPS R3000=o32" "mips64=MIPS R3000" "ppc64le=PowerPC64" "ppc=PowerPC"
  "riscv64=RISC-V" "s390x=IBM S/390")
set(machine "")
set(machine_flags "")
foreach(entry IN LISTS machines)
  string(REGEX MATCH "^([^=]+)=([^=]+)=?(.*)$" _ "${entry}")
  set(name "${CMAKE_MATCH_2}")
  set(flags "${CMAKE_MATCH_3}")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(${CMAKE_MATCH_1})$")
    set(machine "${name}")
    set(machine_flags "${flags}")
    break()
  endif()
endforeach()
math(EXPR bits "${CMAKE_SIZEOF_VOID_P} * 8")
set(CLOCK_REPORT_TEST_ENV
  "CLOCK_REPORT=$<TARGET_FILE:clock-report>"
  "CLOCK_REPORT_EMULATOR=${emulator}"
  "CLOCK_REPORT_EXPECT_MACHINE=${machine}"
  "CLOCK_REPORT_EXPECT_FLAGS=${machine_flags}"
  "CLOCK_REPORT_EXPECT_BITS=${bits}"
  "CLOCK_REPORT_EXPECT_BYTE_ORDER=${CMAKE_CXX_BYTE_ORDER}")
# AddressSanitizer records the source file's path as the compiler was given
# it; no released build has it.
if(NOT CLOCK_REPORT_SANITIZE)
  list(APPEND CLOCK_REPORT_TEST_ENV "CLOCK_REPORT_TREES=${PROJECT_SOURCE_DIR}:${PROJECT_BINARY_DIR}")
endif()
