# Cross build for 32-bit big-endian POWER Linux (the Debian port powerpc):
#   cmake -S . -B build-powerpc --toolchain cmake/powerpc-linux-gnu.cmake
set(CLOCK_REPORT_LINUX_TRIPLET powerpc-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc)
set(CLOCK_REPORT_QEMU qemu-ppc-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
