# Cross build for 32-bit ARM Linux, soft float (Debian armel: ARMv5TE, the
# compiler's default):
#   cmake -S . -B build-armel --toolchain cmake/arm-linux-gnueabi.cmake
set(CLOCK_REPORT_LINUX_TRIPLET arm-linux-gnueabi)
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
set(CLOCK_REPORT_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
