# Cross build for 64-bit little-endian MIPS Linux, n64 ABI (Debian mips64el,
# the compiler's default):
#   cmake -S . -B build-mips64el --toolchain cmake/mips64el-linux-gnuabi64.cmake
set(CLOCK_REPORT_LINUX_TRIPLET mips64el-linux-gnuabi64)
set(CMAKE_SYSTEM_PROCESSOR mips64)
set(CLOCK_REPORT_QEMU qemu-mips64el-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
