# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

# cmake -DSETTINGS=<build>/release-settings.json -DZIP=clock-report-<version>-win32.zip
#       -DOUTPUT=<file.msi> [-DVERSION=<version>] -P make-msi.cmake
#
# Makes the Windows installer of a Windows zip (win32 or win64): the same
# clock-report.exe, README.md, LICENSE and THIRD-PARTY-NOTICES, installed
# per machine in %ProgramFiles%\clock-report, that folder on the system PATH.
# The version is the zip's unless VERSION is given. Everything in it comes
# from the zip and the settings of the build's release (the publisher, the
# home page, the tools): the same zip gives the same bytes, and every time
# in it is the program's own time stamp, which is the source date. With a
# Windows certificate in the settings, the installer is signed
# (Authenticode), time-stamped where a time-stamping service is given; its
# password is read as authenticode-sign.sh says.
cmake_minimum_required(VERSION 3.21)
include(${CMAKE_CURRENT_LIST_DIR}/release-settings.cmake)
set(source_tree ${CMAKE_CURRENT_LIST_DIR}/../../..)

foreach(tool CLOCK_REPORT_WIXL:wixl CLOCK_REPORT_MSIBUILD:msibuild CLOCK_REPORT_FAKETIME:faketime
    CLOCK_REPORT_PYTHON:python3)
  string(REPLACE ":" ";" tool ${tool})
  list(GET tool 0 variable)
  list(GET tool 1 name)
  if(NOT ${variable})
    find_program(${variable} ${name})
  endif()
  if(NOT ${variable})
    message(FATAL_ERROR "make-msi: ${name} cannot be found")
  endif()
endforeach()
foreach(required ZIP OUTPUT CLOCK_REPORT_PUBLISHER CLOCK_REPORT_HOMEPAGE CLOCK_REPORT_DESCRIPTION)
  if(NOT ${required})
    message(FATAL_ERROR "make-msi: ${required} is not given")
  endif()
endforeach()

get_filename_component(name ${ZIP} NAME)
if(NOT name MATCHES "^clock-report-([0-9.]+)-(win32|win64)\\.zip$")
  message(FATAL_ERROR "make-msi: not a Windows zip of clock-report: ${ZIP}")
endif()
if(NOT VERSION)
  set(VERSION ${CMAKE_MATCH_1})
endif()
set(top clock-report-${CMAKE_MATCH_1}-${CMAKE_MATCH_2})
if(CMAKE_MATCH_2 STREQUAL "win64")
  set(arch x64)
  set(defines -D ProgramFilesFolder=ProgramFiles64Folder -D Win64=yes)
else()
  set(arch x86)
  set(defines -D ProgramFilesFolder=ProgramFilesFolder -D Win64=no)
endif()

get_filename_component(OUTPUT ${OUTPUT} ABSOLUTE)
set(work ${OUTPUT}.files)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
file(ARCHIVE_EXTRACT INPUT ${ZIP} DESTINATION ${work})
set(files ${work}/${top})
# The zip's files, each of which the installer installs.
set(installed clock-report.exe README.md LICENSE THIRD-PARTY-NOTICES)

# The program's PE header holds its link time, the source date.
file(READ ${files}/clock-report.exe pe_offset OFFSET 60 LIMIT 4 HEX)
string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1" pe_offset ${pe_offset})
math(EXPR stamp_offset "${pe_offset} + 8")
file(READ ${files}/clock-report.exe stamp OFFSET ${stamp_offset} LIMIT 4 HEX)
string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1" stamp ${stamp})
math(EXPR source_date "${stamp}")

# Every code is derived, never random. The upgrade code is clock-report's
# for good, the same for both architectures: never change it. The product
# code is one per version and architecture; the package code one per
# distinct installer, so it hashes everything that goes into one.
set(upgrade_code 71E73C45-C2C1-4C91-A3AB-780BD35BAE34)
string(UUID product_code NAMESPACE ${upgrade_code} NAME "product ${VERSION} ${arch}"
  TYPE SHA1 UPPER)
string(UUID program_component NAMESPACE ${upgrade_code} NAME "component Program ${arch}"
  TYPE SHA1 UPPER)
string(UUID documents_component NAMESPACE ${upgrade_code} NAME "component Documents ${arch}"
  TYPE SHA1 UPPER)
set(contents "${VERSION} ${arch} ${CLOCK_REPORT_PUBLISHER} ${CLOCK_REPORT_HOMEPAGE}")
string(APPEND contents " ${CLOCK_REPORT_DESCRIPTION}")
foreach(file IN LISTS installed)
  file(SHA256 ${files}/${file} sum)
  string(APPEND contents " ${sum}")
endforeach()
file(SHA256 ${source_tree}/packaging/windows/clock-report.wxs sum)
string(UUID package_code NAMESPACE ${upgrade_code} NAME "package ${contents} ${sum}"
  TYPE SHA1 UPPER)

include(${CMAKE_CURRENT_LIST_DIR}/release-step.cmake)
# A step that fails leaves neither the installer nor its scratch folder.
set(RELEASE_STEP_LEFTOVERS ${OUTPUT} ${work})

# The cabinet holds each file's time: the source date, in UTC.
list(TRANSFORM installed PREPEND ${files}/ OUTPUT_VARIABLE paths)
release_step("make-msi: setting the files' times failed" ${work} 300
  touch -d @${source_date} ${paths})
file(REMOVE ${OUTPUT})
# The packager's texts go into the source itself: wixl fails to convert a
# -D value with a letter outside ASCII. XML's own marks and wixl's "$" go in
# as variables of their own, which wixl puts in after it has read the XML.
set(texts Publisher "${CLOCK_REPORT_PUBLISHER}" Homepage "${CLOCK_REPORT_HOMEPAGE}")
file(READ ${source_tree}/packaging/windows/clock-report.wxs source)
while(texts)
  list(POP_FRONT texts variable text)
  string(REPLACE "$" "$(var.Dollar)" text "${text}")
  string(REPLACE "\"" "$(var.Quote)" text "${text}")
  string(REPLACE "&" "$(var.Ampersand)" text "${text}")
  string(REPLACE "<" "$(var.Less)" text "${text}")
  string(REPLACE "$(var.${variable})" "${text}" source "${source}")
endwhile()
file(WRITE ${work}/clock-report.wxs "${source}")
# wixl finds the files only by a path relative to where it runs.
# msitools writes the time it runs into the summary information (created,
# last saved): both run with the clock stopped at the source date.
set(ENV{SOURCE_DATE_EPOCH} ${source_date})
string(TIMESTAMP frozen "%Y-%m-%d %H:%M:%S" UTC)
set(at_source_date ${CMAKE_COMMAND} -E env TZ=UTC ${CLOCK_REPORT_FAKETIME} -f "${frozen}")
release_step("make-msi: wixl failed" ${work} 300 ${at_source_date}
  ${CLOCK_REPORT_WIXL} -a ${arch} -o ${OUTPUT}
  -D Version=${VERSION} -D UpgradeCode=${upgrade_code} -D ProductCode=${product_code}
  "-D" "Dollar=$" "-D" "Quote=\"" "-D" "Ampersand=&" "-D" "Less=<"
  "-D" "Description=${CLOCK_REPORT_DESCRIPTION}"
  -D ProgramComponent=${program_component} -D DocumentsComponent=${documents_component}
  ${defines} -D SourceDir=${top}
  ${work}/clock-report.wxs)

# The program is a versioned file, its version that of its version
# information (VS_FIXEDFILEINFO, after the signature 0xFEEF04BD), so that
# Windows Installer replaces it by version, not by date; a versioned file
# has no hash in MsiFileHash.
execute_process(COMMAND ${CLOCK_REPORT_PYTHON} -B -c "import struct, sys
data = open(sys.argv[1], 'rb').read()
at = data.index(struct.pack('<I', 0xFEEF04BD))
high, low = struct.unpack_from('<II', data, at + 8)
print(f'{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}')" ${files}/clock-report.exe
  OUTPUT_VARIABLE file_version OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed
  TIMEOUT 60)
if(failed OR NOT file_version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
  file(REMOVE_RECURSE ${RELEASE_STEP_LEFTOVERS})
  message(FATAL_ERROR "make-msi: clock-report.exe in ${ZIP} has no version information")
endif()

# What wixl cannot say. The folder joins the system PATH at its end on
# install and leaves it on removal. An older version, or the other
# architecture's install of this one, is replaced (VersionMaxInclusive,
# 0x200, with MigrateFeatures, 1): only one clock-report is installed at a
# time. A newer one is only detected (OnlyDetect, 2), which the launch
# condition turns into a refusal with a message.
file(WRITE ${work}/Environment.idt
  "Environment\tName\tValue\tComponent_\n"
  "s72\tl255\tL255\ts72\n"
  "Environment\tEnvironment\n"
  "PathEntry\t=-*PATH\t[~];[INSTALLDIR]\tProgram\n")
file(WRITE ${work}/Upgrade.idt
  "UpgradeCode\tVersionMin\tVersionMax\tLanguage\tAttributes\tRemove\tActionProperty\n"
  "s38\tS20\tS20\tS255\ti4\tS255\ts72\n"
  "Upgrade\tUpgradeCode\tVersionMin\tVersionMax\tLanguage\tAttributes\n"
  "{${upgrade_code}}\t\t${VERSION}\t\t513\t\tWIX_UPGRADE_DETECTED\n"
  "{${upgrade_code}}\t${VERSION}\t\t\t2\t\tWIX_DOWNGRADE_DETECTED\n")
# The platform and language, as one argument.
if(arch STREQUAL "x64")
  set(template "x64\;1033")
else()
  set(template "Intel\;1033")
endif()
# Programs and Features shows where it is installed: ARPINSTALLLOCATION
# is set to the folder once the folders are known (type 51: a property set
# to a formatted text, after CostFinalize).
file(WRITE ${work}/CustomAction.idt
  "Action\tType\tSource\tTarget\tExtendedType\n"
  "s72\ti2\tS72\tS255\tI4\n"
  "CustomAction\tAction\n"
  "SetInstallLocation\t51\tARPINSTALLLOCATION\t[INSTALLDIR]\t\n")
# It keeps its scratch file where it runs.
set(sequence "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES")
set(program_file "`File` = 'ClockReportExe'")
release_step("make-msi: msibuild failed" ${work} 300 ${at_source_date}
  ${CLOCK_REPORT_MSIBUILD} ${OUTPUT}
  -i ${work}/Environment.idt -i ${work}/Upgrade.idt -i ${work}/CustomAction.idt
  -q "${sequence} ('SetInstallLocation', 1001)"
  -q "UPDATE `File` SET `Version` = '${file_version}', `Language` = '1033' WHERE ${program_file}"
  -q "DELETE FROM `MsiFileHash` WHERE `File_` = 'ClockReportExe'"
  -q "${sequence} ('RemoveEnvironmentStrings', 3300)"
  -q "${sequence} ('WriteEnvironmentStrings', 5200)"
  -s "clock-report ${VERSION}" "${CLOCK_REPORT_PUBLISHER}" "${template}" "{${package_code}}")
file(REMOVE_RECURSE ${work})

# A rebuild of a published release takes the published installer's
# signature (<name>.sig of the release's signatures), once it has checked
# that it signs the rebuilt bytes.
if(CLOCK_REPORT_REBUILD_OF)
  get_filename_component(folder ${OUTPUT} DIRECTORY)
  get_filename_component(name ${OUTPUT} NAME)
  release_step("make-msi: no rebuild of ${name} with the published signature" ${folder} 300
    ${CLOCK_REPORT_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/signatures.py authenticode
    ${CLOCK_REPORT_REBUILD_OF}/${name}.sig ${OUTPUT} ${OUTPUT}.signed)
  file(RENAME ${OUTPUT}.signed ${OUTPUT})
elseif(CLOCK_REPORT_WINDOWS_CERTIFICATE)
  if(NOT CLOCK_REPORT_TIMESTAMP_TIMEOUT)
    set(CLOCK_REPORT_TIMESTAMP_TIMEOUT 60)
  endif()
  get_filename_component(folder ${OUTPUT} DIRECTORY)
  set(certificate ${CLOCK_REPORT_WINDOWS_CERTIFICATE})
  release_step("make-msi: signing ${OUTPUT} with the certificate ${certificate} failed"
    ${folder} 300
    sh ${CMAKE_CURRENT_LIST_DIR}/authenticode-sign.sh ${CLOCK_REPORT_OSSLSIGNCODE} ${certificate}
    ${CLOCK_REPORT_HOMEPAGE} ${CLOCK_REPORT_TIMESTAMP_TIMEOUT} ${OUTPUT} ${OUTPUT}.signed
    ${CLOCK_REPORT_TIMESTAMP_URL})
  file(RENAME ${OUTPUT}.signed ${OUTPUT})
endif()
