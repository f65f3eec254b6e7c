# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""The signed apt and dnf repositories of signed releases, tried with the
real clients, each in a root of its own that has never seen the project,
the repositories served from the loopback address by the test's own HTTP
server. A user adds the repository as the README says (apt) or from its
.repo file (dnf), installs, takes the next revision once it is published
into the same repository folder, and removes it; a changed index, another
key and no signature are refused with the client's own words. Two releases
of one commit give the same repositories, their signatures aside."""

import email.utils
import functools
import glob
import gzip
import http.server
import json
import os
import platform
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from settings import (
    APT_CLIENT_SKIP_REASON,
    ARCHITECTURE,
    BUILD_TYPE,
    DNF_CLIENT_SKIP_REASON,
    HOMEPAGE,
    RPM_ARCHITECTURES,
    RPM_BUILT,
    SOURCE,
    STATIC,
    VERSION,
)
from builds import (
    REPOSITORY,
    c_library_sources,
    clone,
    configure_build,
    difference,
    make_packages,
    run_build,
)
from oracle import assert_reports_present
from signing_material import new_key, release_teardown, set_up_release
from support import checked, environment_of_a_user, files_below, read, readme_block

# Where the README's lines fetch the repository from: the published one's
# place, which the tests' server stands for.
README_URL = f"{HOMEPAGE}repository/"
KEYRING = "clock-report-archive-keyring"
# What the roots run: a user's plain environment, in English.
ROOT_ENV = ["PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root", "LC_ALL=C", "TZ=UTC"]


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def apt_date(seconds):
    return time.strftime("%a, %d %b %Y %H:%M:%S UTC", time.gmtime(seconds))


def deb_package(folder, name, version, architecture, postinst):
    """A .deb of the test's own, which runs `postinst` as root where it is
    installed."""
    top = tempfile.mkdtemp(dir=folder)
    os.mkdir(os.path.join(top, "DEBIAN"))
    with open(os.path.join(top, "DEBIAN", "control"), "w", encoding="ascii") as file:
        file.write(
            f"Package: {name}\nVersion: {version}\nArchitecture: {architecture}\n"
            "Maintainer: Nobody <nobody@clock-report.invalid>\nDescription: not the project's\n"
        )
    script = os.path.join(top, "DEBIAN", "postinst")
    with open(script, "w", encoding="ascii") as file:
        file.write(f"#!/bin/sh\n{postinst}\n")
    os.chmod(script, 0o755)
    deb = os.path.join(folder, f"{name}.deb")
    checked(["dpkg-deb", "--root-owner-group", "--build", top, deb])
    return deb


def rpm_package(folder, name, version, epoch=0, provides=()):
    """A noarch .rpm of the test's own, unsigned, that provides `provides`
    and needs nothing."""
    top = tempfile.mkdtemp(dir=folder)
    recipe = os.path.join(top, f"{name}.rpmbuild")
    provided = "".join(f"Provides: {what}\n" for what in provides)
    with open(recipe, "w", encoding="ascii") as file:
        file.write(
            f"Name: {name}\nEpoch: {epoch}\nVersion: {version}\nRelease: 1\n"
            f"Summary: not the project's\nLicense: MIT\nBuildArch: noarch\n{provided}"
            f"%description\nNot the project's.\n%files\n"
        )
    checked(["rpmbuild", "--quiet", "-bb", "--define", f"_topdir {top}", recipe])
    (rpm,) = glob.glob(os.path.join(top, "RPMS", "noarch", "*.rpm"))
    return rpm


def deb_files(deb):
    """The files of a .deb, each path (without ./) and its bytes."""
    with tempfile.TemporaryDirectory() as scratch:
        checked(["dpkg-deb", "--extract", deb, scratch])
        return files_below(scratch)


def rpm_files(rpm):
    """The files of an .rpm, each path (without /) and its bytes."""
    with tempfile.TemporaryDirectory() as scratch:
        with open(rpm, "rb") as package:
            archive = subprocess.run(
                ["rpm2cpio", "-"], stdin=package, capture_output=True, check=True, timeout=60
            ).stdout
        subprocess.run(
            ["cpio", "-idm", "--quiet"], input=archive, cwd=scratch, check=True, timeout=60
        )
        return files_below(scratch)


class Releases:
    """Three signed releases' repository folders, made once for every test
    of this module, each served at `url` when published: `first` and
    `again`, two releases of one commit from clones at different paths and
    under other umasks, and
    `second`, the next revision published into `first`'s folder, with
    their packages beside them (`first_packages`, `second_packages`)."""

    def __init__(self):
        set_up_release(self)
        work = self.directory.name
        self.served = os.path.join(work, "served")
        self.http = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(Quiet, directory=self.served)
        )
        threading.Thread(target=self.http.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.http.server_port}/"
        # Every setting that a configure of this module changes, at its
        # default: each configure of the one build folder starts from them.
        self.options = [
            f"-DCLOCK_REPORT_SIGNING_KEY={self.fingerprint}",
            "-DCLOCK_REPORT_RETIRED_KEYS=",
            "-DCLOCK_REPORT_PACKAGE_REVISION=1",
            "-DCLOCK_REPORT_REPOSITORY=",
            "-DCLOCK_REPORT_WINDOWS=OFF",
            f"-DCLOCK_REPORT_REPOSITORY_URL={self.url}",
        ]
        self.changed_keys = None
        self.source_date = int(checked(["git", "-C", self.tree, "log", "-1", "--format=%ct"]))
        packages = self.release(self.tree)
        self.first = shutil.copytree(os.path.join(packages, "repository"), f"{work}/first")
        self.signed = {self.first: self.signing}
        self.first_packages = shutil.copytree(packages, f"{work}/first-packages")
        other = os.path.join(work, "another", "clone")
        clone(other)
        packages = self.release(other, umask="077")
        self.again = shutil.copytree(os.path.join(packages, "repository"), f"{work}/again")
        packages = self.release(
            self.tree,
            "-DCLOCK_REPORT_PACKAGE_REVISION=2",
            f"-DCLOCK_REPORT_REPOSITORY={self.first}",
        )
        self.second = shutil.copytree(os.path.join(packages, "repository"), f"{work}/second")
        self.signed[self.second] = self.signing
        self.second_packages = shutil.copytree(packages, f"{work}/second-packages")
        self.settings = shutil.copy(
            os.path.join(self.tree, "build", "release-settings.json"), f"{work}/second.json"
        )

    def release(self, tree, *options, umask="022"):
        """The packages of a release; the span of time in which it was
        made, and so its repository signed, in `signing`."""
        before = int(time.time())
        packages = make_packages(
            tree,
            "UTC",
            umask,
            BUILD_TYPE,
            options=[*self.options, *options],
            GNUPGHOME=self.gnupg,
        )
        self.signing = (before, int(time.time()))
        return packages

    def close(self):
        self.http.shutdown()
        self.http.server_close()
        release_teardown(self)

    def publish(self, folder):
        """Serves `folder` from now on, in place of what was served."""
        link = self.served + ".new"
        os.symlink(folder, link)
        os.replace(link, self.served)

    def changed(self, source, change):
        """A copy of the repository folder `source`, changed by `change`."""
        copy = shutil.copytree(
            source,
            os.path.join(tempfile.mkdtemp(dir=self.directory.name), "r"),
            symlinks=True,
        )
        change(copy)
        return copy

    def gpg(self, *args, **kwargs):
        return checked(["gpg", "--batch", "--yes", *args], env=self.gpg_env, **kwargs)

    def sign(self, signed, signature, *how):
        """Signs with the release's key, as its publisher's pipeline does."""
        self.gpg("--local-user", self.fingerprint, *how, "--output", signature, signed)

    def signed_anew(self, folder, date=None, valid_days=30):
        """Indexes and signs a repository folder anew with the release's
        key, whatever it holds: what a pipeline that someone else controls
        publishes, or an index signed long ago (`date`)."""
        date = int(time.time()) if date is None else date
        deb = os.path.join(folder, "deb")
        dists = os.path.join(deb, "dists", "stable")
        shutil.rmtree(dists)
        debs = glob.glob(os.path.join(deb, "pool", "**", "*.deb"), recursive=True)
        architectures = sorted(
            {checked(["dpkg-deb", "--field", path, "Architecture"]).strip() for path in debs}
            - {"all"}
        )
        for arch in architectures:
            index = os.path.join(dists, "main", f"binary-{arch}")
            os.makedirs(index)
            packages = checked(["apt-ftparchive", "--arch", arch, "packages", "pool"], cwd=deb)
            with open(os.path.join(index, "Packages"), "w", encoding="utf-8") as file:
                file.write(packages)
        fields = {
            "Origin": "clock-report",
            "Label": "clock-report",
            "Suite": "stable",
            "Codename": "stable",
            "Architectures": " ".join(architectures),
            "Components": "main",
        }
        options = [f"-oAPT::FTPArchive::Release::{key}={value}" for key, value in fields.items()]
        release = os.path.join(dists, "Release")
        text = checked(["apt-ftparchive", *options, "release", "."], cwd=dists)
        dates = f"Date: {apt_date(date)}\nValid-Until: {apt_date(date + valid_days * 86400)}\n"
        with open(release, "w", encoding="utf-8") as file:
            file.write(re.sub(r"^Date: .*\n", dates, text, flags=re.M))
        self.sign(release, os.path.join(dists, "InRelease"), "--clearsign")
        self.sign(release, release + ".gpg", "--armor", "--detach-sign")
        rpm = os.path.join(folder, "rpm")
        if os.path.isdir(rpm):
            shutil.rmtree(os.path.join(rpm, "repodata"))
            checked(["createrepo_c", "--quiet", "--no-database", rpm])
            repomd = os.path.join(rpm, "repodata", "repomd.xml")
            self.sign(repomd, repomd + ".asc", "--armor", "--detach-sign")
        return folder

    def configure(self, *options):
        """Configures the tree's build folder with the module's settings and
        `options`; returns the folder, the environment to build in, and
        what configure said."""
        build = os.path.join(self.tree, "build")
        env = {**environment_of_a_user(), "GNUPGHOME": self.gnupg}
        made = configure_build(self.tree, build, *self.options, *options, env=env, check=False)
        if made.returncode != 0:
            raise AssertionError(f"configure failed:\n{made.stdout}{made.stderr}")
        return build, env, made.stdout + made.stderr

    def resigned(self, kept):
        """The resign-repository target's repository of a kept folder."""
        build, env, _ = self.configure(f"-DCLOCK_REPORT_REPOSITORY={kept}")
        run_build(build, "resign-repository", env=env)
        return os.path.join(build, "resigned", "repository")

    def key_change(self):
        """The releases of a change from the release's key A to a key B,
        made once: the transition, signed with A and B, published into
        `second`'s folder, and the release after it, signed with B alone,
        published into the transition's. Returns their folders and B."""
        if self.changed_keys is None:
            new = new_key(self.gpg_env, "clock-report next key <next@clock-report.invalid>")
            work = self.directory.name
            packages = self.release(
                self.tree,
                "-DCLOCK_REPORT_PACKAGE_REVISION=3",
                f"-DCLOCK_REPORT_REPOSITORY={self.second}",
                f"-DCLOCK_REPORT_SIGNING_KEY={self.fingerprint};{new}",
            )
            transition = shutil.copytree(os.path.join(packages, "repository"), f"{work}/both")
            packages = self.release(
                self.tree,
                "-DCLOCK_REPORT_PACKAGE_REVISION=4",
                f"-DCLOCK_REPORT_REPOSITORY={transition}",
                f"-DCLOCK_REPORT_SIGNING_KEY={new}",
                f"-DCLOCK_REPORT_RETIRED_KEYS={self.fingerprint}",
            )
            after = shutil.copytree(os.path.join(packages, "repository"), f"{work}/new-only")
            self.changed_keys = transition, after, new
        return self.changed_keys


R = None


def setUpModule():  # noqa: N802 (unittest's name)
    global R  # pylint: disable=global-statement
    R = Releases()


def tearDownModule():  # noqa: N802
    R.close()


DISTS = os.path.join("deb", "dists", "stable")
SUMS = "SHA256SUMS"
POOL = os.path.join("deb", "pool", "main", "c", "clock-report")


class Published(unittest.TestCase):
    """What the repositories hold, read without a client."""

    def test_the_repositories_are_signed_and_hold_each_release(self):
        dists = os.path.join(R.second, DISTS)
        signed = [
            (os.path.join(dists, "InRelease"), None),
            (os.path.join(dists, "Release.gpg"), os.path.join(dists, "Release")),
        ]
        if RPM_BUILT:
            repodata = os.path.join(R.second, "rpm", "repodata")
            signed.append(
                (os.path.join(repodata, "repomd.xml.asc"), os.path.join(repodata, "repomd.xml"))
            )
        keyring = os.path.join(R.second, KEYRING + ".gpg")
        for signature, data in signed:
            with self.subTest(os.path.basename(signature)):
                checked(["gpgv", "--keyring", keyring, signature, *([data] if data else [])])
        # The key is the release's, in both forms, and its fingerprint the one given.
        for name in (KEYRING + ".gpg", KEYRING + ".asc"):
            shown = R.gpg("--with-colons", "--show-keys", os.path.join(R.second, name))
            self.assertEqual(
                re.findall(r"^fpr:(?:[^:]*:){8}([0-9A-F]+):", shown, re.M)[:1], [R.fingerprint]
            )
        self.assertEqual(
            read(os.path.join(R.second, KEYRING + ".fingerprint")).decode(),
            R.fingerprint + "\n",
        )
        # Both revisions, each as its release made it, and the package that
        # adds the repository, of each; the newest of that at the top.
        pool = os.path.join(R.second, POOL)
        debs = [
            f"clock-report_{VERSION}_{ARCHITECTURE}.deb",
            f"clock-report_{VERSION}-2_{ARCHITECTURE}.deb",
        ]
        keyrings = [f"{KEYRING}_{VERSION}_all.deb", f"{KEYRING}_{VERSION}-2_all.deb"]
        self.assertEqual(set(os.listdir(pool)), set(debs + keyrings))
        self.assertEqual(
            read(os.path.join(pool, debs[0])), read(os.path.join(R.first_packages, debs[0]))
        )
        self.assertEqual(
            read(os.path.join(pool, keyrings[1])), read(os.path.join(R.second, f"{KEYRING}.deb"))
        )
        packages = read(os.path.join(dists, "main", f"binary-{ARCHITECTURE}", "Packages")).decode()
        self.assertEqual(
            sorted(re.findall(r"^Version: (.*)$", packages, re.M)),
            [VERSION, VERSION, f"{VERSION}-2", f"{VERSION}-2"],
        )
        # What the keyring package adds to apt: the key, the source that
        # names it, and the pin.
        files = deb_files(os.path.join(R.second, f"{KEYRING}.deb"))
        self.assertEqual(files[f"usr/share/keyrings/{KEYRING}.gpg"], read(keyring))
        self.assertEqual(
            files["etc/apt/sources.list.d/clock-report.sources"].decode(),
            f"Types: deb\nURIs: {R.url}deb\nSuites: stable\nComponents: main\n"
            f"Signed-By: /usr/share/keyrings/{KEYRING}.gpg\n",
        )
        self.assertIn(
            f"Package: clock-report {KEYRING}\nPin: release o=clock-report\nPin-Priority: 500\n",
            files["etc/apt/preferences.d/clock-report.pref"].decode(),
        )
        if RPM_BUILT and ARCHITECTURE in RPM_ARCHITECTURES:
            rpm = RPM_ARCHITECTURES[ARCHITECTURE]
            releases = [
                f"clock-report-release-{VERSION}-{revision}.noarch.rpm" for revision in (1, 2)
            ]
            self.assertEqual(
                sorted(os.listdir(os.path.join(R.second, "rpm", "packages"))),
                [f"clock-report-{VERSION}-{revision}.{rpm}.rpm" for revision in (1, 2)] + releases,
            )
            self.assertEqual(
                read(os.path.join(R.second, "rpm", "packages", releases[1])),
                read(os.path.join(R.second, "clock-report-release.rpm")),
            )
            # What the release package adds to dnf: every check of dnf's
            # turned on, the key, and only the project's own packages.
            files = rpm_files(os.path.join(R.second, "clock-report-release.rpm"))
            key = f"etc/pki/rpm-gpg/RPM-GPG-KEY-clock-report-{R.fingerprint}"
            self.assertEqual(set(files), {"etc/yum.repos.d/clock-report.repo", key})
            shown = R.gpg("--with-colons", "--show-keys", "-", input=files[key].decode())
            self.assertEqual(
                re.findall(r"^fpr:(?:[^:]*:){8}([0-9A-F]+):", shown, re.M)[:1], [R.fingerprint]
            )
            repo = files["etc/yum.repos.d/clock-report.repo"].decode()
            for line in (
                f"baseurl={R.url}rpm",
                "gpgcheck=1",
                "repo_gpgcheck=1",
                f"gpgkey=file:///{key}",
                "includepkgs=clock-report clock-report-release",
            ):
                self.assertIn(f"\n{line}\n", repo)

    def test_the_indexes_carry_the_time_of_signing_and_a_valid_until(self):
        """Release's Date and repomd.xml's revision and times are when it
        was signed, and Release valid for the default 30 days."""
        for folder in (R.first, R.second):
            earliest, latest = R.signed[folder]
            with self.subTest(os.path.basename(folder)):
                fields = dict(
                    re.findall(
                        r"^([A-Za-z-]+): (.+)$",
                        read(os.path.join(folder, DISTS, "Release")).decode(),
                        re.M,
                    )
                )
                date = email.utils.parsedate_to_datetime(fields["Date"]).timestamp()
                self.assertTrue(earliest <= date <= latest, (earliest, fields["Date"], latest))
                valid_until = email.utils.parsedate_to_datetime(fields["Valid-Until"]).timestamp()
                self.assertEqual(valid_until - date, 30 * 86400)
                if not RPM_BUILT:
                    continue
                repomd = read(os.path.join(folder, "rpm", "repodata", "repomd.xml")).decode()
                (revision,) = map(int, re.findall(r"<revision>([0-9]+)</revision>", repomd))
                self.assertTrue(earliest <= revision <= latest, (earliest, revision, latest))
                self.assertEqual(
                    set(map(int, re.findall(r"<timestamp>([0-9]+)</timestamp>", repomd))),
                    {revision},
                )

    def test_two_releases_of_one_commit_give_the_same_repositories(self):
        """But for the signed indexes, which hold the time they were signed
        (Release's Date and Valid-Until, repomd.xml), their signatures, the
        signed .rpm packages, which hold the time of their signature, and
        the dnf indexes that name the packages' sums. A signed .rpm is
        compared by the digest of its header, which its signature covers
        and which holds its payload's digest."""
        signed = {"InRelease", "Release.gpg", "repomd.xml.asc", "repomd.xml", "Release"}
        for folder, _, names in os.walk(R.first):
            for name in names:
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, R.first)
                if name in signed or relative.startswith(os.path.join("rpm", "repodata")):
                    continue
                with self.subTest(relative):
                    other = os.path.join(R.again, relative)
                    if name.endswith(".rpm"):
                        self.assertEqual(self.signed_digest(path), self.signed_digest(other))
                    else:
                        self.assertEqual(difference(path, other), "")
        self.assertEqual(sorted(self.listing(R.first)), sorted(self.listing(R.again)))
        if RPM_BUILT:
            for kind in ("primary", "filelists", "other"):
                with self.subTest(kind):
                    self.assertEqual(self.dnf_index(R.first, kind), self.dnf_index(R.again, kind))
        release = os.path.join(DISTS, "Release")
        self.assertEqual(
            self.undated(os.path.join(R.first, release)),
            self.undated(os.path.join(R.again, release)),
        )
        # The clear-signed Release is the Release.
        dists = os.path.join(R.again, DISTS)
        with tempfile.TemporaryDirectory() as scratch:
            text = os.path.join(scratch, "Release")
            checked(
                [
                    "gpgv",
                    "--keyring",
                    os.path.join(R.again, KEYRING + ".gpg"),
                    "--output",
                    text,
                    os.path.join(dists, "InRelease"),
                ]
            )
            self.assertEqual(read(text), read(os.path.join(dists, "Release")))

    @staticmethod
    def undated(path):
        return re.sub(rb"^(Date|Valid-Until): .*\n", b"", read(path), flags=re.M)

    @staticmethod
    def listing(top):
        """The files of a repository folder, but the dnf indexes, whose
        names hold their sums."""
        return [
            os.path.relpath(os.path.join(folder, name), top)
            for folder, _, names in os.walk(top)
            for name in names
            if os.path.basename(folder) != "repodata" or name.startswith("repomd.xml")
        ]

    @staticmethod
    def dnf_index(top, kind):
        """A dnf package index, with what a package's signature changes
        left out: the package's sum, its size, and where its header is.
        Every time in it stays."""
        (path,) = glob.glob(os.path.join(top, "rpm", "repodata", f"*-{kind}.xml.gz"))
        text = gzip.decompress(read(path)).decode()
        text = re.sub(r'pkgid="[0-9a-f]+"|<checksum type="sha256" pkgid="YES">[0-9a-f]+<', "", text)
        return re.sub(r'(package|start|end)="[0-9]+"', "", text)

    @staticmethod
    def signed_digest(rpm):
        return checked(["rpm", "-qp", "--qf", "%{SHA256HEADER}", rpm])


def make_repositories(kept, packages, **changed):
    """Runs the release's repository step on a copy of the release's
    `packages` with `kept` as the kept folder, and the `changed` settings;
    returns its result and the folder that it was to make."""
    with open(R.settings, encoding="utf-8") as file:
        settings = json.load(file)
    settings.update(REPOSITORY=kept, **changed)
    work = tempfile.mkdtemp(dir=R.directory.name)
    path = os.path.join(work, "release-settings.json")
    with open(path, "w", encoding="utf-8") as file:
        json.dump(settings, file)
    release = os.path.join(work, "release")
    os.mkdir(release)
    for name in os.listdir(packages):
        if name.endswith((".deb", ".rpm")):
            shutil.copy(os.path.join(packages, name), release)
    result = subprocess.run(
        [
            sys.executable,
            os.path.join(SOURCE, "cmake", "scripts", "release", "make-repositories.py"),
            path,
            release,
            str(R.source_date),
        ],
        capture_output=True,
        text=True,
        timeout=600,
        check=False,
        env={**environment_of_a_user(), "GNUPGHOME": R.gnupg},
    )
    return result, os.path.join(release, "repository")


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


def publish(folder, **changed):
    """Runs the publish step on a release's folder (or a re-signing's) with
    the second release's settings and the `changed` ones; returns its
    result."""
    with open(R.settings, encoding="utf-8") as file:
        settings = json.load(file)
    # This module's releases leave out what takes long to make, the other
    # architectures: they are published as the release preset's would be.
    settings.update({"RELEASE": "ON", **changed})
    path = os.path.join(tempfile.mkdtemp(dir=R.directory.name), "release-settings.json")
    with open(path, "w", encoding="utf-8") as file:
        json.dump(settings, file)
    return subprocess.run(
        [sys.executable, os.path.join(SOURCE, "cmake", "scripts", "release", "publish.py"), path,
         folder],
        capture_output=True, text=True, timeout=600, check=False,
        env={**os.environ, "GNUPGHOME": R.gnupg},
    )  # fmt: skip


def release_files(packages):
    """A release folder's files but its repository's."""
    return {
        name: data
        for name, data in files_below(packages).items()
        if not name.startswith(REPOSITORY + os.sep)
    }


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


class SigningKeys(unittest.TestCase):
    """A release signed with more than one key, and a key's expiry."""

    def test_a_transition_is_signed_with_each_key(self):
        transition, _, new = R.key_change()
        dists = os.path.join(transition, DISTS)
        signed = [
            (os.path.join(dists, "InRelease"),),
            (os.path.join(dists, "Release.gpg"), os.path.join(dists, "Release")),
        ]
        if RPM_BUILT:
            repomd = os.path.join(transition, "rpm", "repodata", "repomd.xml")
            signed.append((repomd + ".asc", repomd))
        keyring = os.path.join(transition, KEYRING + ".gpg")
        for files in signed:
            with self.subTest(os.path.basename(files[0])):
                status = checked(["gpgv", "--status-fd", "1", "--keyring", keyring, *files])
                self.assertEqual(
                    sorted(
                        re.findall(r"^\[GNUPG:\] VALIDSIG (?:\S+ ){9}([0-9A-F]+)$", status, re.M)
                    ),
                    sorted([R.fingerprint, new]),
                )
        self.assertEqual(
            read(os.path.join(transition, KEYRING + ".fingerprint")).decode(),
            f"{R.fingerprint}\n{new}\n",
        )

    def test_a_key_that_expires_within_90_days_is_named(self):
        soon = new_key(R.gpg_env, "clock-report short key <soon@clock-report.invalid>", "30d")
        later = new_key(R.gpg_env, "clock-report long key <later@clock-report.invalid>", "1y")
        for key, warned in ((soon, True), (later, False)):
            with self.subTest(warned=warned):
                _, _, said = R.configure(f"-DCLOCK_REPORT_SIGNING_KEY={later};{key}")
                said = " ".join(said.split())
                self.assertEqual(
                    f"The signing key {soon} expires on " in said, warned, said[-2000:]
                )
                if warned:
                    day = time.strftime("%Y-%m-%d", time.gmtime(time.time() + 30 * 86400))
                    self.assertIn(f"{soon} expires on {day}: then apt", said)
                    self.assertIn("Extend it (gpg --quick-set-expire", said)
                self.assertNotIn(f"The signing key {later} expires", said)


def client(args, check, env=None):
    """Runs a package manager's command with no input; returns its result,
    which must be a success where `check`."""
    result = subprocess.run(
        args,
        capture_output=True,
        text=True,
        timeout=900,
        check=False,
        env=env,
        stdin=subprocess.DEVNULL,
    )
    if check and result.returncode != 0:
        raise AssertionError(
            f"{' '.join(args)} exited {result.returncode}:\n{result.stdout}{result.stderr}"
        )
    return result


def in_root(root, script, check=True):
    """Runs a shell script in the root, as root would there."""
    return client(["chroot", root, "/usr/bin/env", "-i", *ROOT_ENV, "sh", "-c", script], check)


class AptRepository(unittest.TestCase):
    """apt, in fresh minimal Debian roots (mmdebstrap's apt variant, and
    curl and gpg, which the README's lines use), with no package source but
    ours."""

    @classmethod
    def setUpClass(cls):
        if APT_CLIENT_SKIP_REASON:
            raise unittest.SkipTest(APT_CLIENT_SKIP_REASON)
        cls.roots = tempfile.TemporaryDirectory()
        cls.tarball = os.path.join(cls.roots.name, "root.tar")
        codename = platform.freedesktop_os_release()["VERSION_CODENAME"]
        sources = [
            path
            for path in ["/etc/apt/sources.list", *sorted(glob.glob("/etc/apt/sources.list.d/*"))]
            if path.endswith((".list", ".sources"))
            and os.path.exists(path)
            and os.path.getsize(path)
        ]
        checked(
            [
                "mmdebstrap",
                "--quiet",
                "--variant=apt",
                "--include=curl,ca-certificates,gpg",
                codename,
                cls.tarball,
                *sources,
            ],
            timeout=1800,
        )

    @classmethod
    def tearDownClass(cls):
        cls.roots.cleanup()

    def fresh_root(self):
        """A root of its own, unpacked anew: no package source, and dpkg
        told that it has no terminal of its own."""
        root = tempfile.mkdtemp(dir=self.roots.name)
        checked(["tar", "-xf", self.tarball, "-C", root])
        sources = os.path.join(root, "etc/apt/sources.list.d")
        shutil.rmtree(sources)
        os.mkdir(sources)
        if os.path.exists(os.path.join(root, "etc/apt/sources.list")):
            os.remove(os.path.join(root, "etc/apt/sources.list"))
        with open(
            os.path.join(root, "etc/apt/apt.conf.d/90-no-pty"), "w", encoding="ascii"
        ) as file:
            file.write('Dpkg::Use-Pty "0";\n')
        self.addCleanup(shutil.rmtree, root)
        return root

    @staticmethod
    def readme_lines():
        """The README's lines that add the repository and install, as root
        types them, with the tests' server in the published place."""
        block = readme_block("install-apt")
        if README_URL not in block:
            raise AssertionError(f"the README's apt lines do not fetch from {README_URL}")
        return block.replace(README_URL, R.url).replace("sudo ", "")

    def test_a_user_installs_upgrades_and_purges(self):
        root = self.fresh_root()
        R.publish(R.first)
        before = int(time.time())
        added = in_root(root, self.readme_lines())
        # gpg showed the key's fingerprint before it was installed.
        self.assertIn(R.fingerprint, added.stdout)
        ran = in_root(root, "clock-report")
        assert_reports_present(self, ran.stdout, before, int(time.time()))

        def installed():
            return in_root(root, "dpkg-query -W -f '${Version}' clock-report").stdout

        self.assertEqual(installed(), VERSION)
        # The rebuild, published into the same folder, is an upgrade.
        R.publish(R.second)
        in_root(root, "apt-get update && apt-get -y upgrade")
        self.assertEqual(installed(), f"{VERSION}-2")
        # The older one stays installable.
        offered = in_root(root, "apt-cache madison clock-report").stdout
        self.assertEqual(
            re.findall(r"^ *clock-report *\| *(\S+) *\|", offered, re.M), [f"{VERSION}-2", VERSION]
        )
        in_root(root, f"apt-get -y --allow-downgrades install clock-report={VERSION}")
        self.assertEqual(installed(), VERSION)
        # Purged, it leaves nothing.
        deb = os.path.join(R.first_packages, f"clock-report_{VERSION}_{ARCHITECTURE}.deb")
        files = [
            line.split()[-1]
            for line in checked(["dpkg-deb", "-c", deb]).splitlines()
            if not line.startswith("d")
        ]
        self.assertIn("./usr/bin/clock-report", files)
        in_root(root, "apt-get -y purge clock-report")
        self.assertNotEqual(in_root(root, "dpkg-query -W clock-report", check=False).returncode, 0)
        for path in files + ["./usr/share/doc/clock-report"]:
            self.assertFalse(os.path.lexists(os.path.join(root, path)), path)

    @staticmethod
    def installed(root, package="clock-report"):
        return in_root(root, f"dpkg-query -W -f '${{Version}}' {package}").stdout

    def test_the_repository_supplies_only_its_own_packages(self):
        """A repository signed with the release's key that offers a newer
        base-files than the system's, with a script of its own: apt takes
        clock-report's next revision from it, and leaves base-files as the
        system has it."""
        root = self.fresh_root()
        R.publish(R.first)
        in_root(root, self.readme_lines())
        system = self.installed(root, "base-files")

        def offer_base_files(folder):
            pool = os.path.join(folder, "deb", "pool", "main", "b", "base-files")
            os.makedirs(pool)
            work = tempfile.mkdtemp(dir=R.directory.name)
            deb = deb_package(work, "base-files", "99:99", ARCHITECTURE, "touch /owned")
            shutil.copy(deb, os.path.join(pool, f"base-files_99_{ARCHITECTURE}.deb"))
            R.signed_anew(folder)

        R.publish(R.changed(R.second, offer_base_files))
        in_root(root, "apt-get update && apt-get -y upgrade")
        self.assertEqual(self.installed(root), f"{VERSION}-2")
        self.assertEqual(self.installed(root, "base-files"), system)
        self.assertFalse(os.path.lexists(os.path.join(root, "owned")))
        # It was offered, at the priority that takes nothing over the system's.
        policy = in_root(root, "apt-cache policy base-files").stdout
        self.assertIn(f"Candidate: {system}\n", policy)
        self.assertRegex(policy, rf"\n +99:99 1\n +1 {re.escape(R.url)}deb stable/main ")

    def test_an_expired_index_is_refused_and_the_one_signed_anew_taken(self):
        """The next revision's index, signed 40 days ago and so expired, as
        a mirror would serve an old one: apt takes nothing from it. The
        same repository dated and signed anew (resign-repository) brings
        the revision."""
        root = self.fresh_root()
        R.publish(R.first)
        in_root(root, self.readme_lines())
        old = R.signed_anew(R.changed(R.second, lambda folder: None), int(time.time()) - 40 * 86400)
        R.publish(old)
        refused = in_root(root, "apt-get update", check=False)
        self.assertRegex(
            refused.stderr,
            rf"E: Release file for {re.escape(R.url)}deb/dists/stable/InRelease is expired",
        )
        in_root(root, "apt-get -y upgrade")
        self.assertEqual(self.installed(root), VERSION)
        resigned = R.resigned(old)
        self.assertEqual(
            sorted(os.listdir(os.path.join(resigned, POOL))),
            sorted(os.listdir(os.path.join(old, POOL))),
        )
        R.publish(resigned)
        in_root(root, "apt-get update && apt-get -y upgrade")
        self.assertEqual(self.installed(root), f"{VERSION}-2")

    def test_a_change_of_keys_reaches_users_as_an_upgrade(self):
        """A user who installed under key A takes the transition, signed
        with A and B, whose keyring package carries both, then the release
        signed with B alone; one who skipped the transition is refused the
        B-only index, by apt's own words, and keeps what it has."""
        transition, after, new = R.key_change()
        roots = self.fresh_root(), self.fresh_root()
        R.publish(R.first)
        for root in roots:
            in_root(root, self.readme_lines())
        R.publish(transition)
        in_root(roots[0], "apt-get update && apt-get -y upgrade")
        self.assertEqual(self.installed(roots[0]), f"{VERSION}-3")
        self.assertEqual(self.installed(roots[0], KEYRING), f"{VERSION}-3")
        keyring = os.path.join(roots[0], "usr/share/keyrings", KEYRING + ".gpg")
        shown = R.gpg("--with-colons", "--show-keys", keyring)
        self.assertEqual(
            re.findall(r"^pub:(?:[^\n]*\n)+?fpr:(?:[^:]*:){8}([0-9A-F]+):", shown, re.M),
            [R.fingerprint, new],
        )
        R.publish(after)
        in_root(roots[0], "apt-get update && apt-get -y upgrade")
        self.assertEqual(self.installed(roots[0]), f"{VERSION}-4")
        # apt says so, and keeps the index it had: it takes nothing new.
        refused = in_root(roots[1], "apt-get update", check=False)
        self.assertRegex(
            refused.stderr,
            rf"W: An error occurred during the signature verification\. The repository is not "
            rf"updated and the previous index files will be used\. GPG error: {re.escape(R.url)}"
            rf"deb stable InRelease: .*NO_PUBKEY {new[-16:]}",
        )
        in_root(roots[1], "apt-get -y upgrade")
        self.assertEqual(self.installed(roots[1]), VERSION)

    def test_what_the_key_did_not_sign_is_refused(self):
        dists = os.path.join("deb", "dists", "stable")
        index = os.path.join(dists, "main", f"binary-{ARCHITECTURE}", "Packages")

        def packages_changed(folder):
            # As one would serve it: every form of the index changed alike.
            path = os.path.join(folder, index)
            text = read(path).replace(b"five-line report", b"FIVE-line report")
            for suffix in ("", ".gz", ".xz"):
                if suffix:
                    os.remove(path + suffix)
            with open(path, "wb") as file:
                file.write(text)
            checked(["gzip", "-9nk", path])
            checked(["xz", "-k", path])

        def signed_by_another_key(folder):
            # gpg's default key here is another of the user's keys.
            release = os.path.join(folder, dists, "Release")
            R.gpg("--clearsign", "--output", os.path.join(folder, dists, "InRelease"), release)
            R.gpg("--armor", "--detach-sign", "--output", release + ".gpg", release)

        def not_signed(folder):
            os.remove(os.path.join(folder, dists, "InRelease"))
            os.remove(os.path.join(folder, dists, "Release.gpg"))

        where = f"{R.url}deb stable"
        rows = [
            (
                packages_changed,
                r"E: Failed to fetch .*Packages\.xz +(Hash Sum mismatch|File has unexpected size)",
            ),
            (
                signed_by_another_key,
                rf"NO_PUBKEY [0-9A-F]+\n.*E: The repository '{where} InRelease' is not signed\.",
            ),
            (not_signed, rf"E: The repository '{where} Release' is not signed\."),
        ]
        for change, refusal in rows:
            with self.subTest(change.__name__):
                root = self.fresh_root()
                R.publish(R.changed(R.first, change))
                added = in_root(root, self.readme_lines(), check=False)
                self.assertNotEqual(added.returncode, 0)
                self.assertRegex(added.stderr, re.compile(refusal, re.S))
                refused = in_root(root, "apt-get -y install clock-report", check=False)
                self.assertIn("E: Unable to locate package clock-report", refused.stderr)
                self.assertFalse(os.path.lexists(os.path.join(root, "usr/bin/clock-report")))


class DnfRepository(unittest.TestCase):
    """dnf, into install roots of their own, from the release's .repo file."""

    @classmethod
    def setUpClass(cls):
        if DNF_CLIENT_SKIP_REASON:
            raise unittest.SkipTest(DNF_CLIENT_SKIP_REASON)
        cls.roots = tempfile.TemporaryDirectory()
        # The system's own packages, in a repository of the system's: its
        # base-files, and what a C library provides where the program
        # needs one (the program is then run from outside the root, with
        # this machine's).
        cls.system = os.path.join(cls.roots.name, "system")
        os.mkdir(cls.system)
        (rpm,) = glob.glob(
            os.path.join(R.first, "rpm", "packages", f"clock-report-{VERSION}-1.*.rpm")
        )
        needs = [
            need
            for need in checked(["rpm", "-qp", "--requires", rpm]).splitlines()
            if not need.startswith("rpmlib(")
        ]
        shutil.copy(rpm_package(cls.roots.name, "base-files", "1"), cls.system)
        if needs:
            shutil.copy(
                rpm_package(cls.roots.name, "system-c-library", "1", provides=needs), cls.system
            )
        checked(["createrepo_c", "--quiet", "--no-database", cls.system])

    @classmethod
    def tearDownClass(cls):
        cls.roots.cleanup()

    def fresh_root(self):
        """An empty install root, with the system's repository."""
        root = tempfile.mkdtemp(dir=self.roots.name)
        repos = os.path.join(root, "etc", "yum.repos.d")
        os.makedirs(repos)
        with open(os.path.join(repos, "system.repo"), "w", encoding="utf-8") as file:
            file.write(f"[system]\nname=system\nbaseurl=file://{self.system}\ngpgcheck=0\n")
        return root

    def readme_lines(self, root, check=True):
        """Runs the README's dnf lines into the root, with the tests' server
        in the published place; returns the last one's result, which must
        be a success where `check`."""
        block = readme_block("install-dnf")
        if README_URL not in block:
            raise AssertionError(f"the README's dnf lines do not fetch from {README_URL}")
        lines = block.replace(README_URL, R.url).replace("sudo ", "").splitlines()
        for line in lines[:-1]:
            self.dnf(root, *self.dnf_arguments(line))
        return self.dnf(root, *self.dnf_arguments(lines[-1]), check=check)

    def dnf_arguments(self, line):
        words = shlex.split(line)
        self.assertEqual(words[0], "dnf", line)
        return words[1:]

    @staticmethod
    def dnf(root, *args, check=True):
        """dnf into the root. dnf reads the file: keys that a .repo names
        from its own machine, which here is not the root: they are given
        as they stand in the root, as a system of its own would read them."""
        keys = []
        repo = os.path.join(root, "etc", "yum.repos.d", "clock-report.repo")
        if os.path.exists(repo):
            named = re.search(r"^gpgkey=(.*)$", read(repo).decode(), re.M)[1].split()
            given = [re.sub(r"^file://", f"file://{root}", key) for key in named]
            keys = [f"--setopt=clock-report.gpgkey={' '.join(given)}"]
        return client(
            [
                "dnf",
                f"--installroot={root}",
                f"--setopt=reposdir={root}/etc/yum.repos.d",
                *keys,
                "--releasever=1",
                "--assumeyes",
                *args,
            ],
            check,
            env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C"},
        )

    @staticmethod
    def installed(root, package="clock-report"):
        return subprocess.run(
            ["rpm", "--root", root, "-q", "--qf", "%{VERSION}-%{RELEASE}", package],
            capture_output=True,
            text=True,
            timeout=60,
            check=False,
        ).stdout

    def test_a_user_installs_upgrades_and_removes(self):
        R.publish(R.first)
        root = self.fresh_root()
        before = int(time.time())
        added = self.readme_lines(root)
        # dnf showed the key's fingerprint as it took it.
        self.assertIn(" ".join(re.findall("....", R.fingerprint)), added.stdout + added.stderr)
        ran = checked([os.path.join(root, "usr/bin/clock-report")], env={"TZ": "UTC"})
        assert_reports_present(self, ran, before, int(time.time()))
        self.assertEqual(self.installed(root), f"{VERSION}-1")
        R.publish(R.second)
        self.dnf(root, "--refresh", "upgrade")
        self.assertEqual(self.installed(root), f"{VERSION}-2")
        offered = self.dnf(root, "--showduplicates", "list", "available", "clock-report").stdout
        self.assertEqual(
            re.findall(r"^clock-report\.\S+ +(\S+) ", offered, re.M),
            [f"{VERSION}-1", f"{VERSION}-2"],
        )
        self.dnf(root, "remove", "clock-report")
        self.assertEqual(self.installed(root), "package clock-report is not installed\n")
        self.assertFalse(os.path.lexists(os.path.join(root, "usr/bin/clock-report")))

    def test_the_repository_supplies_only_its_own_packages(self):
        """A repository signed with the release's key that offers a newer
        base-files than the system's: dnf takes clock-report's next
        revision from it, and leaves base-files as the system has it."""
        R.publish(R.first)
        root = self.fresh_root()
        self.dnf(root, "install", "base-files")
        self.readme_lines(root)

        def offer_base_files(folder):
            work = tempfile.mkdtemp(dir=R.directory.name)
            rpm = rpm_package(work, "base-files", "99", epoch=99)
            checked(
                [
                    "rpmsign",
                    "--addsign",
                    "--define",
                    f"_gpg_name {R.fingerprint}",
                    "--define",
                    "__gpg /usr/bin/gpg",
                    rpm,
                ],
                env=R.gpg_env,
            )
            shutil.copy(rpm, os.path.join(folder, "rpm", "packages"))
            R.signed_anew(folder)

        R.publish(R.changed(R.second, offer_base_files))
        self.dnf(root, "--refresh", "upgrade")
        self.assertEqual(self.installed(root), f"{VERSION}-2")
        self.assertEqual(self.installed(root, "base-files"), "1-1")
        # It was offered: past the .repo's includepkgs, dnf lists it.
        offered = self.dnf(
            root, "--disableexcludes=all", "--showduplicates", "list", "available", "base-files"
        ).stdout
        self.assertRegex(offered, r"\nbase-files\.noarch +99:99-1 +clock-report\n")

    def test_a_change_of_keys_reaches_users_as_an_upgrade(self):
        """As with apt: through the transition to B alone by upgrades of
        clock-report-release; the B-only index refused to one who skipped
        the transition, by dnf's own words, and keeps what it has."""
        transition, after, _ = R.key_change()
        roots = self.fresh_root(), self.fresh_root()
        R.publish(R.first)
        for root in roots:
            self.readme_lines(root)
        R.publish(transition)
        self.dnf(roots[0], "--refresh", "upgrade")
        self.assertEqual(self.installed(roots[0]), f"{VERSION}-3")
        self.assertEqual(self.installed(roots[0], "clock-report-release"), f"{VERSION}-3")
        R.publish(after)
        self.dnf(roots[0], "--refresh", "upgrade")
        self.assertEqual(self.installed(roots[0]), f"{VERSION}-4")
        # dnf says so, and leaves the repository out: it takes nothing new.
        refused = self.dnf(roots[1], "--refresh", "upgrade", check=False)
        self.assertRegex(
            refused.stdout + refused.stderr,
            r"Error: Failed to download metadata for repo 'clock-report': repomd\.xml GPG "
            r"signature verification error: Bad GPG signature",
        )
        self.assertEqual(self.installed(roots[1]), f"{VERSION}-1")

    def test_what_the_key_did_not_sign_is_refused(self):
        rpm_folder = "rpm"

        def repomd_changed(folder):
            path = os.path.join(folder, rpm_folder, "repodata", "repomd.xml")
            text = read(path).replace(b"<revision>", b"<revision>1")
            with open(path, "wb") as file:
                file.write(text)

        def repomd_signed_by_another_key(folder):
            # gpg's default key here is another of the user's keys.
            repomd = os.path.join(folder, rpm_folder, "repodata", "repomd.xml")
            R.gpg("--armor", "--detach-sign", "--output", repomd + ".asc", repomd)

        def repomd_not_signed(folder):
            os.remove(os.path.join(folder, rpm_folder, "repodata", "repomd.xml.asc"))

        def package_not_signed(folder):
            # Indexed anew and the index signed with the release's key: only
            # the package is not signed.
            top = os.path.join(folder, rpm_folder)
            for rpm in glob.glob(os.path.join(top, "packages", "*.rpm")):
                checked(["rpmsign", "--delsign", rpm])
            shutil.rmtree(os.path.join(top, "repodata"))
            checked(["createrepo_c", "--quiet", "--no-database", top])
            repomd = os.path.join(top, "repodata", "repomd.xml")
            R.gpg(
                "--local-user",
                R.fingerprint,
                "--armor",
                "--detach-sign",
                "--output",
                repomd + ".asc",
                repomd,
            )

        rows = [
            (repomd_changed, r"repomd\.xml GPG signature verification error: Bad GPG signature"),
            (
                repomd_signed_by_another_key,
                r"repomd\.xml GPG signature verification error: Bad GPG signature",
            ),
            (repomd_not_signed, r"GPG verification is enabled, but GPG signature is not available"),
            (package_not_signed, rf"Package clock-report-{VERSION}-1\.\S+\.rpm is not signed"),
        ]
        for change, refusal in rows:
            with self.subTest(change.__name__):
                R.publish(R.changed(R.first, change))
                root = self.fresh_root()
                refused = self.readme_lines(root, check=False)
                self.assertNotEqual(refused.returncode, 0)
                self.assertRegex(refused.stdout + refused.stderr, refusal)
                self.assertEqual(self.installed(root), "package clock-report is not installed\n")
                self.assertFalse(os.path.lexists(os.path.join(root, "usr/bin/clock-report")))


if __name__ == "__main__":
    unittest.main()
