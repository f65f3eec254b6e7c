# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# The static link of the Linux program, and the C library's source that a
# static program's release must carry. Included after cmake/hardening.cmake,
# whose check of link options it uses.

# Most of a dynamically linked program's start is the loader mapping and
# relocating the C library. Linked static, with unused sections dropped
# and the few relative relocations packed, the program starts about as fast
# as a static C program that only returns; static PIE keeps ASLR.
# CLOCK_REPORT_HAS_STATIC_PIE is a cached check, true after any configure
# that ran it; whether this configure links static is CLOCK_REPORT_STATIC_PIE.
#
# A static program holds the C library, whose licence (the LGPL) asks that
# its complete source go with the program: it links static only where this
# machine has that source, of the version linked (Debian's glibc-source),
# which the release then carries. A cross build's C library is a rebuild
# whose source no package here holds, so it links dynamically; a native
# build without the source still links static, but makes no release.
# CLOCK_REPORT_C_SOURCE_SKIP_REASON is the reason a release is not made.
set(CLOCK_REPORT_STATIC_PIE OFF)
set(CLOCK_REPORT_C_SOURCE_SKIP_REASON "")
# The version of the C library that a static program holds, "-" where it is
# not known.
set(CLOCK_REPORT_C_LIBRARY_VERSION -)
if(CLOCK_REPORT_STATIC AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  clock_report_check_link_options(CLOCK_REPORT_HAS_STATIC_PIE -static-pie)
  set(c_library_folder -)
  if(CLOCK_REPORT_HAS_STATIC_PIE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libc.a
      OUTPUT_VARIABLE libc OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CLOCK_REPORT_PYTHON}
      ${PROJECT_SOURCE_DIR}/cmake/scripts/configure/c-library-source.py ${libc}
      OUTPUT_VARIABLE c_library OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    # "glibc <version> <folder>", each "-" where it is not known.
    string(REPLACE " " ";" c_library "${c_library}")
    list(GET c_library 1 c_library_version)
    set(CLOCK_REPORT_C_LIBRARY_VERSION ${c_library_version})
    list(GET c_library 2 c_library_folder)
    if(NOT CMAKE_CROSSCOMPILING)
      set(c_library_source "the C library's source, glibc ${c_library_version}")
      if(c_library_version STREQUAL "-")
        set(c_library_source "the C library's source, glibc of the version linked")
      endif()
      set(c_library_source_found TRUE)
      if(c_library_folder STREQUAL "-")
        set(c_library_source_found FALSE)
      endif()
      clock_report_skip_reason(CLOCK_REPORT_C_SOURCE_SKIP_REASON
        "the C library's source not found"
        "${c_library_source} (package glibc-source of that version)"
        "the release, whose static program holds the C library" c_library_source_found)
    endif()
  endif()
  if(CLOCK_REPORT_HAS_STATIC_PIE AND CMAKE_CROSSCOMPILING AND c_library_folder STREQUAL "-")
    message(NOTICE "-- No source of the C library for ${CMAKE_SYSTEM_PROCESSOR} "
      "(glibc ${c_library_version}) here: "
      "clock-report is a dynamic PIE that needs only the C library")
    target_link_options(clock-report PRIVATE -static-libstdc++ -static-libgcc)
  elseif(CLOCK_REPORT_HAS_STATIC_PIE)
    set(CLOCK_REPORT_STATIC_PIE ON)
    target_compile_options(clock-report-object PRIVATE -ffunction-sections -fdata-sections)
    target_link_options(clock-report PRIVATE -static-pie "LINKER:--gc-sections")
    clock_report_check_link_options(CLOCK_REPORT_HAS_RELR
      -static-pie "LINKER:-z,pack-relative-relocs")
    if(CLOCK_REPORT_HAS_RELR)
      target_link_options(clock-report PRIVATE "LINKER:-z,pack-relative-relocs")
    endif()
  else()
    # The C library of some targets has no static-PIE start file (rcrt1.o).
    # The C++ runtime is still linked in, which spares the loader most of
    # its work; the C library is the system's.
    message(NOTICE "-- No static PIE for ${CMAKE_SYSTEM_PROCESSOR}: clock-report is a dynamic PIE "
      "that needs only the C library")
    target_link_options(clock-report PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endif()
if(NOT CLOCK_REPORT_STATIC_PIE)
  set_target_properties(clock-report PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif()
