# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""The folder that a release keeps, and the folder it publishes into: both
may have come back from the web server, and neither is signed or
published unless the release's key vouches for all of it. Each spoiling
is a row: the release, the re-signing or the publishing refuses it with a
line that names the file, and changes nothing."""

import email.utils
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from settings import (
    ARCHITECTURE,
    RPM_ARCHITECTURES,
    RPM_BUILT,
    SOURCE,
    STATIC,
    VERSION,
)
from builds import REPOSITORY, c_library_sources, configure_build, run_build
from releases import (
    DISTS,
    POOL,
    SUMS,
    R,
    deb_package,
    make_repositories,
    publish,
    release_files,
    rpm_package,
    sign_rpm,
)
from support import checked, environment_of_a_user, files_below, read


class KeptFolder(unittest.TestCase):
    """The kept repository folder may have come back from the web server:
    a release that keeps it uses nothing of it that the release's key did
    not sign, and stops, naming the file and what is wrong, before any of
    its own repository exists."""

    def test_a_spoiled_kept_folder_is_refused(self):
        work = tempfile.mkdtemp(dir=R.directory.name)
        deb = f"clock-report_{VERSION}_{ARCHITECTURE}.deb"
        newer_deb = f"clock-report_{VERSION}-99_{ARCHITECTURE}.deb"
        index = os.path.join(DISTS, "main", f"binary-{ARCHITECTURE}", "Packages")
        keygrips = R.gpg("--with-colons", "--with-keygrip", "--list-secret-keys", R.fingerprint)
        private_key = os.path.join(
            R.gnupg,
            "private-keys-v1.d",
            re.search(r"^grp:(?:[^:]*:){8}([0-9A-F]+):", keygrips, re.M)[1] + ".key",
        )

        def put(folder, relative, source):
            shutil.copy(source, os.path.join(folder, relative))

        def append(folder, relative):
            with open(os.path.join(folder, relative), "ab") as file:
                file.write(b"\0")

        def flip(folder, relative):
            # The last byte, of the signature or the payload, other.
            with open(os.path.join(folder, relative), "r+b") as file:
                file.seek(-1, os.SEEK_END)
                last = file.read(1)
                file.seek(-1, os.SEEK_END)
                file.write(bytes([last[0] ^ 1]))

        def size(relative):
            return os.path.getsize(os.path.join(R.first, relative))

        def release_unreadable(folder):
            release = os.path.join(folder, DISTS, "Release")
            text = read(release).decode()
            with open(release, "w", encoding="utf-8") as file:
                file.write(re.sub(r"^SHA256:\n .*\n", "SHA256:\n two words\n", text, flags=re.M))
            R.sign(release, os.path.join(folder, DISTS, "InRelease"), "--clearsign")
            R.sign(release, release + ".gpg", "--armor", "--detach-sign")

        def folder_in_place(folder):
            os.remove(os.path.join(folder, pool_path))
            os.mkdir(os.path.join(folder, pool_path))
            shutil.copy(os.path.join(R.first, pool_path), os.path.join(folder, pool_path))

        def owned(name):
            return f"touch /{name}-ran-as-root"

        foreign = deb_package(work, "base-files", "99:99", ARCHITECTURE, owned("base-files"))
        newer = deb_package(work, "clock-report", f"{VERSION}-99", ARCHITECTURE, owned("newer"))
        renamed = f"clock-report_{VERSION}-7_{ARCHITECTURE}.deb"

        def foreign_indexed(folder):
            pool = os.path.join(folder, "deb", "pool", "main", "b", "base-files")
            os.makedirs(pool)
            shutil.copy(foreign, os.path.join(pool, f"base-files_99_{ARCHITECTURE}.deb"))
            R.signed_anew(folder)

        def renamed_indexed(folder):
            os.rename(os.path.join(folder, POOL, deb), os.path.join(folder, POOL, renamed))
            R.signed_anew(folder)

        def pool_linked(folder):
            pool = os.path.join(folder, POOL)
            os.rename(pool, pool + ".real")
            os.symlink(os.path.basename(pool) + ".real", pool)

        def other_key(relative, signed, how):
            # gpg's default key here is another of the user's keys.
            def change(folder):
                path = os.path.join(folder, relative)
                R.gpg(*how, "--output", path, os.path.join(folder, signed))

            return change

        def removed(*relatives):
            return lambda folder: [os.remove(os.path.join(folder, path)) for path in relatives]

        pool_path = os.path.join(POOL, deb)
        rows = [
            (
                "a foreign package put in the pool",
                lambda folder: put(folder, os.path.join(POOL, "base-files_99_all.deb"), foreign),
                f"{POOL}/base-files_99_all.deb: is not named as the project's packages are",
            ),
            (
                "a newer clock-report put in the pool",
                lambda folder: put(folder, os.path.join(POOL, newer_deb), newer),
                f"{POOL}/{newer_deb}: is not in the signed index",
            ),
            (
                "a link to the signing key's own private file, named as a package",
                lambda folder: os.symlink(private_key, os.path.join(folder, POOL, newer_deb)),
                f"{POOL}/{newer_deb}: is a symbolic link",
            ),
            ("a linked pool folder", pool_linked, f"{POOL}: is a symbolic link"),
            (
                "a pipe named as a package",
                lambda folder: os.mkfifo(os.path.join(folder, POOL, newer_deb)),
                f"{POOL}/{newer_deb}: is not a regular file",
            ),
            (
                "a name that carries a line of Release",
                lambda folder: put(folder, os.path.join(POOL, "x\nNotAutomatic: yes\n.deb"), newer),
                f"'{POOL}/x\\nNotAutomatic: yes\\n.deb': "
                "is not named as the project's packages are",
            ),
            (
                "the apt index signed by another key",
                other_key(
                    os.path.join(DISTS, "InRelease"),
                    os.path.join(DISTS, "Release"),
                    ["--clearsign"],
                ),
                f"{DISTS}/InRelease: is not signed by the release's key",
            ),
            (
                "Release.gpg by another key",
                other_key(
                    os.path.join(DISTS, "Release.gpg"),
                    os.path.join(DISTS, "Release"),
                    ["--armor", "--detach-sign"],
                ),
                f"{DISTS}/Release.gpg: is not signed by the release's key",
            ),
            (
                "the apt index not signed",
                removed(os.path.join(DISTS, "InRelease"), os.path.join(DISTS, "Release.gpg")),
                f"{DISTS}/InRelease: is missing",
            ),
            (
                "the InRelease of the next revision beside this one's Release",
                lambda folder: put(
                    folder,
                    os.path.join(DISTS, "InRelease"),
                    os.path.join(R.second, DISTS, "InRelease"),
                ),
                f"{DISTS}/InRelease: does not sign the Release beside it",
            ),
            (
                "the Packages index changed under the signed Release",
                lambda folder: append(folder, index),
                f"{index}: is {size(index) + 1} bytes, more than the {size(index)} that the "
                "signed index lists",
            ),
            (
                "a listed package one byte longer",
                lambda folder: append(folder, pool_path),
                f"{pool_path}: is {size(pool_path) + 1} bytes, more than the",
            ),
            (
                "a listed package cut short",
                lambda folder: os.truncate(os.path.join(folder, pool_path), size(pool_path) - 1),
                f"{pool_path}: is {size(pool_path) - 1} bytes, where the signed index lists "
                f"{size(pool_path)}",
            ),
            (
                "a listed package of its size with other bytes",
                lambda folder: flip(folder, pool_path),
                f"{pool_path}: is not the file that the signed index lists (its SHA-256)",
            ),
            (
                "a listed package a sparse GiB long",
                lambda folder: os.truncate(os.path.join(folder, pool_path), 1 << 30),
                f"{pool_path}: is {1 << 30} bytes, more than the {size(pool_path)} that the "
                "signed index lists",
            ),
            (
                "a Release that cannot be read, signed with the release's key",
                release_unreadable,
                f"{DISTS}/Release: cannot be read (ValueError: ",
            ),
            (
                "folders nested deeper than a repository's",
                lambda folder: os.makedirs(os.path.join(folder, *["deep"] * 12)),
                f"{os.path.join(*['deep'] * 9)}: is deeper than a repository's folders",
            ),
            (
                "a folder in place of a listed package",
                folder_in_place,
                f"{pool_path}: is not a regular file",
            ),
            (
                "a listed package taken away",
                removed(pool_path),
                f"{pool_path}: is listed by the signed index, and missing",
            ),
            (
                "a foreign package in an index signed with the release's key",
                foreign_indexed,
                f"{index}: lists base-files at pool/main/b/base-files/"
                f"base-files_99_{ARCHITECTURE}.deb, which is not one of the project's packages in "
                "its pool",
            ),
            (
                "a package whose name is not its own, in an index signed with the release's key",
                renamed_indexed,
                f"{POOL}/{renamed}: says it is clock-report {VERSION} {ARCHITECTURE}, and the "
                f"signed index clock-report {VERSION} {ARCHITECTURE}, where its name says "
                f"clock-report {VERSION}-7 {ARCHITECTURE}",
            ),
        ]
        if RPM_BUILT and ARCHITECTURE in RPM_ARCHITECTURES:
            rpm = f"clock-report-{VERSION}-1.{RPM_ARCHITECTURES[ARCHITECTURE]}.rpm"
            rpm_path = os.path.join("rpm", "packages", rpm)
            repomd = os.path.join("rpm", "repodata", "repomd.xml")

            def signed_by_another_key(folder, name=rpm):
                # gpg's default key here is another of the user's keys.
                path = os.path.join(folder, "rpm", "packages", name)
                checked(["rpmsign", "--delsign", path])
                sign_rpm(path, "someone else")

            def rpm_put_signed_by_another_key(folder):
                shutil.copy(
                    os.path.join(folder, rpm_path),
                    os.path.join(folder, "rpm", "packages", rpm.replace("-1.", "-99.")),
                )
                signed_by_another_key(folder, rpm.replace("-1.", "-99."))

            def rpm_indexed_signed_by_another_key(folder):
                signed_by_another_key(folder)
                R.signed_anew(folder)

            def rpm_indexed_unsigned(folder):
                checked(["rpmsign", "--delsign", os.path.join(folder, rpm_path)])
                R.signed_anew(folder)

            def rpm_renamed_indexed(folder):
                packages = os.path.join(folder, "rpm", "packages")
                os.rename(
                    os.path.join(packages, rpm), os.path.join(packages, rpm.replace("-1.", "-7."))
                )
                R.signed_anew(folder)

            rows += [
                (
                    "an .rpm signed by another key put in the packages",
                    rpm_put_signed_by_another_key,
                    f"rpm/packages/{rpm.replace('-1.', '-99.')}: is not in the signed index",
                ),
                (
                    "the dnf index signed by another key",
                    other_key(repomd + ".asc", repomd, ["--armor", "--detach-sign"]),
                    f"{repomd}.asc: is not signed by the release's key",
                ),
                ("the dnf index not signed", removed(repomd + ".asc"), f"{repomd}.asc: is missing"),
                (
                    "a listed .rpm one byte longer",
                    lambda folder: append(folder, rpm_path),
                    f"{rpm_path}: is {size(rpm_path) + 1} bytes, more than the",
                ),
                (
                    "a listed .rpm of its size with other bytes",
                    lambda folder: flip(folder, rpm_path),
                    f"{rpm_path}: is not the file that the signed index lists (its SHA-256)",
                ),
                (
                    "an .rpm signed by another key, in an index signed with the release's key",
                    rpm_indexed_signed_by_another_key,
                    f"{rpm_path}: is not signed by the release's key",
                ),
                (
                    "an unsigned .rpm, in an index signed with the release's key",
                    rpm_indexed_unsigned,
                    f"{rpm_path}: is not signed by the release's key",
                ),
                (
                    "an .rpm whose name is not its own, in an index signed with the release's key",
                    rpm_renamed_indexed,
                    f"rpm/packages/{rpm.replace('-1.', '-7.')}: says it is clock-report {VERSION} "
                    f"1 {RPM_ARCHITECTURES[ARCHITECTURE]}",
                ),
            ]
        # The clean folder, which the rows spoil, publishes.
        made, repository = make_repositories(R.first, R.second_packages)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertTrue(os.path.isdir(os.path.join(repository, POOL)))
        for what, change, refusal in rows:
            with self.subTest(what):
                made, repository = make_repositories(R.changed(R.first, change), R.second_packages)
                self.assertNotEqual(made.returncode, 0, made.stdout)
                self.assertIn("make-repositories.py: the kept repository ", made.stderr)
                self.assertIn(f" cannot be used: {refusal}", made.stderr)
                # One line, never a traceback.
                self.assertEqual(made.stderr.count("\n"), 1, made.stderr)
                self.assertFalse(os.path.lexists(repository))

    def test_a_folder_older_than_what_was_published_is_not_signed(self):
        """Handed the first release's folder, the step that signs the kept
        folder anew in the second's build refuses it: it lacks the revision
        that the build is configured for; so does a release whose publisher's
        folder holds the second release. The second's folder is signed
        anew, dated now, for REPOSITORY_VALID_DAYS."""
        published = tempfile.mkdtemp(dir=R.directory.name)
        os.makedirs(os.path.join(published, "releases", f"{VERSION}-2"))
        for name in (SUMS, f"{SUMS}.asc"):
            shutil.copy(
                os.path.join(R.second_packages, name),
                os.path.join(published, "releases", f"{VERSION}-2"),
            )
        # The first of its packages that the folder lacks.
        lacked = (
            f"rpm/packages/clock-report-{VERSION}-2.{RPM_ARCHITECTURES[ARCHITECTURE]}.rpm"
            if RPM_BUILT
            else f"{POOL}/clock-report_{VERSION}-2_{ARCHITECTURE}.deb"
        )
        # A published first release whose .deb, signed for by the release's
        # key, is not the one that the kept folder holds.
        other = tempfile.mkdtemp(dir=R.directory.name)
        os.makedirs(os.path.join(other, "releases", VERSION))
        deb = f"clock-report_{VERSION}_{ARCHITECTURE}.deb"
        sums = os.path.join(other, "releases", VERSION, SUMS)
        with open(sums, "w", encoding="utf-8") as file:
            file.write(
                re.sub(
                    rf"^[0-9a-f]{{64}}(  {re.escape(deb)})$",
                    "0" * 64 + r"\1",
                    read(os.path.join(R.first_packages, SUMS)).decode(),
                    flags=re.M,
                )
            )
        R.sign(sums, sums + ".asc", "--armor", "--detach-sign")
        rows = [
            ("signed anew", None, {}, f"deb/dists: lists no clock-report {VERSION}-2, the version"),
            (
                "kept by a release, whose package is another",
                R.second_packages,
                {"PUBLISH_DIR": other},
                f"{POOL}/{deb}: is not the {deb} of the published release {VERSION}: the folder "
                "is older than what was published",
            ),
            (
                "kept by a release",
                R.second_packages,
                {"PUBLISH_DIR": published},
                f"{lacked}: is not the {os.path.basename(lacked)} of the published release "
                f"{VERSION}-2: the folder is older than what was published",
            ),
        ]
        for what, packages, settings, refusal in rows:
            with self.subTest(what):
                made, repository = make_repositories(R.first, packages, **settings)
                self.assertNotEqual(made.returncode, 0)
                self.assertIn(f" cannot be used: {refusal}", made.stderr)
                self.assertEqual(made.stderr.count("\n"), 1, made.stderr)
                self.assertFalse(os.path.lexists(repository))
        before = time.time()
        made, repository = make_repositories(R.second, None, REPOSITORY_VALID_DAYS="7")
        self.assertEqual(made.returncode, 0, made.stderr)
        fields = dict(
            re.findall(r"^([A-Za-z-]+): (.+)$", read(os.path.join(repository, DISTS, "Release"))
                       .decode(), re.M)
        )  # fmt: skip
        date = email.utils.parsedate_to_datetime(fields["Date"]).timestamp()
        self.assertGreaterEqual(date, int(before))
        valid_until = email.utils.parsedate_to_datetime(fields["Valid-Until"]).timestamp()
        self.assertEqual(valid_until - date, 7 * 86400)

    def test_a_release_that_makes_rpm_packages_publishes_a_dnf_repository(self):
        """A kept folder without one, or a release whose .rpm packages are
        missing, would publish a folder without the dnf repository, whose
        copy to the web server would remove the one that users have."""
        if not RPM_BUILT:
            self.skipTest("this build makes no .rpm package")
        made, repository = make_repositories(
            R.changed(R.first, lambda folder: shutil.rmtree(os.path.join(folder, "rpm"))),
            R.second_packages,
        )
        self.assertNotEqual(made.returncode, 0)
        self.assertIn(
            " cannot be used: rpm: is missing: the release makes a dnf repository", made.stderr
        )
        self.assertFalse(os.path.lexists(repository))
        made, repository = make_repositories(R.first, R.second_packages, only=".deb")
        self.assertNotEqual(made.returncode, 0)
        self.assertIn("the release made no .rpm package, and so no dnf repository", made.stderr)
        self.assertFalse(os.path.lexists(repository))

    def test_a_package_reaches_no_other_package(self):
        """A package of the project's name that would remove, replace or
        stand in for another package, signed with the release's key: kept,
        or the release's own, the release stops."""
        work = tempfile.mkdtemp(dir=R.directory.name)

        def rpm(tag):
            made = rpm_package(work, "clock-report", VERSION, tags=f"{tag}: base-files\n")
            sign_rpm(made)
            return made, os.path.join("rpm", "packages")

        def deb(tag):
            made = deb_package(
                tempfile.mkdtemp(dir=work), "clock-report", f"{VERSION}-99", ARCHITECTURE, "true",
                f"{tag}: base-files (<< 99), other\n",
            )  # fmt: skip
            named = os.path.join(
                os.path.dirname(made), f"clock-report_{VERSION}-99_{ARCHITECTURE}.deb"
            )
            os.rename(made, named)
            return named, POOL

        rows = [(deb, tag) for tag in ("Conflicts", "Breaks", "Replaces", "Provides")]
        if RPM_BUILT:
            rows += [(rpm, tag) for tag in ("Obsoletes", "Conflicts", "Provides")]
        for make, tag in rows:
            package, place = make(tag)
            name = os.path.basename(package)

            def kept(folder, package=package, place=place):
                shutil.copy(package, os.path.join(folder, place))
                R.signed_anew(folder)

            own = shutil.copytree(R.second_packages, os.path.join(work, f"{make.__name__}-{tag}"))
            shutil.copy(package, own)
            for what, folder, packages, refusal in (
                ("kept", R.changed(R.first, kept), R.second_packages,
                 f" cannot be used: {place}/{name}: "),
                ("the release's own", R.first, own, f"make-repositories.py: {name}: "),
            ):  # fmt: skip
                with self.subTest(package=make.__name__, tag=tag, what=what):
                    made, repository = make_repositories(folder, packages)
                    self.assertNotEqual(made.returncode, 0)
                    self.assertIn(
                        f"{refusal}{tag.lower()} base-files, which is not one of the project's "
                        "packages",
                        made.stderr,
                    )
                    self.assertFalse(os.path.lexists(repository))

    def test_no_link_in_a_path_is_followed_and_no_pipe_waited_on(self):
        """The check opens each file of the folder one component of its path
        at a time: a folder of the path swapped for a link after the walk
        that found none, and a pipe named as a listed file, are refused at
        once, in one line."""
        top = tempfile.mkdtemp(dir=R.directory.name)
        os.makedirs(os.path.join(top, "real", "pool"))
        with open(os.path.join(top, "real", "pool", "file"), "w", encoding="ascii") as file:
            file.write("bytes\n")
        os.symlink("real", os.path.join(top, "linked"))
        os.mkfifo(os.path.join(top, "real", "pipe"))
        script = (
            "import sys; sys.path.insert(0, sys.argv[1]); import verify\n"
            "kept = verify.Kept.__new__(verify.Kept); kept.top = sys.argv[2]\n"
            "kept.scratch = sys.argv[3]; kept.copy(sys.argv[4])\n"
        )
        scripts = os.path.join(SOURCE, "cmake", "scripts", "release")
        for relative, refusal in (
            ("real/pool/file", None),
            ("linked/pool/file", "a folder of its path is a symbolic link: linked"),
            ("real/pipe", "is not a regular file"),
        ):
            with self.subTest(relative):
                made = subprocess.run(
                    [sys.executable, "-c", script, scripts, top, tempfile.mkdtemp(dir=top),
                     relative],
                    capture_output=True, text=True, timeout=60, check=False,
                )  # fmt: skip
                if refusal is None:
                    self.assertEqual(made.returncode, 0, made.stderr)
                    continue
                self.assertEqual(
                    made.stderr,
                    f"make-repositories.py: the kept repository {top} cannot be used: "
                    f"{relative}: {refusal}\n",
                )

    def test_what_the_indexing_tools_warn_of_is_shown(self):
        """An apt-ftparchive that warns: the step says so, as its own
        warning, which the release shows."""
        work = tempfile.mkdtemp(dir=R.directory.name)
        warning = os.path.join(work, "apt-ftparchive")
        with open(warning, "w", encoding="ascii") as file:
            file.write(
                '#!/bin/sh\necho "W: a warning of its own" >&2\n'
                f'exec {shutil.which("apt-ftparchive")} "$@"\n'
            )
        os.chmod(warning, 0o755)
        made, repository = make_repositories(R.first, R.second_packages, APT_FTPARCHIVE=warning)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertIn(
            "make-repositories.py: warning: apt-ftparchive: W: a warning of its own\n", made.stdout
        )
        self.assertTrue(os.path.isdir(os.path.join(repository, POOL)))

    def test_the_release_stops_and_publishes_nothing(self):
        """A link named as a package, and a package of the same name as one
        of the release's with other bytes, in an index that the release's
        key signed (a rebuild that kept its revision), each stop the
        release with their reason: before anything is compiled, where the
        index tells that the package cannot be made again, else once the
        packages are made."""
        deb_name = f"clock-report_{VERSION}_{ARCHITECTURE}.deb"

        def link(folder):
            os.symlink(
                "/etc/passwd",
                os.path.join(folder, POOL, f"clock-report_{VERSION}-9_{ARCHITECTURE}.deb"),
            )

        def changed_and_signed(folder):
            work = tempfile.mkdtemp(dir=R.directory.name)
            rebuilt = deb_package(work, "clock-report", VERSION, ARCHITECTURE, "true")
            os.replace(rebuilt, os.path.join(folder, POOL, deb_name))
            R.signed_anew(folder)

        def same_fields_and_signed(folder):
            # The release's own package with one byte more in a file: its
            # index's fields are those of this build's.
            work = tempfile.mkdtemp(dir=R.directory.name)
            kept = os.path.join(folder, POOL, deb_name)
            checked(["dpkg-deb", "--raw-extract", kept, work])
            with open(os.path.join(work, "usr/share/doc/clock-report/copyright"), "a") as file:
                file.write("\n")
            rebuilt = os.path.join(tempfile.mkdtemp(dir=R.directory.name), deb_name)
            checked(["dpkg-deb", "--root-owner-group", "--build", work, rebuilt])
            os.replace(rebuilt, kept)
            R.signed_anew(folder)

        remedy = "give the rebuild the next CLOCK_REPORT_PACKAGE_REVISION"
        env = {**environment_of_a_user(), "GNUPGHOME": R.gnupg}
        for change, revision, refusal, first in (
            (link, "2", f"{POOL}/clock-report_{VERSION}-9_{ARCHITECTURE}.deb: is a symbolic link",
             False),
            (changed_and_signed, "1",
             f"lists pool/main/c/clock-report/{deb_name}, whose maintainer is 'Nobody", True),
        ) + (
            # The same revision again: its signed .rpm packages cannot be
            # made again, nor, without them, a .deb of other bytes.
            ((None, "1", "signed when it was made: a signed .rpm is never made again", True),)
            if RPM_BUILT else
            ((same_fields_and_signed, "1", "is not this release's: give the rebuild a new",
              False),)
        ):  # fmt: skip
            with self.subTest(change.__name__ if change else "the revision unraised"):
                kept = R.changed(R.first, change or (lambda folder: None))
                # A refusal that comes first finds nothing built: a
                # build folder of its own shows it.
                build = (
                    os.path.join(tempfile.mkdtemp(dir=R.directory.name), "build")
                    if first
                    else os.path.join(R.tree, "build")
                )
                configure_build(
                    R.tree, build, *R.options, f"-DCLOCK_REPORT_PACKAGE_REVISION={revision}",
                    f"-DCLOCK_REPORT_REPOSITORY={kept}", env=env,
                )  # fmt: skip
                made = run_build(build, "packages", env=env, check=False)
                said = " ".join((made.stdout + made.stderr).split())
                self.assertNotEqual(made.returncode, 0)
                self.assertIn(refusal, said)
                self.assertFalse(os.path.exists(os.path.join(build, "packages")))
                if first:
                    self.assertIn(remedy, said)
                    self.assertEqual(
                        glob.glob(os.path.join(build, "**", "*.o"), recursive=True), []
                    )

    def test_a_published_release_is_signed_anew_after_a_change(self):
        # The configure of a published release's build folder, again once
        # the tree has changed (here its source date), serves to sign the
        # published repository anew; a rebuild of it is refused.
        build = os.path.join(tempfile.mkdtemp(dir=R.directory.name), "build")
        env = {**environment_of_a_user(), "GNUPGHOME": R.gnupg, "SOURCE_DATE_EPOCH": "1"}
        configure_build(
            R.tree, build, *R.options, "-DCLOCK_REPORT_PACKAGE_REVISION=2",
            f"-DCLOCK_REPORT_REPOSITORY={R.second}", env=env,
        )  # fmt: skip
        run_build(build, "resign-repository", env=env)
        self.assertEqual(
            files_below(os.path.join(build, "resigned", REPOSITORY, POOL)),
            files_below(os.path.join(R.second, POOL)),
        )
        if RPM_BUILT:
            made = run_build(build, "packages", env=env, check=False)
            self.assertNotEqual(made.returncode, 0)
            self.assertIn("a signed .rpm is never made again", made.stdout + made.stderr)


class Publishing(unittest.TestCase):
    """The publish step puts a release, its rebuild and a re-signing into
    the folder that the web server serves, each whole, or refuses and
    changes nothing."""

    def published_first(self):
        """A folder that the first release has been published into."""
        top = tempfile.mkdtemp(dir=R.directory.name)
        made = publish(
            R.first_packages, PUBLISH_DIR=top, DEB_VERSION=VERSION, PACKAGE_REVISION="1",
            REPOSITORY="",
        )  # fmt: skip
        self.assertEqual(made.returncode, 0, made.stderr)
        return top

    def test_a_release_its_rebuild_and_a_re_signing_are_published(self):
        top = self.published_first()
        first = os.path.join(top, "releases", VERSION)
        self.assertEqual(files_below(first), release_files(R.first_packages))
        # The C library's source goes with the static program that holds
        # it, and only with it.
        self.assertEqual(
            c_library_sources(STATIC), {name for name in os.listdir(first) if "glibc" in name}
        )
        repository = os.path.join(top, REPOSITORY)
        self.assertEqual(
            files_below(repository), files_below(os.path.join(R.first_packages, REPOSITORY))
        )
        # The published repository signed anew: the rebuild, made before,
        # adds its packages to it all the same.
        resigned = os.path.dirname(R.resigned(repository))
        self.assertEqual(publish(resigned, PUBLISH_DIR=top, REPOSITORY=repository).returncode, 0)
        # The rebuild keeps the published repository itself; published
        # twice, it is the same. The first time, a publishing had stopped
        # between its renames, with the repository set aside.
        os.rename(repository, os.path.join(top, f".{REPOSITORY}.old"))
        for _ in range(2):
            made = publish(R.second_packages, PUBLISH_DIR=top, REPOSITORY=repository)
            self.assertEqual(made.returncode, 0, made.stderr)
            self.assertEqual(
                files_below(os.path.join(top, "releases", f"{VERSION}-2")),
                release_files(R.second_packages),
            )
            self.assertEqual(
                files_below(repository), files_below(os.path.join(R.second_packages, REPOSITORY))
            )
            self.assertEqual(files_below(first), release_files(R.first_packages))
        self.assertEqual(sorted(os.listdir(top)), ["releases", REPOSITORY])
        # A re-signing of what is published replaces its repository alone.
        resigned = os.path.dirname(R.resigned(repository))
        made = publish(resigned, PUBLISH_DIR=top, REPOSITORY=repository)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertEqual(files_below(repository), files_below(os.path.join(resigned, REPOSITORY)))
        self.assertNotEqual(
            read(os.path.join(repository, DISTS, "InRelease")),
            read(os.path.join(R.second_packages, REPOSITORY, DISTS, "InRelease")),
        )
        self.assertEqual(
            sorted(os.listdir(os.path.join(top, "releases"))), [VERSION, f"{VERSION}-2"]
        )
        # The release again would undo that signing.
        before = files_below(top)
        made = publish(R.second_packages, PUBLISH_DIR=top, REPOSITORY=repository)
        self.assertNotEqual(made.returncode, 0)
        self.assertIn("publishing it would undo a later signing", made.stderr)
        self.assertEqual(files_below(top), before)

    def test_the_release_after_a_change_of_keys_is_published(self):
        """It signed the kept .rpm packages anew: publishing takes each as
        the package it kept, and the one that the transition published,
        whose header is the same."""
        transition, after, new = R.key_change
        top = tempfile.mkdtemp(dir=R.directory.name)
        repository = shutil.copytree(transition, os.path.join(top, REPOSITORY))
        published = os.path.join(top, "releases", f"{VERSION}-3")
        for name, data in release_files(transition + "-packages").items():
            os.makedirs(os.path.dirname(os.path.join(published, name)), exist_ok=True)
            with open(os.path.join(published, name), "wb") as file:
                file.write(data)
        made = publish(
            after + "-packages", PUBLISH_DIR=top, REPOSITORY=repository, SIGNING_KEY=new,
            RETIRED_KEYS=R.fingerprint, DEB_VERSION=f"{VERSION}-4", PACKAGE_REVISION="4",
        )  # fmt: skip
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertEqual(files_below(repository), files_below(after))

    def test_what_is_not_the_release_publishes_nothing(self):
        top = self.published_first()
        repository = os.path.join(top, REPOSITORY)
        deb = f"clock-report_{VERSION}-2_{ARCHITECTURE}.deb"
        source = f"clock-report-{VERSION}.tar.gz"

        def without(folder):
            os.remove(os.path.join(folder, deb))

        def with_more(folder):
            with open(os.path.join(folder, "notes.txt"), "w", encoding="ascii") as file:
                file.write("not the release's\n")

        def changed(folder):
            with open(os.path.join(folder, source), "ab") as file:
                file.write(b"\0")

        def signed_otherwise(folder):
            # A signature by the release's key, of another file.
            shutil.copy(os.path.join(folder, f"{source}.asc"), os.path.join(folder, f"{SUMS}.asc"))

        def linked(folder):
            index = os.path.join(folder, REPOSITORY, DISTS, "Release")
            os.replace(index, index + ".real")
            os.symlink("Release.real", index)

        def another_repository(folder):
            shutil.rmtree(os.path.join(folder, REPOSITORY))
            shutil.copytree(R.first, os.path.join(folder, REPOSITORY), symlinks=True)

        def tampered(path, data):
            def change(folder):
                with open(os.path.join(folder, REPOSITORY, path), "wb") as file:
                    file.write(data)

            return change

        def published_before():
            os.makedirs(os.path.join(top, "releases", f"{VERSION}-2"))

        def repository_changed():
            with open(os.path.join(repository, POOL, "clock-report_9.9.9_all.deb"), "wb") as file:
                file.write(b"another's\n")

        rows = [
            # (what, change of the release's folder, of the published one, settings, refusal)
            ("a file missing", without, None, {}, f"{deb} is missing"),
            ("a file that SHA256SUMS does not list", with_more, None, {},
             "notes.txt is not the release's"),
            ("a changed file", changed, None, {}, f"{source} is not the file that SHA256SUMS"),
            ("an unsigned release", None, None, {"SIGNING_KEY": ""}, "is an unsigned release"),
            ("a build that is no release's", None, None, {"RELEASE": "OFF"},
             "this build is not configured for a release"),
            ("another revision than the build's", None, None,
             {"PACKAGE_REVISION": "3", "DEB_VERSION": f"{VERSION}-3"},
             f"is of the version {VERSION}-2, where this build makes {VERSION}-3"),
            ("a signature of another file", signed_otherwise, None, {},
             f"{SUMS}.asc: is not signed by the release's key"),
            ("a link in the repository", linked, None, {},
             f"{os.path.join(DISTS, 'Release')}: is a symbolic link"),
            ("a fingerprint that is not the key's",
             tampered("clock-report-archive-keyring.fingerprint", b"0" * 40 + b"\n"), None, {},
             "clock-report-archive-keyring.fingerprint is not the file that the release's key "
             "vouches for"),
            ("an index that the signed one lists otherwise",
             tampered(os.path.join(DISTS, "main", f"binary-{ARCHITECTURE}", "Packages.xz"),
                      b"not xz\n"), None, {},
             "Packages.xz is not the file that the release's key vouches for"),
            ("a file that no release makes", tampered("index.html", b"<p>\n"), None, {},
             "index.html is no file of a repository that the release makes"),
            ("a manifest that its signature does not sign",
             tampered("SHA256SUMS", b"0" * 64 + b"  index.html\n"), None, {},
             "SHA256SUMS.asc: is not signed by the release's key"),
            ("another release's repository", another_repository, None, {},
             f"as {SUMS} lists it: it is another release's repository"),
            ("a kept folder that is not the published one", None, None,
             {"REPOSITORY": R.first}, "which publishing would replace"),
            ("another release published under its version", None, published_before, {},
             "is there already, and not as this release"),
            ("a published repository changed since it was kept", None, repository_changed, {},
             "the published repository changed after the release kept it"),
        ]  # fmt: skip
        for what, change, change_published, settings, refusal in rows:
            with self.subTest(what):
                folder = shutil.copytree(
                    R.second_packages,
                    os.path.join(tempfile.mkdtemp(dir=R.directory.name), "packages"),
                    symlinks=True,
                )
                if change:
                    change(folder)
                if change_published:
                    change_published()
                before = files_below(top), sorted(os.walk(top))
                made = publish(folder, **{"PUBLISH_DIR": top, "REPOSITORY": repository, **settings})
                self.assertNotEqual(made.returncode, 0)
                self.assertIn(refusal, made.stderr)
                self.assertIn("nothing is published", made.stderr)
                self.assertEqual((files_below(top), sorted(os.walk(top))), before)
                if change_published:
                    shutil.rmtree(top)
                    top = self.published_first()
                    repository = os.path.join(top, REPOSITORY)


if __name__ == "__main__":
    unittest.main()
