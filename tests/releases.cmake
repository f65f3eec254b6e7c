# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# Whole releases, each made from a clone of the tree: made twice and the same,
# rebuilt from the source archive, their SBOMs, signed, a table of release
# settings, and the suite as a distribution's packaging builds it; and the
# checklist for a change, followed in a clone.

if(NOT UNIX OR CLOCK_REPORT_SANITIZE OR CMAKE_CROSSCOMPILING)
  return()
endif()

# A release, which a static program without its C library's source cannot
# have.
set(release_skip_reasons ${git_skip_reason} ${CLOCK_REPORT_C_SOURCE_SKIP_REASON})
# Only in a checkout, which they clone: the source archive of a tree with
# neither history nor record, and the suite in builds configured as
# Debian's and Fedora's packaging do (which the suite of the tree from the
# archive does not run again).
if(EXISTS ${PROJECT_SOURCE_DIR}/.git)
  clock_report_add_suite(source-archive-fallback MODULES test_distribution.TreeWithoutHistory
    SKIP_REASONS ${git_skip_reason} LABELS release tree)
  clock_report_add_suite(packages-distribution-flags MODULES test_distribution.DistributionFlags
    SKIP_REASONS ${release_skip_reasons} ${buildflags_skip_reason} TIMEOUT 5400
    LABELS release distribution)
endif()

# CONTRIBUTING.md's checklist for a change of behaviour, followed in a
# clone: with its line waiting in an UNRELEASED entry, the suites that read
# the tree pass. It reads the tree alone, and takes a release's time: no
# run of the suite in another build (tests/test_distribution.py,
# tests/test_reproducible.py) runs it again.
clock_report_add_suite(checklist-change MODULES test_checklists SKIP_REASONS ${git_skip_reason}
  TIMEOUT 1800 LABELS release tree)

# A signed release, with a throwaway key and certificate. gpg, rpmsign and
# osslsigncode are found where the release finds them (cmake/signing.cmake);
# these only the tests need.
find_program(CLOCK_REPORT_GPGCONF gpgconf)
find_program(CLOCK_REPORT_OPENSSL openssl)
set(signing_tools CLOCK_REPORT_GPG CLOCK_REPORT_GPGV CLOCK_REPORT_GPGCONF CLOCK_REPORT_OPENSSL
  CLOCK_REPORT_APT_FTPARCHIVE)
if(CPACK_RPM_PACKAGE_ARCHITECTURE)
  list(APPEND signing_tools CLOCK_REPORT_RPMBUILD CLOCK_REPORT_RPMSIGN CLOCK_REPORT_RPMLINT
    CLOCK_REPORT_CREATEREPO)
endif()
# The Windows programs' signatures are checked under Wine, in the prefix
# that the Windows suites share.
set(wine_fixture "")
if(TEST wine-prefix)
  list(APPEND signing_tools CLOCK_REPORT_OSSLSIGNCODE)
  set(wine_fixture wine)
endif()
clock_report_skip_reason(signing_skip_reason "signing tools not found"
  "gpg, gpgv, openssl, apt-ftparchive, rpmsign, rpmlint, createrepo_c or osslsigncode\
 (packages gnupg, gpgv, openssl, apt-utils, rpm, rpmlint, createrepo-c, osslsigncode)"
  "the test of a signed release" ${signing_tools})
list(APPEND release_skip_reasons ${signing_skip_reason})
clock_report_add_suite(packages-signed MODULES test_signing
  SKIP_REASONS ${release_skip_reasons} ENVIRONMENT ${wine_env}
  FIXTURES_REQUIRED ${wine_fixture} TIMEOUT 1800 LABELS release signing)
# A table of release settings and surroundings, in a build of its own.
clock_report_add_suite(packages-release MODULES test_release_settings.ReleaseSettings
  SKIP_REASONS ${release_skip_reasons} ENVIRONMENT ${wine_env} TIMEOUT 1800
  LABELS release signing)

# The packages that add the repositories, made from a configure's settings
# without a release.
clock_report_add_suite(packages-setup MODULES test_release_settings.SetupPackages
  SKIP_REASONS ${signing_skip_reason} LABELS tree signing)

# The verifier's verdicts on a repository's packages, judged against the
# release whatever the repository made again holds.
clock_report_add_suite(verifier-repository MODULES test_verifier_repository
  SKIP_REASONS ${signing_skip_reason} LABELS tree signing)

# The settings that configure refuses, each a fresh configure of its own.
clock_report_add_suite(packages-release-refused MODULES test_release_settings.RefusedSettings
  SKIP_REASONS ${signing_skip_reason} LABELS tree signing)

# The signed release's apt and dnf repositories, tried with the real
# clients: apt in Debian roots of its own, which mmdebstrap makes from this
# machine's package sources, and dnf in install roots; both install
# packages, which only root may.
find_program(CLOCK_REPORT_MMDEBSTRAP mmdebstrap)
find_program(CLOCK_REPORT_DNF dnf)
# The README's dnf lines run as a user on this machine: curl fetches the key.
find_program(CLOCK_REPORT_CURL curl)
execute_process(COMMAND id -u OUTPUT_VARIABLE user_id OUTPUT_STRIP_TRAILING_WHITESPACE)
set(as_root FALSE)
if(user_id STREQUAL "0")
  set(as_root TRUE)
endif()
clock_report_skip_reason(apt_client_skip_reason "mmdebstrap or root's rights not found"
  "mmdebstrap (package mmdebstrap), and the tests run as root"
  "the test of the apt repository with apt" CLOCK_REPORT_MMDEBSTRAP as_root)
clock_report_skip_reason(dnf_client_skip_reason "dnf, curl or root's rights not found"
  "dnf (package dnf), curl (package curl), and the tests run as root"
  "the test of the dnf repository with dnf" CLOCK_REPORT_DNF CLOCK_REPORT_CURL as_root)
if(NOT CPACK_RPM_PACKAGE_ARCHITECTURE OR CLOCK_REPORT_RPM_SKIP_REASON)
  set(dnf_client_skip_reason "rpmbuild or an RPM architecture not found")
endif()
# The verifier makes a Debian root as the apt tests do, and says with
# diffoscope how a file differs.
clock_report_skip_reason(verifier_skip_reason "mmdebstrap, diffoscope or root's rights not found"
  "mmdebstrap (package mmdebstrap), diffoscope (package diffoscope-minimal), and the tests run\
 as root" "the verifier's rebuild of a signed release" CLOCK_REPORT_MMDEBSTRAP
  CLOCK_REPORT_DIFFOSCOPE as_root)
# Verifiers' verdicts, made here with in-toto's tools, and counted by apt's
# in-toto transport in Debian roots as above, which take it from this
# machine's package sources.
find_program(CLOCK_REPORT_IN_TOTO_RUN in-toto-run)
find_program(CLOCK_REPORT_IN_TOTO_SIGN in-toto-sign)
find_file(CLOCK_REPORT_IN_TOTO_METHOD intoto PATHS /usr/lib/apt/methods NO_DEFAULT_PATH)
clock_report_skip_reason(verdicts_skip_reason "in-toto or apt-transport-in-toto not found"
  "in-toto-run and in-toto-sign (package in-toto), apt's intoto method (package \
apt-transport-in-toto)" "the test of apt counting verifiers' verdicts"
  CLOCK_REPORT_IN_TOTO_RUN CLOCK_REPORT_IN_TOTO_SIGN CLOCK_REPORT_IN_TOTO_METHOD)
if(apt_client_skip_reason)
  set(verdicts_skip_reason "${apt_client_skip_reason}")
endif()
list(APPEND CLOCK_REPORT_TEST_SETTINGS_LIST "APT_CLIENT_SKIP_REASON=${apt_client_skip_reason}"
  "DNF_CLIENT_SKIP_REASON=${dnf_client_skip_reason}" "VERDICTS_SKIP_REASON=${verdicts_skip_reason}"
  "VERIFIER_SKIP_REASON=${verifier_skip_reason}")
# A signed release of every architecture, made again by its own verifier in
# a new Debian root; and one of a source date that the user sets.
clock_report_add_suite(packages-reproducible MODULES test_reproducible
  SKIP_REASONS ${release_skip_reasons} TIMEOUT 5400 FIXTURES_SETUP release LABELS release signing)
# The SBOMs of the signed release that it makes, which it keeps.
clock_report_add_suite(packages-sbom MODULES test_sbom
  SKIP_REASONS ${release_skip_reasons} ${sbom_skip_reason} FIXTURES_REQUIRED release
  LABELS release signing)
clock_report_add_suite(packages-repositories MODULES test_repositories test_kept_folder test_clients
  SKIP_REASONS ${release_skip_reasons} TIMEOUT 3600 LABELS release signing)
