# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# The architectures that clock-report is built for, one row each; everything
# that needs an architecture's facts reads them here: the toolchain files,
# the cross sub-builds, the .deb and .rpm packaging, and the tests.
#
#   name      Debian's name for the architecture (for Windows: x86, x64)
#   triplet   the GNU triplet, which names the cross compiler (g++-<triplet>)
#             and the toolchain file cmake/toolchains/<triplet>.cmake
#   processor CMAKE_SYSTEM_PROCESSOR, as the toolchain file sets it: the
#             kernel's name (uname -m) for the baseline processor
#   rpm       RPM's name for it, where RPM distributions ship it
#   machine   the ELF machine, as readelf prints it
#   abi       what readelf's ELF flags say of the Debian ABI, where one
#             machine has two
#   emulator  what runs its programs on an x86-64 machine (qemu-user)
#   libc      the Debian package of its C library, which Debian names after
#             the library's soname: libc.so.6 is libc6's, libc.so.6.1 libc6.1's
#   ssp       whether its compiler gives it a stack protector (yes, no):
#             configure stops where the row says yes and the compiler has none
#   exit      the startup benchmark's exit(0) system call, its instructions
#             separated by " / " (bench/limit.c); where none is written, the
#             benchmark is left out for that architecture
#
# "-" is none. The table is at the end of this file; its first row is the
# build machine's, built with its own compiler and no toolchain file.
# CONTRIBUTING.md's checklist for a new architecture says how to find each
# field; the suites hold the toolchain files, README.md's packages for the
# tests and each program to its row.

# clock_report_architecture(<prefix> <field> <value>) sets <prefix>_<FIELD>
# for each field of the first row whose <field> is <value> ("" for "-"),
# and <prefix>_FOUND; where no row has it, every field is "".
function(clock_report_architecture prefix key value)
  set(found FALSE)
  set(cells)
  list(FIND CLOCK_REPORT_ARCHITECTURE_FIELDS ${key} at)
  foreach(row IN LISTS CLOCK_REPORT_ARCHITECTURE_ROWS)
    string(REGEX REPLACE " *\\| *" ";" row "${row}")
    list(GET row ${at} cell)
    if(cell STREQUAL "${value}")
      set(found TRUE)
      set(cells ${row})
      break()
    endif()
  endforeach()
  foreach(field IN LISTS CLOCK_REPORT_ARCHITECTURE_FIELDS)
    set(cell "")
    if(cells)
      list(POP_FRONT cells cell)
    endif()
    if(cell STREQUAL "-")
      set(cell "")
    endif()
    set(${prefix}_${field} "${cell}" PARENT_SCOPE)
  endforeach()
  set(${prefix}_FOUND ${found} PARENT_SCOPE)
endfunction()

# The names of every row whose triplet matches <regex>, in the table's order.
function(clock_report_architectures variable regex)
  set(names)
  foreach(row IN LISTS CLOCK_REPORT_ARCHITECTURE_ROWS)
    string(REGEX REPLACE " *\\| *" ";" row "${row}")
    list(GET row 0 name)
    list(GET row 1 triplet)
    if(triplet MATCHES "${regex}")
      list(APPEND names ${name})
    endif()
  endforeach()
  set(${variable} ${names} PARENT_SCOPE)
endfunction()

# The table itself: its rows are wider than the rest of the code.
# cmake-lint: disable=C0301
set(CLOCK_REPORT_ARCHITECTURE_ROWS
  # name    | triplet                 | processor | rpm     | machine                       | abi            | emulator             | libc  | ssp | exit
  "amd64    | x86_64-linux-gnu        | x86_64    | x86_64  | Advanced Micro Devices X86-64 | -              | -                    | libc6 | yes | mov $60, %eax / xor %edi, %edi / syscall"
  "i386     | i686-linux-gnu          | i686      | i686    | Intel 80386                   | -              | -                    | libc6 | yes | mov $1, %eax / xor %ebx, %ebx / int $0x80"
  "armel    | arm-linux-gnueabi       | armv5tel  | -       | ARM                           | soft-float ABI | qemu-arm-static      | libc6 | yes | mov r0, #0 / mov r7, #1 / svc #0"
  "armhf    | arm-linux-gnueabihf     | armv7l    | armv7hl | ARM                           | hard-float ABI | qemu-arm-static      | libc6 | yes | mov r0, #0 / mov r7, #1 / svc #0"
  "arm64    | aarch64-linux-gnu       | aarch64   | aarch64 | AArch64                       | -              | qemu-aarch64-static  | libc6 | yes | mov x0, #0 / mov x8, #93 / svc #0"
  "mipsel   | mipsel-linux-gnu        | mips      | -       | MIPS R3000                    | o32            | qemu-mipsel-static   | libc6 | yes | li $a0, 0 / li $v0, 4001 / syscall"
  "mips64el | mips64el-linux-gnuabi64 | mips64    | -       | MIPS R3000                    | -              | qemu-mips64el-static | libc6 | yes | li $a0, 0 / li $v0, 5058 / syscall"
  "ppc64el  | powerpc64le-linux-gnu   | ppc64le   | ppc64le | PowerPC64                     | -              | qemu-ppc64le-static  | libc6 | yes | li 0, 1 / li 3, 0 / sc"
  "s390x    | s390x-linux-gnu         | s390x     | s390x   | IBM S/390                     | -              | qemu-s390x-static    | libc6 | yes | lghi %r2, 0 / svc 1"
  "riscv64  | riscv64-linux-gnu       | riscv64   | riscv64 | RISC-V                        | -              | qemu-riscv64-static  | libc6 | yes | li a0, 0 / li a7, 93 / ecall"
  "powerpc  | powerpc-linux-gnu       | ppc       | -       | PowerPC                       | -              | qemu-ppc-static      | libc6 | yes | li 0, 1 / li 3, 0 / sc"
  "x86      | i686-w64-mingw32        | x86       | -       | -                             | -              | -                    | -     | -   | -"
  "x64      | x86_64-w64-mingw32      | AMD64     | -       | -                             | -              | -                    | -     | -   | -")
set(CLOCK_REPORT_ARCHITECTURE_FIELDS NAME TRIPLET PROCESSOR RPM MACHINE ABI EMULATOR LIBC SSP EXIT)
