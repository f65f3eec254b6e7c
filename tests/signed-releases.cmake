# A signed release: a build of the whole project from a clone, with a throwaway key and certificate.

if(UNIX AND NOT CLOCK_REPORT_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
  # gpg, rpmsign and osslsigncode are found where the release finds them
  # (cmake/signing.cmake); these only the tests need.
  find_program(CLOCK_REPORT_GPGV gpgv)
  find_program(CLOCK_REPORT_GPGCONF gpgconf)
  find_program(CLOCK_REPORT_OPENSSL openssl)
  set(signing_tools CLOCK_REPORT_GPG CLOCK_REPORT_GPGV CLOCK_REPORT_GPGCONF CLOCK_REPORT_OPENSSL)
  if(CPACK_RPM_PACKAGE_ARCHITECTURE)
    list(APPEND signing_tools CLOCK_REPORT_RPMBUILD CLOCK_REPORT_RPMSIGN CLOCK_REPORT_RPMLINT)
  endif()
  set(signing_env "")
  if(TEST wine-prefix)
    list(APPEND signing_tools CLOCK_REPORT_OSSLSIGNCODE)
    set(signing_env ${wine_env} "CLOCK_REPORT_WINE=${CLOCK_REPORT_WINE}")
    # The installers' signatures are compared with a rebuild of their own.
    list(APPEND signing_env "CLOCK_REPORT_WIXL=${CLOCK_REPORT_WIXL}"
      "CLOCK_REPORT_MSIBUILD=${CLOCK_REPORT_MSIBUILD}" "CLOCK_REPORT_PYTHON=${CLOCK_REPORT_PYTHON}"
      "CLOCK_REPORT_PUBLISHER=${CLOCK_REPORT_PUBLISHER}")
  endif()
  clock_report_part(signing_missing "signing tools not found"
    "gpg, gpgv, openssl, rpmsign, rpmlint or osslsigncode (packages gnupg, gpgv, openssl, rpm, rpmlint, osslsigncode)"
    "the test of a signed release" ${signing_tools})
  set(release_missing "${git_missing};${signing_missing};${CLOCK_REPORT_C_SOURCE_MISSING}")
  clock_report_add_suite(packages-signed "${release_missing}" test_signing.Signed)
  # A table of release settings and surroundings, in a build of its own.
  clock_report_add_suite(packages-release "${release_missing}" test_signing.ReleaseSettings)
  foreach(name packages-signed packages-release)
    if(TEST ${name})
      set_tests_properties(${name} PROPERTIES TIMEOUT 1800
        ENVIRONMENT "${CLOCK_REPORT_TEST_ENV};${signing_env};CLOCK_REPORT_BUILD_TYPE=${CMAKE_BUILD_TYPE}")
    endif()
  endforeach()
  if(TEST packages-signed AND TEST wine-prefix)
    set_tests_properties(packages-signed PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endif()
