# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# How clock-report is compiled and linked: the hardening a distribution
# expects, and on Windows the runtimes linked in. A flag is used only where
# the compiler and linker really apply it: a linker that warns that it
# ignored an option has not applied it (clock_report_check_link_options,
# which cmake/static-link.cmake uses too).
include(CheckCXXSourceCompiles)
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)

# clock_report_check_link_options(<result variable> <option>...)
function(clock_report_check_link_options variable)
  set(CMAKE_REQUIRED_LINK_OPTIONS ${ARGN})
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("int main() { return 0; }" ${variable}
    FAIL_REGEX "ignored" "unrecognized" "unknown" "not supported" "cannot find")
endfunction()

if(NOT WIN32)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
  # Position-independent code, for ASLR of the executable.
  target_compile_options(clock-report-object PRIVATE -fPIE)
  # The stack protector, where the target has one: GCC takes the flag for a
  # target without one, and only warns that it is not supported. The table
  # of architectures says which have one; a compiler that does not give it
  # where the row says so is refused.
  set(CMAKE_REQUIRED_FLAGS -fstack-protector-strong)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("int main() { volatile char text[64] = {0}; return text[0]; }"
    CLOCK_REPORT_APPLIES_STACK_PROTECTOR FAIL_REGEX "not supported" "unrecognized")
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_QUIET)
  if(CLOCK_REPORT_ARCH_SSP STREQUAL "yes" AND NOT CLOCK_REPORT_APPLIES_STACK_PROTECTOR)
    message(FATAL_ERROR "cmake/architectures.cmake says that ${CLOCK_REPORT_ARCH_NAME} has a "
      "stack protector, but ${CMAKE_CXX_COMPILER} gives it none (-fstack-protector-strong): "
      "make its row's ssp no")
  endif()
  if(CLOCK_REPORT_APPLIES_STACK_PROTECTOR AND NOT CLOCK_REPORT_ARCH_SSP STREQUAL "no")
    target_compile_options(clock-report-object PRIVATE -fstack-protector-strong)
  endif()
  # A level that the user's flags choose (a distribution's 3) is kept.
  if(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}" MATCHES "_FORTIFY_SOURCE=[1-9]")
    target_compile_options(clock-report-object PRIVATE
      $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
  endif()
  clock_report_check_link_options(CLOCK_REPORT_HAS_RELRO "LINKER:-z,relro,-z,now")
  if(CLOCK_REPORT_HAS_RELRO)
    target_link_options(clock-report PRIVATE "LINKER:-z,relro,-z,now")
  endif()
endif()

# On Windows the C++ runtime and libgcc are linked in, so that the program
# needs nothing beyond the system's KERNEL32.dll and msvcrt.dll.
if(MINGW)
  target_link_options(clock-report PRIVATE -static)
  # Section names of more than eight letters (.eh_frame) would need a COFF
  # string table after the last section, which leaves the file's size off
  # the eight-byte step that a signature is added at: a signed program with
  # its signature removed would then differ from the unsigned one.
  target_link_options(clock-report PRIVATE "LINKER:--disable-long-section-names")
endif()
