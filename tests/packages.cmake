# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# The packages of this build: its install tree, the .deb and lintian, the .rpm and rpmlint.

if(UNIX AND NOT CLOCK_REPORT_SANITIZE)
  # CPack stages each package in the same folder of the build tree.
  clock_report_add_suite(packages-installed MODULES test_packages.Installed
    SKIP_REASONS ${run_skip_reason} TIMEOUT 600 LOCKS cpack LABELS package)
  clock_report_add_suite(packages-deb MODULES test_packages.Deb
    SKIP_REASONS ${run_skip_reason} ${deb_skip_reason} TIMEOUT 600 LOCKS cpack LABELS package)
  clock_report_add_suite(packages-lintian MODULES test_packages.Lintian
    SKIP_REASONS ${lintian_skip_reason} TIMEOUT 600 LOCKS cpack LABELS package)
  if(CPACK_RPM_PACKAGE_ARCHITECTURE)
    clock_report_add_suite(packages-rpm MODULES test_packages.Rpm
      SKIP_REASONS ${run_skip_reason} ${CLOCK_REPORT_RPM_SKIP_REASON} TIMEOUT 600 LOCKS cpack
      LABELS package)
    clock_report_add_suite(packages-rpmlint MODULES test_packages.Rpmlint
      SKIP_REASONS ${CLOCK_REPORT_RPM_SKIP_REASON} ${rpmlint_skip_reason} TIMEOUT 600 LOCKS cpack
      LABELS package)
  endif()
endif()
