# Cross build for 64-bit IBM Z Linux, big-endian (Debian s390x):
#   cmake -S . -B build-s390x --toolchain cmake/s390x-linux-gnu.cmake
set(CLOCK_REPORT_LINUX_TRIPLET s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CLOCK_REPORT_QEMU qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
