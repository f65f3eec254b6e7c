"""The release artefacts are reproducible: two clones of one commit, at
different paths, built at different times, in different time zones and
under different umasks, give the same bytes."""

import datetime
import os
import tarfile
import tempfile
import time
import unittest
import zipfile

from settings import MSI_BUILT, MSIINFO, SOURCE, STATIC, VERSION, WINDOWS_BUILT
from support import IS_GIT, c_library_version, checked, clone, make_packages, release_names


class Reproducible(unittest.TestCase):
    def test_two_clones_give_the_same_bytes(self):
        with tempfile.TemporaryDirectory() as first, tempfile.TemporaryDirectory() as second:
            clone(os.path.join(first, "clock-report"))
            # With debug information, which names the build's paths unless
            # the build maps them away; the packages' programs are stripped,
            # but their build IDs are sums of all of it.
            one = make_packages(
                os.path.join(first, "clock-report"), "UTC", "022", "RelWithDebInfo", cross=True
            )
            # Another second, another zone, another umask, another path.
            time.sleep(1.1)
            clone(os.path.join(second, "a", "longer", "path"))
            two = make_packages(
                os.path.join(second, "a", "longer", "path"),
                "Pacific/Chatham",
                "077",
                "RelWithDebInfo",
                cross=True,
            )
            sums = open(os.path.join(one, "SHA256SUMS"), encoding="ascii").read()
            names = {line.split("  ", 1)[1] for line in sums.splitlines()}
            self.assertEqual(names, release_names())
            self.assertEqual(sorted(os.listdir(one)), sorted(names | {"SHA256SUMS"}))
            checked(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=one)
            for name in sorted(names):
                with self.subTest(name):
                    with open(os.path.join(one, name), "rb") as a, open(
                        os.path.join(two, name), "rb"
                    ) as b:
                        self.assertTrue(a.read() == b.read(), f"{name} differs")
            self.assertEqual(open(os.path.join(two, "SHA256SUMS"), encoding="ascii").read(), sums)
            if STATIC:
                self.assertCLibrarySource(one)

            # The times in them are the last commit's.
            if IS_GIT:
                commit = int(checked(["git", "-C", SOURCE, "log", "-1", "--format=%ct"]))
                self.assertStamped(one, commit)
                self.assertSourceArchive(one, os.path.join(first, "clock-report"), commit)

    def assertSourceArchive(self, packages, tree, source_date):
        """The source archive holds the commit's files under one top folder,
        and its record of the commit and the source date, with no name,
        owner or mode of the machine that made it."""
        top = f"clock-report-{VERSION}"
        path = os.path.join(packages, top + ".tar.gz")
        with open(path, "rb") as file:
            header = file.read(10)
        # gzip: no file name, no time.
        self.assertEqual((header[3] & 0x08, header[4:8]), (0, b"\0\0\0\0"))
        staged = checked(["git", "-C", tree, "ls-files", "--stage", "-z"])
        modes = {
            entry.split("\t", 1)[1]: 0o755 if entry.startswith("100755") else 0o644
            for entry in filter(None, staged.split("\0"))
        }
        modes["RELEASE-SOURCE.txt"] = 0o644
        with tarfile.open(path) as archive:
            members = archive.getmembers()
            files = {
                member.name[len(top) + 1 :]: member.mode for member in members if member.isfile()
            }
            record = archive.extractfile(f"{top}/RELEASE-SOURCE.txt").read().decode()
        self.assertEqual(files, modes)
        self.assertEqual(
            [member.name for member in members], sorted(member.name for member in members)
        )
        self.assertEqual(
            {(member.uid, member.gid, member.uname, member.gname) for member in members},
            {(0, 0, "", "")},
        )
        self.assertTrue(
            all(member.name == top or member.name.startswith(top + "/") for member in members)
        )
        commit = checked(["git", "-C", tree, "rev-parse", "HEAD"]).strip()
        self.assertIn(f"\ncommit {commit}\nsource-date {source_date}\n", record)

    def assertCLibrarySource(self, packages):
        """The static program's C library's source, of the version linked:
        the source tree as glibc-source installs it, and its Debian folder,
        whose changelog's newest entry is that version, file for file."""
        version = c_library_version()
        with open(f"/usr/src/glibc/glibc-{version.split('-')[0]}.tar.xz", "rb") as installed, open(
            os.path.join(packages, f"glibc-{version}.tar.xz"), "rb"
        ) as released:
            self.assertTrue(installed.read() == released.read(), "not glibc-source's tree")
        folder = "/usr/src/glibc/debian"
        installed = {
            os.path.relpath(os.path.join(top, name), "/usr/src/glibc")
            for top, _, names in os.walk(folder)
            for name in names
        }
        with tarfile.open(os.path.join(packages, f"glibc-{version}-debian.tar.xz")) as archive:
            files = {member.name: member for member in archive.getmembers() if member.isfile()}
            self.assertEqual(set(files), installed)
            for name in sorted(installed):
                with open(os.path.join("/usr/src/glibc", name), "rb") as file:
                    self.assertTrue(archive.extractfile(files[name]).read() == file.read(), name)
            changelog = archive.extractfile(files["debian/changelog"]).readline().decode()
        self.assertTrue(changelog.startswith(f"glibc ({version}) "), changelog)

    def test_a_source_date_set_by_the_user_is_honoured(self):
        source_date = 1234567890
        with tempfile.TemporaryDirectory() as directory:
            clone(os.path.join(directory, "clock-report"))
            packages = make_packages(
                os.path.join(directory, "clock-report"),
                "Asia/Kolkata",
                "022",
                SOURCE_DATE_EPOCH=str(source_date),
            )
            self.assertStamped(packages, source_date)

    def assertStamped(self, packages, source_date):
        """Every time in the tarballs' members, the Windows programs' PE
        headers, the zips' entries (read as UTC, in zip's two-second steps)
        and the installers' summary information is the source date."""
        for name in sorted(name for name in os.listdir(packages) if name.endswith(".tar.gz")):
            with self.subTest(name), tarfile.open(os.path.join(packages, name)) as archive:
                self.assertEqual({member.mtime for member in archive.getmembers()}, {source_date})
        for system in ("win32", "win64") if WINDOWS_BUILT else ():
            with self.subTest(system), zipfile.ZipFile(
                os.path.join(packages, f"clock-report-{VERSION}-{system}.zip")
            ) as archive:
                entries = {
                    int(
                        datetime.datetime(
                            *entry.date_time, tzinfo=datetime.timezone.utc
                        ).timestamp()
                    )
                    for entry in archive.infolist()
                }
                self.assertEqual(entries, {source_date // 2 * 2})
                data = archive.read(f"clock-report-{VERSION}-{system}/clock-report.exe")
                header = int.from_bytes(data[0x3C:0x40], "little")
                self.assertEqual(data[header : header + 4], b"PE\0\0")
                self.assertEqual(
                    int.from_bytes(data[header + 8 : header + 12], "little"), source_date
                )
            if MSI_BUILT:
                summary = checked(
                    [
                        MSIINFO,
                        "suminfo",
                        os.path.join(packages, f"clock-report-{VERSION}-{system}.msi"),
                    ],
                    env={"TZ": "UTC"},
                )
                stamp = datetime.datetime.fromtimestamp(source_date, datetime.timezone.utc)
                for field in ("Created", "Last saved"):
                    self.assertIn(f"{field}: {stamp:%a %b %d %H:%M:%S %Y}\n", summary)


if __name__ == "__main__":
    unittest.main()
