# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""The Windows program, cross-built and run under Wine."""

import datetime
import os
import re
import subprocess
import tempfile
import time
import unittest
import zipfile

from settings import (
    CPACK,
    DESCRIPTION,
    OBJDUMP,
    VERSION,
    VERSION_QUERY,
    WINDOWS_ARCH,
    WINDOWS_PROGRAM,
    WITH_ZONE,
)
import exit_statuses
from oracle import assert_reports_present
from support import assert_rows, checked, read
from under_wine import unix_text, windows_path, wine, wine_lines


# Every function that converts a calendar time into the C runtime's shared
# broken-down record, or reads the clock, in any of its widths.
CONVERSIONS = re.compile(r"_?(localtime|gmtime|mktime|ctime|asctime)(32|64)?(_s)?")
CLOCK_READS = re.compile(r"_?time(32|64)?")


# In a table of zones: the report is in Windows' own zone.
WINDOWS_OWN_ZONE = "Windows' own zone"


def wine_with_zone(zone, windows_zone, exe=None):
    """Runs the program with TZ set to `zone` (None: unset) in its Windows
    environment alone, while Wine's Windows zone is `windows_zone`."""
    return wine(
        ["-" if zone is None else "=" + zone, windows_path(exe or WINDOWS_PROGRAM)],
        zone=windows_zone,
        exe=WITH_ZONE,
    )


class Executable(unittest.TestCase):
    def objdump(self, option):
        return checked([OBJDUMP, option, WINDOWS_PROGRAM], timeout=30)

    def test_console_program_for_its_architecture(self):
        expected = {"x86": "pei-i386", "x64": "pei-x86-64"}[WINDOWS_ARCH]
        self.assertIn(f"file format {expected}", self.objdump("-f"))
        self.assertRegex(self.objdump("-p"), r"Subsystem\s+00000003\s+\(Windows CUI\)")

    def test_needs_only_system_dlls_and_the_64_bit_clock(self):
        imports = {}
        dll = None
        for line in self.objdump("-p").splitlines():
            name = re.match(r"\s*DLL Name: (\S+)", line)
            if name:
                dll = name.group(1)
                imports[dll] = set()
                continue
            entry = re.match(r"\s+[0-9a-f]+\s+\d+\s+(\S+)$", line)
            if dll and entry:
                imports[dll].add(entry.group(1))
        self.assertEqual(set(imports), {"KERNEL32.dll", "msvcrt.dll"})
        self.assertIn("SetConsoleTitleA", imports["KERNEL32.dll"])
        clock = {
            f for f in imports["msvcrt.dll"] if CLOCK_READS.fullmatch(f) or CONVERSIONS.fullmatch(f)
        }
        self.assertEqual(clock, {"_time64", "_localtime64"})


class UnderWine(unittest.TestCase):
    def check_reports_the_present(self, exe=None):
        before = int(time.time())
        result = wine(["ignored", "arguments"], exe=exe)
        after = int(time.time())
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        assert_reports_present(self, unix_text(result.stdout), before, after)

    def test_wines_own_lines_are_told_from_the_programs(self):
        # Each as Wine wrote it when it could not start a program under
        # load: before the process had a thread, and its launcher's.
        wines = [
            b"0024:err:module:import_dll Library KERNEL32.dll not found\n",
            b"err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data:"
            b" c0000018\n",
            b'wine: failed to open L"C:\\\\no-such.exe"\n',
            b"Application could not be started, or no application associated with the"
            b" specified file.\n",
            b"ShellExecuteEx failed: Internal error.\n",
        ]
        programs = [
            exit_statuses.stderr("write", "No space left on device").encode(),
            b"with-zone: cannot start Z:\\clock-report.exe: error 1359\n",
            b"an error: err:virtual in the middle of a line\n",
        ]
        self.assertEqual(
            wine_lines([*programs[:1], *wines, *programs[1:]]),
            (b"".join(wines), b"".join(programs)),
        )

    def test_a_program_that_wine_cannot_start_is_wines_failure(self):
        # Not a status of the program's, which always says why it fails:
        # neither when Wine starts it, nor when the launcher does.
        missing = os.path.join(os.path.dirname(WINDOWS_PROGRAM), "no-such.exe")
        with self.assertRaisesRegex(AssertionError, r"Wine did not run .*\n.*wine: failed to open"):
            wine(exe=windows_path(missing))
        with self.assertRaisesRegex(
            AssertionError, r"Wine did not start .*no-such\.exe for with-zone \(with-zone: cannot"
        ):
            wine_with_zone("JST-9", "UTC", exe=missing)

    def test_reports_the_present_in_crlf_lines(self):
        self.check_reports_the_present()

    # Wine takes Windows' own zone from the host's TZ; the program gets its
    # own TZ, or none, through with-zone. Each row gives the two zones
    # different offsets, so that a value kept and a value set aside give
    # different reports. The expected zone is Windows' (a zone database name
    # for the oracle), or the fixed offsets east, in minutes, that the
    # runtime's reading of the value gives: two where it names a daylight
    # zone, which the runtime applies by the United States' dates.
    ZONES = [
        # (the program's TZ, None for unset; Windows' zone; expected)
        # Unset, as Windows starts a program from Explorer or a scheduled task.
        (None, "Asia/Kolkata", WINDOWS_OWN_ZONE),
        (None, "Australia/Sydney", WINDOWS_OWN_ZONE),
        (None, "America/New_York", WINDOWS_OWN_ZONE),
        # The runtime's own form, which it reads itself.
        ("GMT0", "Asia/Kathmandu", [0]),
        ("UTC", "Asia/Kathmandu", [0]),
        ("JST-9", "Asia/Kathmandu", [9 * 60]),
        ("IST-5:30", "Asia/Kathmandu", [5 * 60 + 30]),
        ("EST5", "Asia/Kathmandu", [-5 * 60]),
        ("NST3:30", "Asia/Kathmandu", [-(3 * 60 + 30)]),
        ("EST+5", "Asia/Kathmandu", [-5 * 60]),
        ("AET-10", "Asia/Kathmandu", [10 * 60]),
        ("IST-5:30:15", "Asia/Kathmandu", [5 * 60 + 30.25]),
        ("JST-9JDT", "Asia/Kathmandu", [9 * 60, 10 * 60]),
        # Any other value, which the runtime would misread (mostly as UTC).
        ("Europe/Berlin", "Asia/Kathmandu", WINDOWS_OWN_ZONE),
        ("America/New_York", "Asia/Kathmandu", WINDOWS_OWN_ZONE),
        ("Asia/Kolkata", "Asia/Kathmandu", WINDOWS_OWN_ZONE),
        ("Australia/Sydney", "Asia/Kathmandu", WINDOWS_OWN_ZONE),
        ("Asia/Kathmandu", "America/St_Johns", WINDOWS_OWN_ZONE),
        ("America/St_Johns", "Asia/Kathmandu", WINDOWS_OWN_ZONE),
        (":Asia/Tokyo", "Asia/Kathmandu", WINDOWS_OWN_ZONE),
        # A POSIX rule with dates, which the runtime would read with the
        # United States' dates, here also with a four-letter name.
        ("AEST-10AEDT,M10.1.0,M4.1.0/3", "Asia/Kathmandu", WINDOWS_OWN_ZONE),
        ("AEST-10", "Asia/Kathmandu", WINDOWS_OWN_ZONE),
        ("<+0545>-5:45", "America/St_Johns", WINDOWS_OWN_ZONE),
        # The runtime reads an empty TZ as none: kept or set aside, the same.
        ("", "Asia/Kathmandu", WINDOWS_OWN_ZONE),
        ("garbage!!", "Asia/Kathmandu", WINDOWS_OWN_ZONE),
        # The edges of the runtime's form: hours of three digits or none,
        # minutes and seconds of one or three, a field after the seconds,
        # names of two or four letters, text after a complete form.
        ("EST123", "Asia/Kathmandu", WINDOWS_OWN_ZONE),
        ("EST-", "Asia/Kathmandu", WINDOWS_OWN_ZONE),
        ("EST", "Asia/Kathmandu", [0]),
        ("IST-5:3", "Asia/Kathmandu", WINDOWS_OWN_ZONE),
        ("IST-5:300", "Asia/Kathmandu", WINDOWS_OWN_ZONE),
        ("IST-5:30:1", "Asia/Kathmandu", WINDOWS_OWN_ZONE),
        ("IST-5:30:100", "Asia/Kathmandu", WINDOWS_OWN_ZONE),
        ("JST-9:00:00:00", "Asia/Kathmandu", WINDOWS_OWN_ZONE),
        ("JS-9", "Asia/Kathmandu", WINDOWS_OWN_ZONE),
        ("JSTX-9", "Asia/Kathmandu", WINDOWS_OWN_ZONE),
        ("JST-9JD", "Asia/Kathmandu", WINDOWS_OWN_ZONE),
        ("JST-9JDTX", "Asia/Kathmandu", WINDOWS_OWN_ZONE),
        ("JST-9JDT,M3.2.0,M11.1.0", "Asia/Kathmandu", WINDOWS_OWN_ZONE),
        ("JST-9!", "Asia/Kathmandu", WINDOWS_OWN_ZONE),
        ("JST-9 ", "Asia/Kathmandu", WINDOWS_OWN_ZONE),
    ]

    def test_zone(self):
        def check(row):
            zone, windows_zone, expected = row
            if expected is WINDOWS_OWN_ZONE:
                expected = [windows_zone]
            else:
                expected = [
                    datetime.timezone(datetime.timedelta(minutes=east)) for east in expected
                ]
            before = int(time.time())
            result = wine_with_zone(zone, windows_zone)
            after = int(time.time())
            self.assertEqual((result.returncode, result.stderr), (0, b""))
            assert_reports_present(self, unix_text(result.stdout), before, after, *expected)

        assert_rows(self, self.ZONES, check)

    def test_call_order(self):
        # A zone name is taken out of the environment before the one
        # conversion; the runtime's own form is left as it is.
        for zone, set_aside in (("GMT0", False), ("Europe/Berlin", True)):
            with self.subTest(TZ=zone):
                self.check_call_order(zone, set_aside)

    def check_call_order(self, zone, set_aside):
        result = wine(zone=zone, debug="+relay", stdout=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 0)
        calls = re.findall(
            r"^([0-9a-f]+):Call (\w+)\.(\w+)\((.*)\) ret=",
            result.stderr.decode("latin-1"),
            re.MULTILINE,
        )
        main_thread = next(thread for thread, _, name, _ in calls if name == "SetConsoleTitleA")
        names = [(dll, name) for thread, dll, name, _ in calls if thread == main_thread]
        # The trace shows a string argument after its address.
        titles = [
            arguments.split(" ", 1)[1]
            for _, _, name, arguments in calls
            if name.startswith("SetConsoleTitle")
        ]
        self.assertEqual(titles, ['"clock-report"'])
        start = names.index(("KERNEL32", "SetConsoleTitleA"))
        reads = [
            i
            for i, (dll, name) in enumerate(names)
            if dll == "msvcrt" and CLOCK_READS.fullmatch(name)
        ]
        conversions = [
            i
            for i, (dll, name) in enumerate(names)
            if dll == "msvcrt" and CONVERSIONS.fullmatch(name)
        ]
        writes = [
            i for i, (dll, name) in enumerate(names) if (dll, name) == ("KERNEL32", "WriteFile")
        ]
        self.assertEqual([names[i][1] for i in reads], ["_time64"])
        self.assertEqual([names[i][1] for i in conversions], ["_localtime64"])
        # The caption first, then the clock, line 1 written, the conversion,
        # and the rest of the report after it.
        self.assertLess(start, reads[0])
        self.assertTrue(writes, "no WriteFile in the trace")
        self.assertLess(reads[0], writes[0])
        self.assertLess(writes[0], conversions[0])
        self.assertLess(conversions[0], writes[-1])
        environment_changes = [
            i for i, (dll, name) in enumerate(names) if dll == "msvcrt" and "putenv" in name
        ]
        if set_aside:
            self.assertEqual([names[i][1] for i in environment_changes], ["_putenv"])
            self.assertLess(environment_changes[0], conversions[0])
        else:
            self.assertEqual(environment_changes, [])

    def test_full_disk(self):
        with open("/dev/full", "wb") as full:
            result = wine(stdout=full)
        self.assertEqual(result.returncode, 1)
        said = exit_statuses.stderr("write", "No space left on device").replace("\n", "\r\n")
        self.assertEqual(result.stderr, said.encode())

    def test_zip_package(self):
        system = {"x86": "win32", "x64": "win64"}[WINDOWS_ARCH]
        top = f"clock-report-{VERSION}-{system}"
        with tempfile.TemporaryDirectory() as output:
            checked(
                [
                    CPACK,
                    "-G",
                    "ZIP",
                    "-B",
                    output,
                    "--config",
                    os.path.join(os.path.dirname(WINDOWS_PROGRAM), "CPackConfig.cmake"),
                ]
            )
            with zipfile.ZipFile(os.path.join(output, top + ".zip")) as archive:
                self.assertEqual(
                    set(archive.namelist()),
                    {
                        f"{top}/clock-report.exe",
                        f"{top}/README.md",
                        f"{top}/LICENSE",
                        f"{top}/THIRD-PARTY-NOTICES",
                    },
                )
                # The notices of this program's own link.
                self.assertEqual(
                    archive.read(f"{top}/THIRD-PARTY-NOTICES"),
                    read(os.path.join(os.path.dirname(WINDOWS_PROGRAM), "THIRD-PARTY-NOTICES")),
                )
                archive.extractall(output)
            exe = os.path.join(output, top, "clock-report.exe")
            self.check_reports_the_present(exe)
            self.check_resources(exe)

    def check_resources(self, exe):
        # As Windows reads them: the version information, then the manifest.
        result = wine([windows_path(exe)], exe=VERSION_QUERY)
        self.assertEqual(result.returncode, 0, result.stdout)
        text = result.stdout.decode("utf-8").replace("\r\n", "\n")
        fields, _, manifest = text.partition("manifest:\n")
        with open(
            os.path.join(os.path.dirname(__file__), "..", "LICENSE"), encoding="utf-8"
        ) as file:
            copyright = next(line.strip() for line in file if line.startswith("Copyright "))
        # The strings are found through the translation list, as Windows'
        # own tools find them: US English, Unicode.
        self.assertEqual(
            fields.splitlines(),
            [
                f"fixed FileVersion={VERSION}.0",
                f"fixed ProductVersion={VERSION}.0",
                "Translation=040904B0",
                "CompanyName=The clock-report developers",
                f"FileDescription={DESCRIPTION}",
                f"FileVersion={VERSION}",
                "InternalName=clock-report",
                f"LegalCopyright={copyright}",
                "OriginalFilename=clock-report.exe",
                "ProductName=clock-report",
                f"ProductVersion={VERSION}",
            ],
        )
        self.assertRegex(manifest, r'<requestedExecutionLevel level="asInvoker"')
        # Side-by-side rules refuse an assembly version of other than four
        # parts, and with it the program.
        identity = re.search(r'<assemblyIdentity\s[^>]*\bversion="([^"]*)"', manifest)
        self.assertEqual(identity and identity[1], f"{VERSION}.0")
        supported = set(re.findall(r'<supportedOS Id="(\{[-0-9a-f]+\})"/>', manifest))
        self.assertEqual(
            supported,
            {
                "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
                "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
                "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
                "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
                "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
            },
        )


if __name__ == "__main__":
    unittest.main()
