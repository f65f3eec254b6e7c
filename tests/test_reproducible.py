# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""The release artefacts are reproducible: two clones of one commit, at
different paths, built at different times, in different time zones and
under different umasks, give the same bytes; and so does the release's own
source archive, built as a distribution builds it."""

import datetime
import hashlib
import json
import os
import shutil
import stat
import tarfile
import tempfile
import time
import unittest
import zipfile

from settings import CMAKE, MSI_BUILT, MSIINFO, SOURCE, STATIC, VERSION, WINDOWS_BUILT
from builds import (
    IS_GIT,
    KEPT_RELEASE,
    assert_builds_and_passes,
    c_library_version,
    clone,
    configure_build,
    difference,
    machine_without,
    make_packages,
    options_of_this_build,
    release_names,
    run_build,
)
from support import checked, read


TOP = f"clock-report-{VERSION}"


def sha256(path):
    return hashlib.sha256(read(path)).hexdigest()


def snapshot(tree):
    """Every path in a tree, with its type, size and time."""
    found = {}
    for folder, _, names in os.walk(tree):
        for path in [folder, *(os.path.join(folder, name) for name in names)]:
            info = os.lstat(path)
            found[os.path.relpath(path, tree)] = (
                stat.S_IFMT(info.st_mode),
                info.st_size,
                info.st_mtime_ns,
            )
    return found


def set_writable(tree, writable):
    for folder, _, names in os.walk(tree):
        for path in [folder, *(os.path.join(folder, name) for name in names)]:
            mode = os.lstat(path).st_mode
            if not stat.S_ISLNK(mode):
                os.chmod(path, mode | stat.S_IWUSR if writable else mode & ~0o222)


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
            # Kept for packages-sbom, which checks its SBOMs.
            shutil.rmtree(KEPT_RELEASE, ignore_errors=True)
            shutil.copytree(one, KEPT_RELEASE)
            sums = open(os.path.join(one, "SHA256SUMS"), encoding="ascii").read()
            names = {line.split("  ", 1)[1] for line in sums.splitlines()}
            self.assertEqual(names, release_names())
            self.assertEqual(sorted(os.listdir(one)), sorted(names | {"SHA256SUMS"}))
            checked(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=one)
            for name in sorted(names):
                with self.subTest(name):
                    self.assertEqual(
                        difference(os.path.join(one, name), os.path.join(two, name)), ""
                    )
            self.assertEqual(open(os.path.join(two, "SHA256SUMS"), encoding="ascii").read(), sums)
            if STATIC:
                self.assertCLibrarySource(one)
            self.assertProvenance(one, "RelWithDebInfo")

            # The times in them are the last commit's.
            if IS_GIT:
                commit = int(checked(["git", "-C", SOURCE, "log", "-1", "--format=%ct"]))
                self.assertStamped(one, commit)
                self.assertSourceArchive(one, os.path.join(first, "clock-report"), commit)
                with self.subTest("rebuilt from its source archive"):
                    self.assertRebuiltFromItsSourceArchive(one, second, "RelWithDebInfo")

    def assertRebuiltFromItsSourceArchive(self, release, work, build_type):
        """The release's source archive, unpacked into a read-only folder
        without git, configured outside the tree as the release was, built,
        tested, installed and packed, gives the same bytes as the release:
        as a distribution rebuilds it."""
        names = sorted(os.listdir(release))
        self.assertIn(TOP + ".tar.gz", names)
        unpacked = os.path.join(work, "unpacked")
        with tarfile.open(os.path.join(release, TOP + ".tar.gz")) as archive:
            self.assertEqual({name.split("/")[0] for name in archive.getnames()}, {TOP})
            archive.extractall(unpacked)
        source = os.path.join(unpacked, TOP)
        env = machine_without(work, "git")
        build = os.path.join(work, "build")
        set_writable(unpacked, False)
        # Root may write in a read-only folder all the same: the tree is
        # also compared with itself before and after.
        before = snapshot(unpacked)
        try:
            # CMake's own search would find git in /usr/bin all the same.
            configure_build(
                source,
                build,
                "-DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF",
                f"-DCMAKE_BUILD_TYPE={build_type}",
                *options_of_this_build(cross=True),
                tests=True,
                env=env,
            )
            # The suite of the tree from the archive, in that tree, but for
            # what a tree's origin cannot change: every release and every
            # package (this one's bytes are compared below, and signing is
            # the same in any tree), what runs only programs whose bytes are
            # those compared below (the other architectures' suites, the
            # Windows programs and installers under Wine), and what reads
            # only files that the archive holds as the checkout does (the
            # lint).
            assert_builds_and_passes(
                self,
                build,
                env,
                "--label-exclude",
                "^(package|release|cross|windows|lint)$",
            )
            destdir = os.path.join(work, "destdir")
            checked(
                [CMAKE, "--install", build, "--prefix", "/usr", "--strip"],
                env={**env, "DESTDIR": destdir},
                timeout=600,
            )
            self.assertTrue(os.access(os.path.join(destdir, "usr/bin/clock-report"), os.X_OK))
            made = run_build(build, "packages", env=env)
            self.assertIn("from the source archive's record", " ".join(made.split()))
            rebuilt = os.path.join(build, "packages")
            self.assertEqual(sorted(os.listdir(rebuilt)), names)
            differ = [
                difference(os.path.join(release, name), os.path.join(rebuilt, name))
                for name in names
            ]
            self.assertEqual(
                "".join(differ), "", "the rebuild's packages differ from the release's"
            )
            self.assertEqual(snapshot(unpacked), before, "the build wrote into its source")
        finally:
            set_writable(unpacked, True)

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

    def assertProvenance(self, packages, build_type):
        """The release's provenance: one in-toto statement of SLSA
        provenance, whose subjects are every other file of SHA256SUMS with
        its sum, made from the source archive with its sum, in a build
        configured as it was, with the compiler that this machine has."""
        name = f"clock-report-{VERSION}.intoto.jsonl"
        (line,) = read(os.path.join(packages, name)).decode().splitlines()
        statement = json.loads(line)
        self.assertEqual(statement["_type"], "https://in-toto.io/Statement/v1")
        self.assertEqual(statement["predicateType"], "https://slsa.dev/provenance/v1")
        sums = dict(
            reversed(line.split("  ", 1))
            for line in read(os.path.join(packages, "SHA256SUMS")).decode().splitlines()
        )
        del sums[name]
        # (sha256sum checks SHA256SUMS against the files.)
        self.assertEqual(
            {subject["name"]: subject["digest"]["sha256"] for subject in statement["subject"]},
            sums,
        )
        definition = statement["predicate"]["buildDefinition"]
        source = definition["externalParameters"]["source"]
        self.assertEqual(
            source,
            {
                "uri": f"{TOP}.tar.gz",
                "digest": {"sha256": sha256(os.path.join(packages, f"{TOP}.tar.gz"))},
            },
        )
        configuration = definition["externalParameters"]["configuration"]
        self.assertEqual(configuration["CMAKE_BUILD_TYPE"], build_type)
        self.assertEqual(configuration["CLOCK_REPORT_STATIC"], "ON" if STATIC else "OFF")
        compiler = os.path.realpath(checked(["sh", "-c", "command -v c++"]).strip())
        owner = checked(["dpkg", "-S", compiler]).split(":")[0]
        version = checked(["dpkg-query", "-W", "-f", "${Version}", owner])
        self.assertIn(
            {"name": owner, "version": version},
            [
                {"name": package["name"], "version": package["annotations"]["version"]}
                for package in definition["resolvedDependencies"]
            ],
        )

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
                # msiinfo writes the time as ctime does: the day padded with
                # a space, not a zero.
                said = f"{stamp:%a %b} {stamp.day:2d} {stamp:%H:%M:%S %Y}"
                for field in ("Created", "Last saved"):
                    self.assertIn(f"{field}: {said}\n", summary)


if __name__ == "__main__":
    unittest.main()
