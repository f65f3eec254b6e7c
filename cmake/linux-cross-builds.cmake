# From a native Linux build, cross-build the program for each Debian
# architecture and port in linux-<architecture>/ below the build tree, with
# its test suite, which runs the target's programs natively (i386) or under
# qemu-user.
include(ExternalProject)

# Each Debian architecture's GNU triplet, which names its toolchain file:
# the other eight that Debian 12 releases, then the ports riscv64 and powerpc.
set(CLOCK_REPORT_LINUX_ARCHES
  i386 armel armhf arm64 mipsel mips64el ppc64el s390x riscv64 powerpc)
set(CLOCK_REPORT_TRIPLET_i386 i686-linux-gnu)
set(CLOCK_REPORT_TRIPLET_armel arm-linux-gnueabi)
set(CLOCK_REPORT_TRIPLET_armhf arm-linux-gnueabihf)
set(CLOCK_REPORT_TRIPLET_arm64 aarch64-linux-gnu)
set(CLOCK_REPORT_TRIPLET_mipsel mipsel-linux-gnu)
set(CLOCK_REPORT_TRIPLET_mips64el mips64el-linux-gnuabi64)
set(CLOCK_REPORT_TRIPLET_ppc64el powerpc64le-linux-gnu)
set(CLOCK_REPORT_TRIPLET_s390x s390x-linux-gnu)
set(CLOCK_REPORT_TRIPLET_riscv64 riscv64-linux-gnu)
set(CLOCK_REPORT_TRIPLET_powerpc powerpc-linux-gnu)

foreach(arch IN LISTS CLOCK_REPORT_LINUX_ARCHES)
  set(triplet ${CLOCK_REPORT_TRIPLET_${arch}})
  set(toolchain ${PROJECT_SOURCE_DIR}/cmake/${triplet}.cmake)
  # The emulator that the toolchain file names, where this machine needs one.
  file(STRINGS ${toolchain} qemu REGEX "^set\\(CLOCK_REPORT_QEMU ")
  string(REGEX REPLACE "^set\\(CLOCK_REPORT_QEMU ([^)]+)\\)$" "\\1" qemu "${qemu}")
  find_program(CLOCK_REPORT_CXX_${arch} ${triplet}-g++)
  set(missing)
  if(NOT CLOCK_REPORT_CXX_${arch})
    set(missing "${triplet}-g++")
    clock_report_missing("the ${arch} cross compiler (package g++-${triplet})"
      "the ${arch} program and its tests")
  endif()
  if(qemu)
    find_program(CLOCK_REPORT_QEMU_PROGRAM_${arch} ${qemu})
    if(NOT CLOCK_REPORT_QEMU_PROGRAM_${arch})
      list(APPEND missing "${qemu}")
      if(CLOCK_REPORT_CXX_${arch})
        clock_report_missing("${qemu} (package qemu-user-static)"
          "the tests of the ${arch} program")
      endif()
    endif()
  endif()
  list(JOIN missing " and " CLOCK_REPORT_LINUX_MISSING_${arch})

  if(CLOCK_REPORT_CXX_${arch})
    set(CLOCK_REPORT_LINUX_DIR_${arch} ${PROJECT_BINARY_DIR}/linux-${arch})
    ExternalProject_Add(clock-report-linux-${arch}
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${CLOCK_REPORT_LINUX_DIR_${arch}}
      CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${toolchain}
        ${CLOCK_REPORT_CROSS_BUILD_ARGS}
        -DCLOCK_REPORT_TESTS=${CLOCK_REPORT_TESTS}
        -DCLOCK_REPORT_BENCH=ON
        -DCLOCK_REPORT_REQUIRE_ALL_TESTS=${CLOCK_REPORT_REQUIRE_ALL_TESTS}
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON)
  endif()
endforeach()
