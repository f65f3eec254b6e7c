# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""The Windows installers, made from the Windows zips as the packages target
makes them, installed, upgraded and removed by Wine's msiexec in a Wine
prefix of their own (an install changes the prefix it runs in)."""

import os
import re
import subprocess
import tempfile
import time
import unittest
import zipfile

from settings import (
    BUILD,
    CPACK,
    FALLBACK_SOURCE_DATE,
    HOMEPAGE,
    MSIINFO,
    PUBLISHER,
    VERSION,
    WINE_DLL_OVERRIDES,
    WINESERVER,
)
from builds import make_msi
from oracle import assert_reports_present
from support import checked, read
from under_wine import unix_text, windows_path, wine

# The version after this one, which the installers upgrade to: Windows
# Installer compares the first three fields of a product version, so the
# project's is MAJOR.MINOR.PATCH, and anything else is a fault here.
_release = re.fullmatch(r"([0-9]+)\.([0-9]+)\.([0-9]+)", VERSION)
if _release is None:
    raise RuntimeError(f"the version {VERSION!r} is not MAJOR.MINOR.PATCH")
NEXT = f"{_release[1]}.{_release[2]}.{int(_release[3]) + 1}"

ENVIRONMENT_KEY = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
# Where each package installs on 64-bit Windows, and the registry view that
# holds its Programs and Features entry.
FOLDERS = {
    "win32": r"C:\Program Files (x86)\clock-report",
    "win64": r"C:\Program Files\clock-report",
}
VIEWS = {"win32": "/reg:32", "win64": "/reg:64"}
# What msiexec returns for an install that a launch condition refuses.
ERROR_INSTALL_FAILURE = 1603


class Installer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        work = cls.directory.name
        cls.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": work,
            "WINEPREFIX": os.path.join(work, "prefix"),
            "WINEDLLOVERRIDES": WINE_DLL_OVERRIDES,
            "WINEDEBUG": "-all",
            "TZ": "UTC",
        }
        os.mkdir(cls.env["WINEPREFIX"])
        # The zips as the packages target makes them, and the installers of
        # this version and of the next, whose README says so.
        cls.zips, cls.msis = {}, {}
        for system, arch in (("win32", "x86"), ("win64", "x64")):
            checked(
                [
                    CPACK,
                    "-G",
                    "ZIP",
                    "-B",
                    os.path.join(work, system),
                    "--config",
                    os.path.join(BUILD, f"windows-{arch}", "CPackConfig.cmake"),
                ],
                env={**cls.env, "SOURCE_DATE_EPOCH": FALLBACK_SOURCE_DATE},
            )
            zip_name = f"clock-report-{VERSION}-{system}.zip"
            cls.zips[system] = os.path.join(work, zip_name)
            os.rename(os.path.join(work, system, zip_name), cls.zips[system])
            cls.msis[system, VERSION] = cls.make_msi(cls.zips[system], VERSION)
            next_zip = os.path.join(work, "next", zip_name)
            os.makedirs(os.path.dirname(next_zip), exist_ok=True)
            with zipfile.ZipFile(cls.zips[system]) as old, zipfile.ZipFile(next_zip, "w") as new:
                for entry in old.infolist():
                    data = old.read(entry)
                    if entry.filename.endswith("/README.md"):
                        data += f"\nThis is version {NEXT}.\n".encode("ascii")
                    new.writestr(entry, data)
            cls.msis[system, NEXT] = cls.make_msi(next_zip, NEXT)
        # The prefix's set-up may go on in another of its processes after
        # wineboot has returned (the first program to start in a new prefix
        # sets it up); its server ends, having saved the registry, only
        # once every one of them has.
        cls.wine("wineboot", "--init")
        subprocess.run(
            [WINESERVER, "--wait"], env=cls.env, capture_output=True, timeout=300, check=True
        )

    @classmethod
    def tearDownClass(cls):
        subprocess.run(
            [WINESERVER, "--kill"], env=cls.env, capture_output=True, timeout=60, check=False
        )
        subprocess.run(
            [WINESERVER, "--wait"], env=cls.env, capture_output=True, timeout=60, check=False
        )
        cls.directory.cleanup()

    @classmethod
    def make_msi(cls, zip_path, version):
        name = os.path.basename(zip_path).replace(VERSION, version).replace(".zip", ".msi")
        output = os.path.join(cls.directory.name, "msi", name)
        os.makedirs(os.path.dirname(output), exist_ok=True)
        make_msi(zip_path, output, version, env=cls.env)
        return output

    @classmethod
    def wine(cls, program, *args, check=True, explains=False):
        """Runs a Windows program in this suite's own prefix; returns its
        status and standard output. Where the program `explains` each of
        its failures, one that Wine did not run is reported as Wine's."""
        result = wine(
            args, zone="UTC", exe=program, prefix=cls.env["WINEPREFIX"], explains=explains
        )
        if check and result.returncode != 0:
            raise AssertionError(
                f"wine {program} {' '.join(args)} exited {result.returncode}:\n"
                f"{result.stdout!r}{result.stderr!r}"
            )
        return result.returncode, result.stdout

    def msiexec(self, option, system, version):
        log = os.path.join(self.directory.name, "msiexec.log")
        status, _ = self.wine(
            "msiexec",
            option,
            windows_path(self.msis[system, version]),
            "/qn",
            "/l*v",
            windows_path(log),
            check=False,
        )
        with open(log, encoding="utf-8", errors="replace") as file:
            return status, file.read()

    def install(self, system, version):
        status, log = self.msiexec("/i", system, version)
        self.assertEqual(status, 0, log)

    def uninstall(self, system, version):
        status, log = self.msiexec("/x", system, version)
        self.assertEqual(status, 0, log)

    def unix(self, folder):
        return os.path.join(self.env["WINEPREFIX"], "drive_c", folder[3:].replace("\\", "/"))

    def path_folders(self):
        """The system PATH, as its list of non-empty folders: Wine's msiexec
        leaves an empty element where it removed one, which Windows skips."""
        status, output = self.wine("reg", "query", ENVIRONMENT_KEY, "/v", "PATH", check=False)
        value = re.search(
            r"^\s*PATH\s+REG_\w+\s+(.*)$", output.decode("utf-8", "replace"), re.MULTILINE
        )
        if status != 0 or value is None:
            # What Wine's registry holds there instead, in its own words.
            _, held = self.wine("reg", "query", ENVIRONMENT_KEY, check=False)
            raise AssertionError(
                f"Wine's reg found no PATH in {ENVIRONMENT_KEY} (status {status}): "
                f"{output.decode('utf-8', 'replace')!r}; the key holds:\n"
                f"{held.decode('utf-8', 'replace')}"
            )
        value = value[1].strip()
        return [folder.rstrip("\\") for folder in value.split(";") if folder]

    def entries(self):
        """Programs and Features: each clock-report entry's values, by
        (view, product code)."""
        found = {}
        for view in VIEWS.values():
            _, output = self.wine("reg", "query", UNINSTALL_KEY, "/s", view, check=False)
            key = None
            for line in output.decode("utf-8", "replace").splitlines():
                if line.startswith("HKEY_"):
                    key = line.strip().rsplit("\\", 1)[1]
                    continue
                value = re.match(r"\s+(\w+)\s+REG_\w+\s+(.*)$", line)
                if key and value:
                    found.setdefault((view, key), {})[value[1]] = value[2].strip()
        return {k: v for k, v in found.items() if v.get("DisplayName") == "clock-report"}

    def state(self):
        """All that an install of clock-report changes: its files, PATH and
        Programs and Features."""
        files = {}
        for system, folder in FOLDERS.items():
            if os.path.isdir(self.unix(folder)):
                files[system] = {
                    name: read(os.path.join(self.unix(folder), name))
                    for name in sorted(os.listdir(self.unix(folder)))
                }
        return files, self.path_folders(), self.entries()

    def assertInstalled(self, system, version, path_before):
        files, path, entries = self.state()
        folder = FOLDERS[system]
        self.assertEqual(list(files), [system])
        with zipfile.ZipFile(self.zips[system]) as archive:
            top = os.path.basename(self.zips[system])[:-4]
            self.assertEqual(
                files[system]["clock-report.exe"],
                archive.read(f"{top}/clock-report.exe"),
                "not the zip's program",
            )
            for name in ("LICENSE", "THIRD-PARTY-NOTICES"):
                self.assertEqual(files[system][name], archive.read(f"{top}/{name}"))
        self.assertEqual(
            sorted(files[system]),
            ["LICENSE", "README.md", "THIRD-PARTY-NOTICES", "clock-report.exe"],
        )
        self.assertEqual(
            f"This is version {NEXT}.".encode() in files[system]["README.md"], version == NEXT
        )
        self.assertEqual(path, path_before + [folder])
        self.assertEqual(len(entries), 1, entries)
        (view, _), entry = next(iter(entries.items()))
        self.assertEqual(view, VIEWS[system])
        self.assertEqual(
            (entry["DisplayVersion"], entry["Publisher"], entry["URLInfoAbout"]),
            (version, PUBLISHER, HOMEPAGE),
        )
        self.assertEqual(entry.get("InstallLocation", "").rstrip("\\"), folder)
        # Nothing to change: Programs and Features offers no "Change".
        self.assertEqual(entry.get("NoModify"), "0x1")
        # A new process finds the program by name, through Windows' own search.
        before = int(time.time())
        status, output = self.wine("clock-report", check=False, explains=True)
        self.assertEqual(status, 0, output)
        assert_reports_present(self, unix_text(output), before, int(time.time()))

    def assertNothingInstalled(self, path_before):
        self.assertEqual(self.state(), ({}, path_before, {}))
        for folder in FOLDERS.values():
            self.assertFalse(os.path.exists(self.unix(folder)), folder)

    def test_tables(self):
        codes = {}
        for (system, version), msi in self.msis.items():
            properties = dict(
                line.split("\t", 1)
                for line in checked([MSIINFO, "export", msi, "Property"]).splitlines()[3:]
            )
            codes[system, version] = (properties["UpgradeCode"], properties["ProductCode"])
            self.assertEqual(properties["ProductVersion"], version)
            self.assertEqual(properties["Manufacturer"], PUBLISHER)
            # The file's own properties, as Explorer shows them: the product,
            # its publisher, and the platform it installs on.
            summary = dict(
                line.split(": ", 1)
                for line in checked([MSIINFO, "suminfo", msi]).splitlines()
                if ": " in line
            )
            self.assertEqual(
                (summary["Subject"], summary["Author"], summary["Template"]),
                (
                    f"clock-report {version}",
                    PUBLISHER,
                    {"win32": "Intel;1033", "win64": "x64;1033"}[system],
                ),
            )
            # For every user of the machine, which asks for elevation: Wine's
            # msiexec installs per machine either way, so the tables say it.
            self.assertEqual(properties.get("ALLUSERS"), "1")
            self.assertEqual(int(summary["Source"].split()[0]) & 0x8, 0, summary["Source"])
            # The program is a versioned file, of its version information's
            # version, and so has no hash; the documents are not versioned.
            files = {
                row[0]: row
                for row in (
                    line.split("\t")
                    for line in checked([MSIINFO, "export", msi, "File"]).splitlines()[3:]
                )
            }
            self.assertEqual(files["ClockReportExe"][4:6], [f"{VERSION}.0", "1033"])
            self.assertEqual(files["Readme"][4:6], ["", ""])
            hashed = [
                line.split("\t")[0]
                for line in checked([MSIINFO, "export", msi, "MsiFileHash"]).splitlines()[3:]
            ]
            self.assertEqual(sorted(hashed), ["License", "Notices", "Readme"])
            environment = checked([MSIINFO, "export", msi, "Environment"]).splitlines()[3:]
            self.assertEqual(environment, ["PathEntry\t=-*PATH\t[~];[INSTALLDIR]\tProgram"])
            # A newer version installed is a refusal, with a message.
            conditions = checked([MSIINFO, "export", msi, "LaunchCondition"]).splitlines()[3:]
            self.assertEqual(
                conditions,
                [
                    "NOT WIX_DOWNGRADE_DETECTED\tA newer version of "
                    "clock-report is already installed; remove it first "
                    "to install this one."
                ],
            )
        # One upgrade code for both architectures and every version; a
        # product code for each version and architecture.
        self.assertEqual(len({upgrade for upgrade, _ in codes.values()}), 1, codes)
        self.assertEqual(len({product for _, product in codes.values()}), len(codes), codes)

    def test_install_run_and_uninstall(self):
        for system in FOLDERS:
            with self.subTest(system):
                path_before = self.path_folders()
                self.assertNothingInstalled(path_before)
                self.install(system, VERSION)
                self.assertInstalled(system, VERSION, path_before)
                self.uninstall(system, VERSION)
                self.assertNothingInstalled(path_before)

    def test_upgrade_downgrade_and_the_other_architecture(self):
        path_before = self.path_folders()
        self.install("win32", VERSION)
        self.assertInstalled("win32", VERSION, path_before)
        # The next version replaces it.
        self.install("win32", NEXT)
        self.assertInstalled("win32", NEXT, path_before)
        # An older one is refused, and changes nothing.
        installed = self.state()
        status, log = self.msiexec("/i", "win64", VERSION)
        self.assertEqual(status, ERROR_INSTALL_FAILURE & 0xFF, log)
        self.assertIn("WIX_DOWNGRADE_DETECTED = {", log)
        self.assertEqual(self.state(), installed)
        # The other architecture's package of the same version replaces it.
        self.install("win64", NEXT)
        self.assertInstalled("win64", NEXT, path_before)
        self.uninstall("win64", NEXT)
        self.assertNothingInstalled(path_before)


if __name__ == "__main__":
    unittest.main()
