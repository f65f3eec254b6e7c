# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# The Windows programs under Wine: the prefix, its wineserver, each program's suite, the installers.

# The suites that run a Windows program share one prefix of their own below
# the build tree, whose wineserver is stopped when the tests end. Every Wine
# run of the tests leaves out the .NET and HTML runtimes, which Wine would
# offer to install.
set(wine_env
  "WINEPREFIX=${CMAKE_CURRENT_BINARY_DIR}/wineprefix"
  "WINEDLLOVERRIDES=mscoree,mshtml="
  "WINEDEBUG=-all")
foreach(arch IN LISTS CLOCK_REPORT_WINDOWS_ARCHES)
  set(skip_reasons ${CLOCK_REPORT_WINDOWS_SKIP_REASONS_${arch}} ${zones_skip_reason})
  if(skip_reasons)
    clock_report_add_skipped_test(windows-${arch} "${skip_reasons}" windows)
    continue()
  endif()
  if(NOT TEST wine-prefix)
    # A persistent wineserver spares each run the start of Wine's services.
    # Those services outlive the command that starts them, and with them
    # whatever descriptors they inherit: none of them may be CTest's pipes.
    set(log ${CMAKE_CURRENT_BINARY_DIR}/wineboot.log)
    clock_report_add_suite(wine-prefix
      COMMAND sh -c "mkdir -p \"$WINEPREFIX\" &&
        \"$1\" --persistent </dev/null >'${log}' 2>&1 &&
        setarch --addr-no-randomize \"$0\" wineboot --init </dev/null >>'${log}' 2>&1 ||
        { cat '${log}'; exit 1; }"
        ${CLOCK_REPORT_WINE} ${CLOCK_REPORT_WINESERVER}
      ENVIRONMENT ${wine_env} FIXTURES_SETUP wine LABELS windows)
    # A server that already went idle and exited has nothing left to kill.
    clock_report_add_suite(wine-stop
      COMMAND sh -c "\"$0\" --kill 2>/dev/null; \"$0\" --wait" ${CLOCK_REPORT_WINESERVER}
      ENVIRONMENT ${wine_env} FIXTURES_CLEANUP wine LABELS windows)
  endif()
  # Two Windows programs of the tests' own: version-query reads another's
  # version information and manifest through the system's own calls;
  # with-zone runs another with its own TZ, while Windows keeps the host's.
  # Each is where tests/settings.cmake tells the suites it is.
  set(libraries_version_query -lversion)
  foreach(helper version-query with-zone)
    string(REPLACE "-" "_" source ${helper})
    string(TOUPPER ${source} setting)
    set(program ${CLOCK_REPORT_${setting}_${arch}})
    add_custom_command(OUTPUT ${program}
      COMMAND ${CLOCK_REPORT_CC_${arch}} -O2 -Wall -Wextra -o ${program}
        ${CMAKE_CURRENT_SOURCE_DIR}/${source}.c ${libraries_${source}}
      DEPENDS ${source}.c
      VERBATIM)
    add_custom_target(${helper}-${arch} ALL DEPENDS ${program})
  endforeach()
  # The zip's test and the installers' pack the same Windows build.
  clock_report_add_suite(windows-${arch} MODULES test_windows
    ENVIRONMENT ${wine_env} "CLOCK_REPORT_WINDOWS_ARCH=${arch}"
    FIXTURES_REQUIRED wine LOCKS windows-cpack TIMEOUT 600 LABELS windows)
endforeach()

# The Windows installers, made, installed, upgraded and removed in a Wine
# prefix of their own, which an install changes.
if(CLOCK_REPORT_WINDOWS_ARCHES AND UNIX AND NOT CLOCK_REPORT_SANITIZE)
  clock_report_add_suite(windows-msi MODULES test_msi
    SKIP_REASONS ${CLOCK_REPORT_WINDOWS_SKIP_REASONS_x86} ${CLOCK_REPORT_WINDOWS_SKIP_REASONS_x64}
      ${zones_skip_reason} ${CLOCK_REPORT_MSI_SKIP_REASON}
    ENVIRONMENT ${wine_env} LOCKS windows-cpack TIMEOUT 900 LABELS windows package)
endif()
