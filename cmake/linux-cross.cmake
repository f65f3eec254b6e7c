# What the Linux cross toolchain files share; each sets
# CLOCK_REPORT_LINUX_TRIPLET and CMAKE_SYSTEM_PROCESSOR, and CLOCK_REPORT_QEMU
# where an x86-64 machine cannot run the target's programs itself, then
# includes this. The compilers are Debian's g++-<triplet> packages.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${CLOCK_REPORT_LINUX_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CLOCK_REPORT_LINUX_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${CLOCK_REPORT_LINUX_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests run the target's programs under qemu-user (qemu-user-static),
# with the target's libraries from the cross compiler's tree.
if(CLOCK_REPORT_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CLOCK_REPORT_QEMU} -L /usr/${CLOCK_REPORT_LINUX_TRIPLET})
endif()
