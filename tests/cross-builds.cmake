# Each cross-built Linux program's own suite, and a cross build without its emulator.

# Each program is tested by its own build tree's suite: the same tests, run
# against that architecture's program.
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
foreach(arch IN LISTS CLOCK_REPORT_LINUX_ARCHES)
  if(CLOCK_REPORT_LINUX_MISSING_${arch})
    clock_report_add_skipped_test(linux-${arch} "${CLOCK_REPORT_LINUX_MISSING_${arch}} not found")
    continue()
  endif()
  add_test(NAME linux-${arch}
    COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${CLOCK_REPORT_LINUX_DIR_${arch}}
      --output-on-failure --no-tests=error --parallel ${cores})
  set_tests_properties(linux-${arch} PROPERTIES TIMEOUT 1800)
endforeach()
# A cross build made by hand on a machine without the emulator, as a
# newcomer makes one: its tests that run the program are skipped.
if(CLOCK_REPORT_LINUX_ARCHES AND NOT CLOCK_REPORT_SANITIZE)
  set(reason "")
  if(NOT CLOCK_REPORT_CXX_arm64)
    set(reason "aarch64-linux-gnu-g++ not found")
  endif()
  clock_report_add_suite(linux-arm64-without-emulator "${reason}" test_cross_build)
  if(TEST linux-arm64-without-emulator)
    set_tests_properties(linux-arm64-without-emulator PROPERTIES TIMEOUT 1200)
  endif()
endif()
