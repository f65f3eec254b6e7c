"""The release artefacts are reproducible: two clones of one commit, at
different paths, built at different times, in different time zones and
under different umasks, give the same bytes."""

import datetime
import os
import shutil
import tarfile
import tempfile
import time
import unittest
import zipfile

from settings import (
    ARCHITECTURE,
    CMAKE,
    GENERATOR,
    LINUX_BUILT,
    MSI_BUILT,
    MSIINFO,
    RPM_BUILT,
    RPM_ARCHITECTURES,
    SOURCE,
    STATIC,
    VERSION,
    WINDOWS_BUILT,
)
from support import c_library_sources, c_library_version, checked, options_of_this_build

TARBALL = f"clock-report-{VERSION}-Linux-{ARCHITECTURE}.tar.gz"
IS_GIT = os.path.exists(os.path.join(SOURCE, ".git"))


def clone(destination):
    """A clone of the source tree: of its last commit, with the files of the
    working tree as they are now (so that uncommitted changes are tested
    too), or a plain copy where the tree is not a git checkout."""
    if not IS_GIT:
        shutil.copytree(SOURCE, destination, ignore=shutil.ignore_patterns("build*", "__pycache__"))
        # A tree unpacked read-only gives a copy that a build can write in.
        for folder, _, _ in os.walk(destination):
            os.chmod(folder, 0o755)
        return
    checked(["git", "clone", "--quiet", "--no-hardlinks", SOURCE, destination])
    listed = checked(
        ["git", "-C", SOURCE, "ls-files", "-z", "--cached", "--others", "--exclude-standard"]
    )
    for name in filter(None, listed.split("\0")):
        if os.path.isfile(os.path.join(SOURCE, name)):
            os.makedirs(os.path.dirname(os.path.join(destination, name)), exist_ok=True)
            shutil.copy(os.path.join(SOURCE, name), os.path.join(destination, name))


def make_packages(tree, zone, umask, build_type="Release", cross=False, options=(), **extra):
    """Configures and builds a tree's packages as a user would, with the
    other architectures' where `cross` is set and the further cmake
    `options`, and returns the folder that holds them. The program is linked
    as this build's is, static or not."""
    build = os.path.join(tree, "build")
    env = {
        name: value
        for name, value in os.environ.items()
        if not name.startswith(("CLOCK_REPORT", "SOURCE_DATE_EPOCH"))
    }
    env.update(TZ=zone, **extra)
    run = ["sh", "-c", f'umask {umask} && exec "$@"', "sh"]
    checked(
        [
            *run,
            CMAKE,
            "-S",
            tree,
            "-B",
            build,
            "-G",
            GENERATOR,
            f"-DCMAKE_BUILD_TYPE={build_type}",
            "-DCLOCK_REPORT_TESTS=OFF",
            "-DCLOCK_REPORT_BENCH=OFF",
            *options_of_this_build(cross),
            *options,
        ],
        env=env,
        timeout=600,
    )
    checked(
        [
            *run,
            CMAKE,
            "--build",
            build,
            "--target",
            "packages",
            "--parallel",
            str(os.cpu_count() or 2),
        ],
        env=env,
        timeout=1200,
    )
    return os.path.join(build, "packages")


class Reproducible(unittest.TestCase):
    def expected_names(self):
        names = {
            TARBALL,
            f"clock-report_{VERSION}_{ARCHITECTURE}.deb",
            f"clock-report-{VERSION}.tar.gz",
            *c_library_sources(STATIC),
        }
        if WINDOWS_BUILT:
            names |= {f"clock-report-{VERSION}-win32.zip", f"clock-report-{VERSION}-win64.zip"}
        if MSI_BUILT:
            names |= {f"clock-report-{VERSION}-win32.msi", f"clock-report-{VERSION}-win64.msi"}
        for arch in LINUX_BUILT:
            names |= {
                f"clock-report-{VERSION}-Linux-{arch}.tar.gz",
                f"clock-report_{VERSION}_{arch}.deb",
            }
        for arch in {ARCHITECTURE, *LINUX_BUILT} & set(RPM_ARCHITECTURES) if RPM_BUILT else ():
            names.add(f"clock-report-{VERSION}-1.{RPM_ARCHITECTURES[arch]}.rpm")
        return names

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
            self.assertEqual(names, self.expected_names())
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
