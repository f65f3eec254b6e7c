# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# cmake -DSETTINGS=<build>/release-settings.json [-DSOURCE_ONLY=ON] -P make-packages.cmake
#
# The settings are those that configure wrote for the build's release
# (cmake/release.cmake): its trees, version, tools, packager's strings and
# signing. With SOURCE_ONLY (the package_source target) it makes the source
# archive alone, in the build folder; else the whole release, in its
# packages/ folder.
#
# Run by whole-release.sh, which gives it the folder to make the
# release in (CLOCK_REPORT_RELEASE_DIR) and one for scratch files
# (CLOCK_REPORT_SCRATCH_DIR), and moves the release to OUTPUT_DIR once it
# is whole.
#
# Makes the packages of the builds that the build's configure lists in
# release-builds.txt (its own, the Windows programs', the other Linux
# architectures'), exactly those that each build lists in its
# release-packages.txt, the source archive clock-report-<version>.tar.gz
# (make-source-archive.py) and the C library's source where a program holds
# it, and lists them with their SHA-256 sums in SHA256SUMS. With an installer
# maker (make-msi.cmake), each Windows zip gets its installer beside it,
# signed with the Windows certificate where one is given. With a signing
# key, each .rpm is signed with that OpenPGP key, and so are the source
# archive, in clock-report-<version>.tar.gz.asc, and SHA256SUMS, in
# SHA256SUMS.asc, and the release holds the signed apt and dnf repositories
# of its packages in repository/ (make-repositories.py), which SHA256SUMS
# does not list: their indexes are signed on their own. Each artefact that
# holds a program has its SBOM beside it (sbom.py), and the release its
# provenance (provenance.py), listed in SHA256SUMS with the rest. A program
# that holds the C library is said to be due for a rebuild where the
# package sources offer a newer one (newer-c-library.py).
# A package that is promised and not made fails the release. Every path is
# read as it is: no file name is ever a pattern.
#
# The packages are reproducible: the same commit gives the same bytes
# wherever, whenever and by whoever they are built. Every time in them is
# the source date, SOURCE_DATE_EPOCH where it is set, else the time of the
# last commit, else the one that a tree from the source archive records,
# else the release's fallback date; zip files, which hold local times,
# are made in UTC; and file modes do not depend on the umask.
include(${CMAKE_CURRENT_LIST_DIR}/release-settings.cmake)
if(SOURCE_ONLY)
  set(OUTPUT_DIR "${CLOCK_REPORT_BUILD_DIR}")
else()
  set(OUTPUT_DIR "${CLOCK_REPORT_BUILD_DIR}/packages")
endif()

# The source date, and where it comes from (make-source-archive.py says).
set(make_source_archive ${CLOCK_REPORT_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/make-source-archive.py)
execute_process(
  COMMAND ${make_source_archive} --source-date
    "${CLOCK_REPORT_SOURCE_DIR}" ${CLOCK_REPORT_FALLBACK_SOURCE_DATE}
  OUTPUT_VARIABLE said OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE failed TIMEOUT 180)
if(failed)
  message(FATAL_ERROR "cannot find the source date of ${CLOCK_REPORT_SOURCE_DIR}")
endif()
string(REPLACE "\n" ";" said "${said}")
list(GET said 0 source_date)
list(GET said 1 origin)
if(NOT source_date MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a count of seconds: ${source_date}")
endif()
message(STATUS "Source date: ${source_date}, from ${origin}")

# With SOURCE_ONLY (the package_source target), the source archive alone,
# in OUTPUT_DIR.
set(source_archive clock-report-${CLOCK_REPORT_VERSION}.tar.gz)
list(APPEND make_source_archive
  "${CLOCK_REPORT_SOURCE_DIR}" clock-report-${CLOCK_REPORT_VERSION} ${source_date})
if(SOURCE_ONLY)
  execute_process(COMMAND ${make_source_archive} "${OUTPUT_DIR}/${source_archive}"
    RESULT_VARIABLE failed TIMEOUT 600)
  if(failed)
    message(FATAL_ERROR "cannot make ${OUTPUT_DIR}/${source_archive}")
  endif()
  message(STATUS "Made ${OUTPUT_DIR}/${source_archive}")
  return()
endif()

set(release "$ENV{CLOCK_REPORT_RELEASE_DIR}")
set(scratch "$ENV{CLOCK_REPORT_SCRATCH_DIR}")
if(NOT IS_DIRECTORY "${release}" OR NOT IS_DIRECTORY "${scratch}")
  message(FATAL_ERROR "make-packages: run it through whole-release.sh, which gives it "
    "CLOCK_REPORT_RELEASE_DIR and CLOCK_REPORT_SCRATCH_DIR")
endif()

# Each step of the release; one that fails, or has not ended within ten
# minutes (each signature in it has a bound of its own), stops the release,
# and whole-release.sh keeps nothing of it.
include(${CMAKE_CURRENT_LIST_DIR}/release-step.cmake)
set(RELEASE_STEP_LEFTOVERS "")
set(left "no package is left in ${OUTPUT_DIR}")

# Exactly the builds of this configure, each with the packages it promises.
file(STRINGS "${CLOCK_REPORT_BUILD_DIR}/release-builds.txt" builds)
set(promised)

# A program that holds the C library (a static one) goes out only with that
# library's complete source, of the version it was linked with, as its
# licence asks: the archives that the link's notices name, of the source tree
# that Debian builds and of Debian's own files and changes. They are made
# first: without that source there is no release.
set(c_sources)
foreach(build IN LISTS builds)
  if(NOT EXISTS "${build}/third-party.json")
    message(FATAL_ERROR "${build} has not been built: it has no third-party.json; ${left}")
  endif()
  # The C library that the program holds, from its link: its version ("-"
  # where it is not known) and the archives of its source.
  file(READ "${build}/third-party.json" components)
  string(JSON source TYPE "${components}" c_library_source)
  if(source STREQUAL "NULL")
    continue()
  endif()
  string(JSON version GET "${components}" c_library_source version)
  if(version STREQUAL "")
    set(version -)
  endif()
  set(names)
  string(JSON count LENGTH "${components}" c_library_source archives)
  set(index 0)
  while(index LESS count)
    string(JSON name GET "${components}" c_library_source archives ${index})
    list(APPEND names ${name})
    math(EXPR index "${index} + 1")
  endwhile()
  list(FIND c_sources "${version}" made)
  if(made EQUAL -1 AND NOT version STREQUAL "-")
    # A fix of the C library reaches this program's users only as a
    # rebuild: say at once where the package sources offer a newer one.
    execute_process(
      COMMAND ${CLOCK_REPORT_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/newer-c-library.py "${version}"
      OUTPUT_VARIABLE newer OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed TIMEOUT 300)
    if(failed)
      message(FATAL_ERROR "cannot ask the package sources for a newer libc6-dev; ${left}")
    endif()
    if(newer)
      set(said "${build}'s program holds the C library of libc6-dev ${version}, and the package "
        "sources offer libc6-dev ${newer}, which may mend flaws that this copy has: upgrade "
        "libc6-dev and release again with the next CLOCK_REPORT_PACKAGE_REVISION")
      if(CLOCK_REPORT_REQUIRE_NEWEST_C_LIBRARY)
        message(FATAL_ERROR ${said} " (CLOCK_REPORT_REQUIRE_NEWEST_C_LIBRARY is ON); ${left}")
      endif()
      message(WARNING ${said} " (CLOCK_REPORT_REQUIRE_NEWEST_C_LIBRARY=ON refuses such a "
        "release)")
    endif()
  endif()
  if(made EQUAL -1)
    list(APPEND c_sources "${version}")
    release_step("no release of ${build}'s program without its C library's source; ${left}"
      "${release}" 600
      ${CLOCK_REPORT_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/c-library-sources.py
      "${version}" "${release}")
    list(APPEND promised ${names})
    foreach(name IN LISTS names)
      message(STATUS "Made ${OUTPUT_DIR}/${name}")
    endforeach()
  endif()
endforeach()

set(staging "${scratch}/staging")
foreach(build IN LISTS builds)
  if(NOT EXISTS "${build}/release-packages.txt")
    message(FATAL_ERROR "${build} has not been configured: it lists no packages")
  endif()
  file(STRINGS "${build}/release-packages.txt" names)
  file(REMOVE_RECURSE "${staging}")
  release_step("cpack --config ${build}/CPackConfig.cmake failed; ${left}" "${release}" 600
    sh -c "umask 022 && exec \"$@\"" sh
      ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${source_date} TZ=UTC
      ${CLOCK_REPORT_CPACK} --config "${build}/CPackConfig.cmake" -B "${staging}")
  foreach(name IN LISTS names)
    if(NOT EXISTS "${staging}/${name}")
      message(FATAL_ERROR "cpack --config ${build}/CPackConfig.cmake made no ${name}; ${left}")
    endif()
    # Copied, not renamed: the scratch folder is in TMPDIR, which may be
    # another file system than the build folder's (a tmpfs /tmp).
    file(COPY_FILE "${staging}/${name}" "${release}/${name}")
    list(APPEND promised ${name})
    message(STATUS "Made ${OUTPUT_DIR}/${name}")
  endforeach()
endforeach()
file(REMOVE_RECURSE "${staging}")

# The release's own source: the tree's files, from which the release
# rebuilds byte for byte without git.
release_step("cannot make the source archive ${source_archive}; ${left}" "${release}" 600
  ${make_source_archive} "${release}/${source_archive}")
list(APPEND promised ${source_archive})
message(STATUS "Made ${OUTPUT_DIR}/${source_archive}")

if(CLOCK_REPORT_MSI_MAKER)
  set(zips ${promised})
  list(FILTER zips INCLUDE REGEX "^clock-report-.*-win(32|64)\\.zip$")
  foreach(zip IN LISTS zips)
    string(REGEX REPLACE "\\.zip$" ".msi" msi "${zip}")
    release_step("cannot make ${msi}; ${left}" "${release}" 600
      ${CMAKE_COMMAND} "-DSETTINGS=${SETTINGS}"
        "-DZIP=${release}/${zip}" "-DOUTPUT=${release}/${msi}"
        -P ${CLOCK_REPORT_MSI_MAKER})
    list(APPEND promised ${msi})
    message(STATUS "Made ${OUTPUT_DIR}/${msi}")
  endforeach()
endif()

# A release signed with a key has the packages that add its repositories to
# apt and dnf, with its public keys: what a user installs first, listed in
# SHA256SUMS as the rest are, and signed below as the other .rpm packages.
if(CLOCK_REPORT_SIGNING_KEY)
  set(setup_made "${scratch}/setup-packages.txt")
  release_step("cannot make the packages that add the repositories; ${left}" "${release}" 600
    ${CLOCK_REPORT_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/setup_packages.py "${SETTINGS}"
      "${release}" ${source_date} "${setup_made}")
  file(STRINGS "${setup_made}" names)
  foreach(name IN LISTS names)
    list(APPEND promised ${name})
    message(STATUS "Made ${OUTPUT_DIR}/${name}")
  endforeach()
endif()

# A release whose Windows programs go out without a code signature says so
# beside them, in a file that SHA256SUMS lists and so the key signs.
set(windows ${promised})
list(FILTER windows INCLUDE REGEX "^clock-report-.*-win(32|64)\\.(zip|msi)$")
if(CLOCK_REPORT_UNSIGNED_WINDOWS AND windows)
  set(note clock-report-${CLOCK_REPORT_VERSION}-windows-unsigned.txt)
  list(JOIN windows "\n  " listed)
  file(WRITE "${release}/${note}"
    "The Windows programs of clock-report ${CLOCK_REPORT_VERSION} carry no code signature, "
    "nor do their installers:\n\n  ${listed}\n\nWindows shows their publisher as unknown: "
    "check each against SHA256SUMS instead.\n")
  list(APPEND promised ${note})
  message(STATUS "Made ${OUTPUT_DIR}/${note}: the Windows programs are not signed")
endif()

# Every key signs what a signature lies beside; the first, which users
# have longest, signs each .rpm, which holds one signature.
set(keys ${CLOCK_REPORT_SIGNING_KEY})
list(JOIN keys ", " key)
set(local_users)
foreach(each IN LISTS keys)
  list(APPEND local_users --local-user ${each})
endforeach()
set(rebuilt "${CLOCK_REPORT_REBUILD_OF}")
set(paste ${CLOCK_REPORT_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/signatures.py)
# detach_sign(<name>) writes <name>.asc, the keys' signature of the file: a
# rebuild of a published release (CLOCK_REPORT_REBUILD_OF) takes it from the
# release's own file instead, once it has checked that it signs the rebuilt
# bytes, as it takes each of its signatures.
function(detach_sign name)
  if(rebuilt)
    release_step("no rebuild of ${name}.asc with the published signature; ${left}" "${release}"
      600 ${paste} detached "${rebuilt}/${name}.asc" "${release}/${name}" "${release}/${name}.asc"
      ${keys})
  else()
    release_step("cannot sign ${name} with the key ${key}; ${left}" "${release}" 600
      ${CLOCK_REPORT_GPG} ${local_users} --armor --detach-sign
      --output "${release}/${name}.asc" "${release}/${name}")
  endif()
  message(STATUS "Signed ${OUTPUT_DIR}/${name}, in ${name}.asc")
endfunction()
if(key)
  list(GET keys 0 rpm_key)
  # Debian's rpm names gpg2, which Debian does not ship: it is given gpg.
  # rpmsign warns where GPG_TTY is unset and its standard input is no
  # terminal, as in a build: gpg asks for no passphrase on one then.
  set(rpms ${promised})
  list(FILTER rpms INCLUDE REGEX "\\.rpm$")
  foreach(name IN LISTS rpms)
    if(rebuilt)
      release_step("no rebuild of ${name} with the published signature; ${left}" "${release}"
        600 ${paste} rpm "${rebuilt}/${name}" "${release}/${name}" "${release}/${name}" ${keys})
      message(STATUS "Signed ${OUTPUT_DIR}/${name} with the published signature")
      continue()
    endif()
    release_step("cannot sign ${name} with the key ${key}; ${left}" "${release}" 600
      ${CMAKE_COMMAND} -E env "GPG_TTY=$ENV{GPG_TTY}"
      ${CLOCK_REPORT_RPMSIGN} --addsign --define "_gpg_name ${rpm_key}"
      --define "__gpg ${CLOCK_REPORT_GPG}"
      "${release}/${name}")
    message(STATUS "Signed ${OUTPUT_DIR}/${name}")
  endforeach()
  # The source archive has a signature of its own, beside it, as a
  # distribution's watch file checks an upstream archive.
  detach_sign(${source_archive})
endif()

# Beside each artefact that holds a program, once it is signed, its SBOM.
set(sboms_made "${scratch}/sboms.txt")
release_step("cannot make the SBOMs; ${left}" "${release}" 600
  sh -c "exec \"$@\" > \"${sboms_made}\"" sh
    ${CLOCK_REPORT_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/sbom.py "${SETTINGS}" "${release}"
    ${source_date})
file(STRINGS "${sboms_made}" sboms)
foreach(name IN LISTS sboms)
  list(APPEND promised ${name})
  message(STATUS "Made ${OUTPUT_DIR}/${name}")
endforeach()

# With the key, the signed apt and dnf repositories of the packages, and of
# those of the repository published before, in repository/.
if(key AND rebuilt)
  message(STATUS "A rebuild makes no repository/: it is checked on its own")
elseif(key)
  release_step("cannot make the repositories; ${left}" "${release}" 600
    ${CLOCK_REPORT_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/make-repositories.py "${SETTINGS}"
      "${release}" ${source_date})
  message(STATUS "Made ${OUTPUT_DIR}/repository, signed with the key ${key}")
endif()

# The release's provenance: how it was made, with every artefact so far
# and its SHA-256.
set(provenance clock-report-${CLOCK_REPORT_VERSION}.intoto.jsonl)
release_step("cannot make the provenance ${provenance}; ${left}" "${release}" 600
  ${CLOCK_REPORT_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/provenance.py "${SETTINGS}" "${release}"
    ${provenance} ${promised})
list(APPEND promised ${provenance})
message(STATUS "Made ${OUTPUT_DIR}/${provenance}")

# In sha256sum's own format, so that `sha256sum -c SHA256SUMS` checks them:
# every package promised, and nothing else.
list(SORT promised)
if(NOT promised)
  message(FATAL_ERROR "this configure promises no package; no release is made")
endif()
set(sums "")
foreach(name IN LISTS promised)
  if(NOT EXISTS "${release}/${name}")
    message(FATAL_ERROR "${name} is missing; ${left}")
  endif()
  file(SHA256 "${release}/${name}" sum)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE "${release}/SHA256SUMS" "${sums}")

if(key)
  detach_sign(SHA256SUMS)
endif()
