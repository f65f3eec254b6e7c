# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# Signed releases, where the user gives a key or a certificate of their own;
# neither is ever in the tree. Without them nothing is signed and nothing
# asks for a passphrase. Signing comes after the reproducible build: see
# README.md for how to compare a signed artefact with a rebuild.
set(CLOCK_REPORT_SIGNING_KEY "" CACHE STRING
  "The OpenPGP keys of the user's keyring that sign the release, a list (A;B while the keys\
 change): each signs SHA256SUMS (as SHA256SUMS.asc) and the repositories' indexes, the first\
 each .rpm")
set(CLOCK_REPORT_RETIRED_KEYS "" CACHE STRING
  "OpenPGP keys of the user's keyring that signed earlier releases and sign no more, a list:\
 the kept repository's .rpm packages may carry their signatures")
set(CLOCK_REPORT_WINDOWS_CERTIFICATE "" CACHE FILEPATH
  "A PKCS#12 file that signs the Windows programs and installers (its password, if any, in\
 the environment variable CLOCK_REPORT_WINDOWS_CERTIFICATE_PASSWORD)")
option(CLOCK_REPORT_UNSIGNED_WINDOWS
  "Release the Windows programs and installers without a code signature, as a file beside\
 them says (no certificate)" OFF)
set(CLOCK_REPORT_TIMESTAMP_URL "" CACHE STRING
  "An RFC 3161 time-stamping service that stamps every Authenticode signature, so that it\
 outlives the certificate")
set(CLOCK_REPORT_TIMESTAMP_TIMEOUT 60 CACHE STRING
  "Seconds that a signature waits for the time-stamping service before it fails")
if(NOT CLOCK_REPORT_TIMESTAMP_TIMEOUT MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "CLOCK_REPORT_TIMESTAMP_TIMEOUT is not a number of seconds: "
    "\"${CLOCK_REPORT_TIMESTAMP_TIMEOUT}\"")
endif()

# The tools that sign, found once: a release uses them where a key or a
# certificate is given, the tests of a signed release always. A signed
# release holds the signed apt and dnf repositories of its packages, which
# apt-ftparchive and createrepo_c index, and whose kept folder gpgv, dpkg-deb
# and rpm verify.
find_program(CLOCK_REPORT_GPG gpg)
find_program(CLOCK_REPORT_GPGV gpgv)
find_program(CLOCK_REPORT_DPKG_DEB dpkg-deb)
find_program(CLOCK_REPORT_RPM rpm)
find_program(CLOCK_REPORT_RPMSIGN rpmsign)
find_program(CLOCK_REPORT_OSSLSIGNCODE osslsigncode)
find_program(CLOCK_REPORT_APT_FTPARCHIVE apt-ftparchive)
find_program(CLOCK_REPORT_CREATEREPO createrepo_c)

# The repositories that users take the releases from: where the maintainer
# publishes them, which the files that add them to apt and dnf name, and the
# repository folder of the release before, whose packages this one keeps.
set(CLOCK_REPORT_REPOSITORY_URL "" CACHE STRING
  "The URL, ending in /, at which the release's repository/ folder is published (empty: the\
 home page's repository/)")
if(CLOCK_REPORT_REPOSITORY_URL STREQUAL "")
  set(CLOCK_REPORT_REPOSITORY_URL "${CLOCK_REPORT_HOMEPAGE}repository/")
endif()
set(CLOCK_REPORT_REPOSITORY "" CACHE PATH
  "The repository/ folder of the release published before this one: its packages stay in\
 this release's repositories")
if(NOT CLOCK_REPORT_REPOSITORY_URL MATCHES "^(https?|file):[^\" \t\r\n;]*/$")
  message(FATAL_ERROR "CLOCK_REPORT_REPOSITORY_URL is not an http:, https: or file: URL ending "
    "in /: \"${CLOCK_REPORT_REPOSITORY_URL}\"")
endif()
# How long a signed index holds: apt refuses one whose Valid-Until has
# passed, so that an old index served again keeps no one from an update for
# longer than this. The release and resign-repository sign it anew.
set(CLOCK_REPORT_REPOSITORY_VALID_DAYS 30 CACHE STRING
  "Days for which the apt repository's signed index is valid (its Valid-Until): sign it anew\
 within them (target resign-repository)")
if(NOT CLOCK_REPORT_REPOSITORY_VALID_DAYS MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "CLOCK_REPORT_REPOSITORY_VALID_DAYS is not a whole number of days from 1: "
    "\"${CLOCK_REPORT_REPOSITORY_VALID_DAYS}\"")
endif()
# The verifiers whom the release's layout trusts (repository/clock-report.layout,
# docs/packaging.md, "Verifiers' verdicts"): a user's apt takes a package
# once that many of them vouch for its bytes. in-toto's own tool signs it.
set(CLOCK_REPORT_VERIFIERS "" CACHE STRING
  "The OpenPGP keys of the verifiers whose signed verdicts a user's apt may count, full\
 fingerprints of public keys in the user's keyring, a list: the release publishes a layout,\
 signed with its key, that trusts them")
set(CLOCK_REPORT_VERIFIERS_NEEDED 2 CACHE STRING
  "How many of CLOCK_REPORT_VERIFIERS must vouch for a package's bytes")
if(CLOCK_REPORT_VERIFIERS)
  list(LENGTH CLOCK_REPORT_VERIFIERS count)
  if(NOT CLOCK_REPORT_VERIFIERS_NEEDED MATCHES "^[1-9][0-9]*$"
      OR CLOCK_REPORT_VERIFIERS_NEEDED GREATER count)
    message(FATAL_ERROR "CLOCK_REPORT_VERIFIERS_NEEDED is not a whole number from 1 to the "
      "${count} verifiers named: \"${CLOCK_REPORT_VERIFIERS_NEEDED}\"")
  endif()
  find_program(CLOCK_REPORT_IN_TOTO_SIGN in-toto-sign)
  if(NOT CLOCK_REPORT_IN_TOTO_SIGN OR NOT CLOCK_REPORT_SIGNING_KEY)
    message(FATAL_ERROR "CLOCK_REPORT_VERIFIERS needs CLOCK_REPORT_SIGNING_KEY, whose key signs "
      "the layout, and in-toto-sign (package in-toto)")
  endif()
endif()
if(CLOCK_REPORT_REPOSITORY AND NOT IS_DIRECTORY "${CLOCK_REPORT_REPOSITORY}/deb/pool")
  message(FATAL_ERROR "CLOCK_REPORT_REPOSITORY is not the repository/ folder of a release: "
    "it has no deb/pool/: ${CLOCK_REPORT_REPOSITORY}")
endif()

# clock_report_one_key(<setting> <key> <gpg's listing> <record> <keys>)
# stops configure unless <key> is the full fingerprint of exactly one key
# that gpg's listing (--list-keys, --list-secret-keys) shows as a <record>
# (pub, sec); sets <keys> to gpg's colon listing of it. A user ID or a
# short ID can name a second key, imported later, that would then sign or
# be trusted in its place.
function(clock_report_one_key setting key listing record keys_out)
  string(TOUPPER "${key}" fingerprint)
  string(LENGTH "${fingerprint}" digits)
  if(NOT fingerprint MATCHES "^[0-9A-F]+$" OR NOT (digits EQUAL 40 OR digits EQUAL 64))
    message(FATAL_ERROR "${setting}: \"${key}\" is not a key's full fingerprint (40 "
      "hexadecimal digits, as gpg --list-keys shows it): a user ID or a short ID can name "
      "more than one key")
  endif()
  execute_process(
    COMMAND ${CLOCK_REPORT_GPG} --batch --with-colons ${listing} -- ${fingerprint}
    OUTPUT_VARIABLE keys ERROR_VARIABLE error RESULT_VARIABLE failed)
  string(REGEX MATCHALL "(^|\n)${record}:" primaries "${keys}")
  list(LENGTH primaries count)
  string(REPEAT "[^:\n]*:" 8 before_fingerprint)
  string(REGEX MATCH "(^|\n)${record}:[^\n]*\nfpr:${before_fingerprint}([0-9A-F]+):" _
    "${keys}")
  if(failed OR NOT count EQUAL 1 OR NOT CMAKE_MATCH_2 STREQUAL fingerprint)
    if(failed)
      set(found "none. ${error}")
    elseif(NOT count EQUAL 1)
      set(found "${count}")
    else()
      set(found "a key whose own fingerprint is ${CMAKE_MATCH_2}: give that one")
    endif()
    message(FATAL_ERROR "${setting}: gpg's keys of the fingerprint ${key} (${listing}): "
      "${found}")
  endif()
  set(${keys_out} "${keys}" PARENT_SCOPE)
endfunction()

# The key signs the packages target's output: that of the build machine's
# own build, which holds every other build's packages.
if(CLOCK_REPORT_SIGNING_KEY AND NOT CMAKE_CROSSCOMPILING)
  if(NOT CLOCK_REPORT_GPG)
    message(FATAL_ERROR "CLOCK_REPORT_SIGNING_KEY is set, but gpg (package gnupg) cannot be found")
  endif()
  if(NOT CLOCK_REPORT_GPGV)
    message(FATAL_ERROR "CLOCK_REPORT_SIGNING_KEY is set, but gpgv (package gpgv), which "
      "verifies the kept repository, cannot be found")
  endif()
  if(NOT CLOCK_REPORT_APT_FTPARCHIVE OR NOT CLOCK_REPORT_DPKG_DEB)
    message(FATAL_ERROR "CLOCK_REPORT_SIGNING_KEY is set, but apt-ftparchive (package apt-utils) "
      "or dpkg-deb, which make the signed release's apt repository, cannot be found")
  endif()
  # Users fetch the key and the indexes from the repository's URL: over
  # anything but HTTPS, whoever is on the way hands them another key, or an
  # old index. Only a folder and this machine, as the tests use, are as safe.
  if(NOT CLOCK_REPORT_REPOSITORY_URL MATCHES
      "^(https://|file:|http://(127\\.0\\.0\\.1|\\[::1\\]|localhost)(:[0-9]+)?/)")
    message(FATAL_ERROR "CLOCK_REPORT_REPOSITORY_URL of a signed release must be an https: URL "
      "(or file:, or http: on this machine): \"${CLOCK_REPORT_REPOSITORY_URL}\"")
  endif()
  if(CLOCK_REPORT_RPMBUILD)
    if(NOT CLOCK_REPORT_RPMSIGN OR NOT CLOCK_REPORT_RPM)
      message(FATAL_ERROR
        "CLOCK_REPORT_SIGNING_KEY is set, but rpmsign or rpm (package rpm) cannot be found")
    endif()
    if(NOT CLOCK_REPORT_CREATEREPO)
      message(FATAL_ERROR "CLOCK_REPORT_SIGNING_KEY is set, but createrepo_c (package "
        "createrepo-c), which makes the signed release's dnf repository, cannot be found")
    endif()
  endif()
  # A key that expires stops every user's updates: say so early. A key
  # signs with its newest usable signing subkey where it has one, so the
  # earliest expiry among the key and those subkeys is when signing stops.
  # Of each "sec" or "ssb" record, field 2 is its validity (e: expired, r:
  # revoked), field 7 when it expires, and field 12 its capabilities (those
  # of the whole key in capitals on "sec").
  string(TIMESTAMP now "%s" UTC)
  math(EXPR soon "${now} + 90 * 86400")
  foreach(key IN LISTS CLOCK_REPORT_SIGNING_KEY)
    if(CLOCK_REPORT_REBUILD_OF)
      # A rebuild signs nothing: it needs the public key alone, to check
      # each published signature that it takes.
      clock_report_one_key(CLOCK_REPORT_SIGNING_KEY "${key}" --list-keys pub _)
      continue()
    endif()
    clock_report_one_key(CLOCK_REPORT_SIGNING_KEY "${key}" --list-secret-keys sec keys)
    string(REPLACE ";" "," keys "${keys}")
    string(REPLACE "\n" ";" lines "${keys}")
    set(can_sign FALSE)
    set(earliest "")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "^(sec|ssb):")
        continue()
      endif()
      string(REPLACE ":" ";" fields "${line}")
      list(GET fields 1 validity)
      list(GET fields 6 expires)
      list(GET fields 11 capabilities)
      if(line MATCHES "^sec:")
        if(capabilities MATCHES "S")
          set(can_sign TRUE)
        endif()
      elseif(NOT capabilities MATCHES "s" OR validity MATCHES "[erdin]")
        continue()
      endif()
      if(expires AND (NOT earliest OR expires LESS earliest))
        set(earliest ${expires})
      endif()
    endforeach()
    if(NOT can_sign)
      message(FATAL_ERROR "CLOCK_REPORT_SIGNING_KEY: gpg's secret key ${key} cannot sign "
        "(expired, revoked or without a signing key)")
    endif()
    if(earliest AND earliest LESS soon)
      execute_process(
        COMMAND ${CLOCK_REPORT_PYTHON} -c
          "import sys, time; print(time.strftime('%Y-%m-%d', time.gmtime(int(sys.argv[1]))))"
          ${earliest}
        OUTPUT_VARIABLE day OUTPUT_STRIP_TRAILING_WHITESPACE)
      message(WARNING "The signing key ${key} expires on ${day}: then apt and dnf refuse every "
        "index it signed, and users take no update. Extend it (gpg --quick-set-expire <its "
        "fingerprint> 2y, and its signing subkeys: gpg --quick-set-expire <its fingerprint> 2y "
        "'*') and release, or change keys (docs/packaging.md, \"A key's life\").")
    endif()
  endforeach()
  foreach(key IN LISTS CLOCK_REPORT_RETIRED_KEYS)
    clock_report_one_key(CLOCK_REPORT_RETIRED_KEYS "${key}" --list-keys pub _)
  endforeach()
  foreach(key IN LISTS CLOCK_REPORT_VERIFIERS)
    clock_report_one_key(CLOCK_REPORT_VERIFIERS "${key}" --list-keys pub _)
  endforeach()
  message(STATUS "The release is signed with the OpenPGP key ${CLOCK_REPORT_SIGNING_KEY}")
endif()

if(CLOCK_REPORT_WINDOWS_CERTIFICATE)
  if(NOT EXISTS "${CLOCK_REPORT_WINDOWS_CERTIFICATE}")
    message(FATAL_ERROR
      "CLOCK_REPORT_WINDOWS_CERTIFICATE: no such file: ${CLOCK_REPORT_WINDOWS_CERTIFICATE}")
  endif()
  if(NOT CLOCK_REPORT_OSSLSIGNCODE)
    message(FATAL_ERROR "CLOCK_REPORT_WINDOWS_CERTIFICATE is set, but osslsigncode cannot be found")
  endif()
  if(CLOCK_REPORT_UNSIGNED_WINDOWS)
    message(FATAL_ERROR "CLOCK_REPORT_UNSIGNED_WINDOWS is ON, yet CLOCK_REPORT_WINDOWS_CERTIFICATE "
      "names a certificate that signs them")
  endif()
elseif(CLOCK_REPORT_TIMESTAMP_URL AND NOT CLOCK_REPORT_REBUILD_OF)
  message(FATAL_ERROR "CLOCK_REPORT_TIMESTAMP_URL is set, but there is no signature to stamp: "
    "set CLOCK_REPORT_WINDOWS_CERTIFICATE too")
endif()

# The Windows program is signed as it is installed, after it has been
# stripped, so that the zip holds the signed program (and the installer,
# made from the zip, the same).
if(WIN32 AND CLOCK_REPORT_REBUILD_OF)
  # A rebuild of a published release takes the signature of the program in
  # the published zip (<zip's name>.exe.sig of the release's signatures),
  # once it has checked that it signs the rebuilt bytes.
  set(published "${CLOCK_REPORT_REBUILD_OF}/${CPACK_PACKAGE_FILE_NAME}.exe.sig")
  install(CODE "
    set(program \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/clock-report.exe\")
    execute_process(COMMAND \"${CLOCK_REPORT_PYTHON}\"
        \"${CMAKE_CURRENT_LIST_DIR}/scripts/release/signatures.py\" authenticode
        \"${published}\"
        \"\${program}\" \"\${program}.signed\"
      OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"\${output}\")
    elseif(output)
      message(WARNING \"\${output}\")
    endif()
    file(RENAME \"\${program}.signed\" \"\${program}\")")
elseif(WIN32 AND CLOCK_REPORT_WINDOWS_CERTIFICATE)
  install(CODE "
    set(program \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/clock-report.exe\")
    execute_process(COMMAND sh \"${CMAKE_CURRENT_LIST_DIR}/scripts/release/authenticode-sign.sh\"
        \"${CLOCK_REPORT_OSSLSIGNCODE}\" \"${CLOCK_REPORT_WINDOWS_CERTIFICATE}\"
        \"${CLOCK_REPORT_HOMEPAGE}\" \"${CLOCK_REPORT_TIMESTAMP_TIMEOUT}\"
        \"\${program}\" \"\${program}.signed\" \"${CLOCK_REPORT_TIMESTAMP_URL}\"
      OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
    if(failed)
      file(REMOVE \"\${program}.signed\")
      message(FATAL_ERROR \"cannot sign clock-report.exe with the certificate \"
        \"${CLOCK_REPORT_WINDOWS_CERTIFICATE}: \${output}\")
    endif()
    file(RENAME \"\${program}.signed\" \"\${program}\")")
endif()
