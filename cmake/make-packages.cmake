# cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DOUTPUT_DIR=... -DCPACK=...
#       -DFALLBACK_SOURCE_DATE=... [-DSIGNING_KEY=... -DGPG=... -DRPMSIGN=...]
#       [-DMSI_MAKER=make-msi.cmake -DPUBLISHER=... -DHOMEPAGE=... -DWIXL=...
#        -DMSIBUILD=... -DPYTHON=... [-DCERTIFICATE=... -DOSSLSIGNCODE=...
#        -DTIMESTAMP_URL=...]]
#       -P make-packages.cmake
#
# Makes the packages of the build in BUILD_DIR and of the builds below it
# (the Windows and other Linux architectures' programs), puts them in
# OUTPUT_DIR, and lists them with their SHA-256 sums in SHA256SUMS there.
# With MSI_MAKER, each Windows zip gets its installer beside it, signed
# with CERTIFICATE where one is given.
# With SIGNING_KEY, each .rpm is signed with that OpenPGP key, and so is
# SHA256SUMS, in SHA256SUMS.asc; a release that cannot be signed whole is
# not left behind.
#
# The packages are reproducible: the same commit gives the same bytes
# wherever, whenever and by whoever they are built. Every time in them is
# the source date, SOURCE_DATE_EPOCH where it is set, else the time of the
# last commit, else FALLBACK_SOURCE_DATE; zip files, which hold local times,
# are made in UTC; and file modes do not depend on the umask.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(source_date "$ENV{SOURCE_DATE_EPOCH}")
  set(origin "SOURCE_DATE_EPOCH")
else()
  find_program(git git)
  set(source_date "")
  if(git)
    execute_process(COMMAND ${git} -C ${SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE source_date OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE failed ERROR_QUIET)
    if(failed)
      set(source_date "")
    endif()
  endif()
  set(origin "the last commit")
  if(NOT source_date MATCHES "^[0-9]+$")
    set(source_date ${FALLBACK_SOURCE_DATE})
    set(origin "the release, as the tree's history cannot be read")
  endif()
endif()
if(NOT source_date MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a count of seconds: ${source_date}")
endif()
message(STATUS "Source date: ${source_date}, from ${origin}")

# step(<what failed> <command>...) runs a step of the release; if it fails,
# it says so, and nothing of the release is kept.
function(step what)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output ERROR_VARIABLE output
    RESULT_VARIABLE failed)
  if(failed)
    file(REMOVE_RECURSE ${OUTPUT_DIR})
    message(FATAL_ERROR "${what}; no package is left in ${OUTPUT_DIR}:\n${output}")
  endif()
endfunction()

file(REMOVE_RECURSE ${OUTPUT_DIR})
file(MAKE_DIRECTORY ${OUTPUT_DIR})
file(GLOB configs ${BUILD_DIR}/CPackConfig.cmake ${BUILD_DIR}/*/CPackConfig.cmake)
set(staging ${OUTPUT_DIR}/.staging)
foreach(config IN LISTS configs)
  file(REMOVE_RECURSE ${staging})
  step("cpack --config ${config} failed"
    sh -c "umask 022 && exec \"$@\"" sh
      ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${source_date} TZ=UTC
      ${CPACK} --config ${config} -B ${staging})
  file(GLOB made LIST_DIRECTORIES false
    ${staging}/*.deb ${staging}/*.rpm ${staging}/*.tar.gz ${staging}/*.zip)
  foreach(package IN LISTS made)
    get_filename_component(name ${package} NAME)
    file(RENAME ${package} ${OUTPUT_DIR}/${name})
    message(STATUS "Made ${OUTPUT_DIR}/${name}")
  endforeach()
endforeach()
file(REMOVE_RECURSE ${staging})

if(MSI_MAKER)
  file(GLOB zips LIST_DIRECTORIES false ${OUTPUT_DIR}/clock-report-*-win32.zip
    ${OUTPUT_DIR}/clock-report-*-win64.zip)
  foreach(zip IN LISTS zips)
    string(REGEX REPLACE "\\.zip$" ".msi" msi ${zip})
    step("cannot make ${msi}"
      ${CMAKE_COMMAND} -DZIP=${zip} -DOUTPUT=${msi} -DPUBLISHER=${PUBLISHER}
        -DHOMEPAGE=${HOMEPAGE} -DWIXL=${WIXL} -DMSIBUILD=${MSIBUILD} -DPYTHON=${PYTHON}
        -DCERTIFICATE=${CERTIFICATE} -DOSSLSIGNCODE=${OSSLSIGNCODE}
        -DTIMESTAMP_URL=${TIMESTAMP_URL} -P ${MSI_MAKER})
    message(STATUS "Made ${msi}")
  endforeach()
endif()

if(SIGNING_KEY)
  # Debian's rpm names gpg2, which Debian does not ship: it is given gpg.
  file(GLOB rpms LIST_DIRECTORIES false ${OUTPUT_DIR}/*.rpm)
  foreach(rpm IN LISTS rpms)
    get_filename_component(name ${rpm} NAME)
    step("cannot sign ${name} with the key ${SIGNING_KEY}"
      ${RPMSIGN} --addsign --define "_gpg_name ${SIGNING_KEY}" --define "__gpg ${GPG}" ${rpm})
    message(STATUS "Signed ${rpm}")
  endforeach()
endif()

# In sha256sum's own format, so that `sha256sum -c SHA256SUMS` checks them.
file(GLOB packages LIST_DIRECTORIES false RELATIVE ${OUTPUT_DIR} ${OUTPUT_DIR}/*)
list(REMOVE_ITEM packages SHA256SUMS)
list(SORT packages)
set(sums "")
foreach(name IN LISTS packages)
  file(SHA256 ${OUTPUT_DIR}/${name} sum)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE ${OUTPUT_DIR}/SHA256SUMS "${sums}")

if(SIGNING_KEY)
  step("cannot sign SHA256SUMS with the key ${SIGNING_KEY}"
    ${GPG} --local-user ${SIGNING_KEY} --armor --detach-sign
    --output ${OUTPUT_DIR}/SHA256SUMS.asc ${OUTPUT_DIR}/SHA256SUMS)
  message(STATUS "Signed ${OUTPUT_DIR}/SHA256SUMS, in SHA256SUMS.asc")
endif()
