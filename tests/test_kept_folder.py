# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""The folder that a release keeps, and the folder it publishes into: both
may have come back from the web server, and neither is signed or
published unless the release's key vouches for all of it. Each spoiling
is a row: the release, the re-signing or the publishing refuses it with a
line that names the file, and changes nothing."""

import glob
import os
import re
import shutil
import tempfile
import unittest

from settings import (
    ARCHITECTURE,
    RPM_ARCHITECTURES,
    RPM_BUILT,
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
                f"{index}: is not the file that the signed index lists",
            ),
            (
                "a listed package with other bytes",
                lambda folder: append(folder, pool_path),
                f"{pool_path}: is not the file that the signed index lists",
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
                checked(
                    [
                        "rpmsign",
                        "--addsign",
                        "--define",
                        "_gpg_name someone else",
                        "--define",
                        "__gpg /usr/bin/gpg",
                        path,
                    ],
                    env=R.gpg_env,
                )

            def rpm_put_signed_by_another_key(folder):
                shutil.copy(
                    os.path.join(folder, rpm_path),
                    os.path.join(folder, "rpm", "packages", rpm.replace("-1.", "-99.")),
                )
                signed_by_another_key(folder, rpm.replace("-1.", "-99."))

            def rpm_indexed_signed_by_another_key(folder):
                signed_by_another_key(folder)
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
                    "a listed .rpm with other bytes",
                    lambda folder: append(folder, rpm_path),
                    f"{rpm_path}: is not the file that the signed index lists",
                ),
                (
                    "an .rpm signed by another key, in an index signed with the release's key",
                    rpm_indexed_signed_by_another_key,
                    f"{rpm_path}: is not signed by the release's key",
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
                self.assertFalse(os.path.lexists(repository))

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
