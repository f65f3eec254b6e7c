# Cross build for 32-bit little-endian MIPS Linux (Debian mipsel):
#   cmake -S . -B build-mipsel --toolchain cmake/mipsel-linux-gnu.cmake
set(CLOCK_REPORT_LINUX_TRIPLET mipsel-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CLOCK_REPORT_QEMU qemu-mipsel-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
