# The Windows programs under Wine: the prefix, its wineserver, each program's suite, the installers.

# The prefix is one of their own below the build tree, whose wineserver is
# stopped when the tests end.
foreach(arch IN LISTS CLOCK_REPORT_WINDOWS_ARCHES)
  if(CLOCK_REPORT_WINDOWS_MISSING_${arch})
    clock_report_add_skipped_test(windows-${arch}
      "${CLOCK_REPORT_WINDOWS_MISSING_${arch}} not found")
    continue()
  endif()
  if(zones_missing)
    clock_report_add_skipped_test(windows-${arch} "${zones_missing}")
    continue()
  endif()
  if(NOT TEST wine-prefix)
    # Every Wine run of the tests leaves out the .NET and HTML runtimes,
    # which Wine would offer to install.
    set(wine_env
      "WINEPREFIX=${CMAKE_CURRENT_BINARY_DIR}/wineprefix"
      "WINEDLLOVERRIDES=mscoree,mshtml="
      "WINEDEBUG=-all")
    # A persistent wineserver spares each run the start of Wine's services.
    # Those services outlive the command that starts them, and with them
    # whatever descriptors they inherit: none of them may be CTest's pipes.
    add_test(NAME wine-prefix
      COMMAND sh -c "mkdir -p \"$WINEPREFIX\" &&
        \"$1\" --persistent </dev/null >wineboot.log 2>&1 &&
        \"$0\" wineboot --init </dev/null >>wineboot.log 2>&1 || { cat wineboot.log; exit 1; }"
        ${CLOCK_REPORT_WINE} ${CLOCK_REPORT_WINESERVER})
    # A server that already went idle and exited has nothing left to kill.
    add_test(NAME wine-stop
      COMMAND sh -c "\"$0\" --kill 2>/dev/null; \"$0\" --wait" ${CLOCK_REPORT_WINESERVER})
    set_tests_properties(wine-prefix wine-stop PROPERTIES ENVIRONMENT "${wine_env}" TIMEOUT 300)
    set_tests_properties(wine-prefix PROPERTIES FIXTURES_SETUP wine)
    set_tests_properties(wine-stop PROPERTIES FIXTURES_CLEANUP wine)
  endif()
  # Two Windows programs of the tests' own: version-query reads another's
  # version information and manifest through the system's own calls;
  # with-zone runs another with its own TZ, while Windows keeps the host's.
  set(libraries_version_query -lversion)
  foreach(helper version-query with-zone)
    string(REPLACE "-" "_" source ${helper})
    set(${source} ${CMAKE_CURRENT_BINARY_DIR}/${helper}-${arch}.exe)
    add_custom_command(OUTPUT ${${source}}
      COMMAND ${CLOCK_REPORT_CC_${arch}} -O2 -Wall -Wextra -o ${${source}}
        ${CMAKE_CURRENT_SOURCE_DIR}/${source}.c ${libraries_${source}}
      DEPENDS ${source}.c
      VERBATIM)
    add_custom_target(${helper}-${arch} ALL DEPENDS ${${source}})
  endforeach()
  add_test(NAME windows-${arch}
    COMMAND ${Python3_EXECUTABLE} -B -m unittest -v test_windows
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(windows-${arch} PROPERTIES
    ENVIRONMENT "${CLOCK_REPORT_TEST_ENV};${wine_env};CLOCK_REPORT_WINDOWS_EXE=${CLOCK_REPORT_WINDOWS_EXE_${arch}};CLOCK_REPORT_WINDOWS_ARCH=${arch};CLOCK_REPORT_WINE=${CLOCK_REPORT_WINE};CLOCK_REPORT_OBJDUMP=${CLOCK_REPORT_OBJDUMP_${arch}};CLOCK_REPORT_CPACK=${CMAKE_CPACK_COMMAND};CLOCK_REPORT_VERSION_QUERY=${version_query};CLOCK_REPORT_WITH_ZONE=${with_zone}"
    FIXTURES_REQUIRED wine
    # The zip's test and the installers' pack the same Windows build.
    RESOURCE_LOCK windows-cpack
    TIMEOUT 600)
endforeach()

# The Windows installers, made, installed, upgraded and removed in a Wine
# prefix of their own, which an install changes.
if(CLOCK_REPORT_WINDOWS_ARCHES AND UNIX AND NOT CLOCK_REPORT_SANITIZE)
  clock_report_add_suite(windows-msi "${CLOCK_REPORT_WINDOWS_MISSING_x86};${CLOCK_REPORT_WINDOWS_MISSING_x64};${zones_missing};${CLOCK_REPORT_MSI_MISSING}"
    test_msi)
  if(TEST windows-msi)
    set_tests_properties(windows-msi PROPERTIES TIMEOUT 900 RESOURCE_LOCK windows-cpack ENVIRONMENT
      "${CLOCK_REPORT_TEST_ENV};${wine_env};CLOCK_REPORT_WINE=${CLOCK_REPORT_WINE};CLOCK_REPORT_WINESERVER=${CLOCK_REPORT_WINESERVER};CLOCK_REPORT_WIXL=${CLOCK_REPORT_WIXL};CLOCK_REPORT_MSIBUILD=${CLOCK_REPORT_MSIBUILD};CLOCK_REPORT_MSIINFO=${CLOCK_REPORT_MSIINFO};CLOCK_REPORT_PYTHON=${CLOCK_REPORT_PYTHON};CLOCK_REPORT_PUBLISHER=${CLOCK_REPORT_PUBLISHER}")
  endif()
endif()
