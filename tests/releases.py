# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""What the tests of the signed repositories share: the releases, made
once each and only for the tests that ask for them; the test's own HTTP
server on the loopback address, which serves the published folder; and
the packages, steps and clients that the tests run."""

import atexit
import functools
import glob
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from settings import BUILD_TYPE, HOMEPAGE, SOURCE
from builds import REPOSITORY, clone, configure_build, make_packages, run_build
from signing_material import new_key, release_teardown, set_up_release
from support import checked, environment_of_a_user, files_below

# Where the README's lines fetch the repository from: the published one's
# place, which the tests' server stands for.
README_URL = f"{HOMEPAGE}repository/"
KEYRING = "clock-report-archive-keyring"
# What the roots run: a user's plain environment, in English.
ROOT_ENV = ["PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root", "LC_ALL=C", "TZ=UTC"]
DISTS = os.path.join("deb", "dists", "stable")
SUMS = "SHA256SUMS"
POOL = os.path.join("deb", "pool", "main", "c", "clock-report")


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def apt_date(seconds):
    return time.strftime("%a, %d %b %Y %H:%M:%S UTC", time.gmtime(seconds))


def deb_package(folder, name, version, architecture, postinst, fields=""):
    """A .deb of the test's own, with the control `fields` beside its own,
    which runs `postinst` as root where it is installed."""
    top = tempfile.mkdtemp(dir=folder)
    os.mkdir(os.path.join(top, "DEBIAN"))
    with open(os.path.join(top, "DEBIAN", "control"), "w", encoding="ascii") as file:
        file.write(
            f"Package: {name}\nVersion: {version}\nArchitecture: {architecture}\n"
            "Maintainer: Nobody <nobody@clock-report.invalid>\nDescription: not the project's\n"
            f"{fields}"
        )
    script = os.path.join(top, "DEBIAN", "postinst")
    with open(script, "w", encoding="ascii") as file:
        file.write(f"#!/bin/sh\n{postinst}\n")
    os.chmod(script, 0o755)
    deb = os.path.join(folder, f"{name}.deb")
    checked(["dpkg-deb", "--root-owner-group", "--build", top, deb])
    return deb


def rpm_package(folder, name, version, epoch=0, provides=(), tags="", sections=""):
    """A noarch .rpm of the test's own, unsigned, that provides `provides`,
    has the recipe's `tags` and `sections` beside its own, and needs
    nothing."""
    top = tempfile.mkdtemp(dir=folder)
    recipe = os.path.join(top, f"{name}.rpmbuild")
    provided = "".join(f"Provides: {what}\n" for what in provides) + tags
    with open(recipe, "w", encoding="ascii") as file:
        file.write(
            f"Name: {name}\nEpoch: {epoch}\nVersion: {version}\nRelease: 1\n"
            f"Summary: not the project's\nLicense: MIT\nBuildArch: noarch\n{provided}"
            f"%description\nNot the project's.\n%files\n{sections}"
        )
    checked(["rpmbuild", "--quiet", "-bb", "--define", f"_topdir {top}", recipe])
    (rpm,) = glob.glob(os.path.join(top, "RPMS", "noarch", "*.rpm"))
    return rpm


def sign_rpm(rpm, key=None):
    """Signs an .rpm with the release's key (or `key`), in place of any
    signature that it held, as a pipeline with the key would."""
    checked(
        ["rpmsign", "--addsign", "--define", f"_gpg_name {key or R.fingerprint}",
         "--define", "__gpg /usr/bin/gpg", rpm],
        env=R.gpg_env,
    )  # fmt: skip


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
    """The signed releases that the repositories' tests share, each made
    the first time a test asks for it, and served at `url` when published:
    `first`, the first release's repository folder; `second`, the next
    revision published into `first`'s folder; `again`, the first release
    made again from a clone at another path and under another umask; each
    release's packages beside (`first_packages`, `second_packages`); and
    the change of keys (`key_change`)."""

    def __init__(self):
        set_up_release(self)
        self.work = self.directory.name
        self.served = os.path.join(self.work, "served")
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
            "-DCLOCK_REPORT_VERIFIERS=",
            "-DCLOCK_REPORT_VERIFIERS_NEEDED=2",
            "-DCLOCK_REPORT_WINDOWS=OFF",
            f"-DCLOCK_REPORT_REPOSITORY_URL={self.url}",
        ]
        self.source_date = int(checked(["git", "-C", self.tree, "log", "-1", "--format=%ct"]))
        # Each repository folder, and the span of time in which it was signed.
        self.signed = {}

    def kept_release(self, name, tree=None, options=(), umask="022", **env):
        """A release's repository folder, copied to `name`, and its
        packages, to `name`-packages; made in the environment of the
        module's releases, with `env` too."""
        packages = self.release(tree or self.tree, *options, umask=umask, **env)
        folder = shutil.copytree(os.path.join(packages, "repository"), f"{self.work}/{name}")
        self.signed[folder] = self.signing
        shutil.copytree(packages, f"{self.work}/{name}-packages")
        return folder

    @functools.cached_property
    def first(self):
        return self.kept_release("first")

    @property
    def first_packages(self):
        return self.first + "-packages"

    @functools.cached_property
    def second(self):
        folder = self.kept_release(
            "second",
            options=[
                "-DCLOCK_REPORT_PACKAGE_REVISION=2",
                f"-DCLOCK_REPORT_REPOSITORY={self.first}",
            ],
        )
        # Its settings, and what of its build folder the repositories' step
        # reads, which later configures of that folder change.
        build = os.path.join(self.tree, "build")
        kept = os.path.join(self.work, "second-build")
        os.mkdir(kept)
        for name in ("copyright", "changelog.gz", "rpm-changelog"):
            if os.path.exists(os.path.join(build, name)):
                shutil.copy(os.path.join(build, name), kept)
        with open(os.path.join(build, "release-settings.json"), encoding="utf-8") as file:
            settings = {**json.load(file), "BUILD_DIR": kept}
        with open(f"{self.work}/second.json", "w", encoding="utf-8") as file:
            json.dump(settings, file)
        return folder

    @property
    def second_packages(self):
        return self.second + "-packages"

    @property
    def settings(self):
        """The second release's settings."""
        return os.path.join(os.path.dirname(self.second), "second.json")

    @functools.cached_property
    def again(self):
        other = os.path.join(self.work, "another", "clone")
        clone(other)
        return self.kept_release("again", tree=other, umask="077")

    def release(self, tree, *options, umask="022", **env):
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
            **env,
        )
        self.signing = (before, int(time.time()))
        return packages

    def close(self):
        self.http.shutdown()
        self.http.server_close()
        if hasattr(self, "other_file_system"):
            self.other_file_system.cleanup()
        release_teardown(self)

    def publish(self, folder):
        """Serves `folder` from now on, in place of what was served. A web
        server tells apt that an index changed by its time, to the second:
        each file of the folder is dated later than any served before, as
        a folder published a second later would be."""
        self.served_until = max(getattr(self, "served_until", 0) + 1, int(time.time()))
        for below, _, names in os.walk(folder):
            for name in names:
                os.utime(os.path.join(below, name), (self.served_until, self.served_until))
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

    def sign(self, signed, signature, *how, key=None):
        """Signs with the release's key (or `key`), as its publisher's
        pipeline does."""
        self.gpg("--local-user", key or self.fingerprint, *how, "--output", signature, signed)

    def signed_anew(self, folder, date=None, valid_days=30, key=None):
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
        self.sign(release, os.path.join(dists, "InRelease"), "--clearsign", key=key)
        self.sign(release, release + ".gpg", "--armor", "--detach-sign", key=key)
        rpm = os.path.join(folder, "rpm")
        if os.path.isdir(rpm):
            shutil.rmtree(os.path.join(rpm, "repodata"))
            checked(["createrepo_c", "--quiet", "--no-database", rpm])
            repomd = os.path.join(rpm, "repodata", "repomd.xml")
            self.sign(repomd, repomd + ".asc", "--armor", "--detach-sign", key=key)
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

    def resigned(self, kept, *options):
        """The resign-repository target's repository of a kept folder, with
        the settings `options` too."""
        build, env, _ = self.configure(f"-DCLOCK_REPORT_REPOSITORY={kept}", *options)
        run_build(build, "resign-repository", env=env)
        return os.path.join(build, "resigned", "repository")

    @functools.cached_property
    def compromised(self):
        """The release that follows the compromise of the release's key A,
        as the docs say to make it: signed with a new key alone, and keeping
        nothing that A vouched for, its repository begins anew. It is made
        with its scratch files (TMPDIR) on another file system than the
        build folder's, where this machine has one (/dev/shm, a tmpfs). Its
        folder, and its key."""
        new = new_key(self.gpg_env, "clock-report key after A <after-a@clock-report.invalid>")
        env = {}
        shm = "/dev/shm"
        if os.path.isdir(shm) and os.stat(shm).st_dev != os.stat(self.work).st_dev:
            self.other_file_system = tempfile.TemporaryDirectory(dir=shm)
            env["TMPDIR"] = self.other_file_system.name
        folder = self.kept_release(
            "after-compromise",
            options=["-DCLOCK_REPORT_PACKAGE_REVISION=5", f"-DCLOCK_REPORT_SIGNING_KEY={new}"],
            **env,
        )
        return folder, new

    @functools.cached_property
    def key_change(self):
        """The releases of a change from the release's key A to a key B:
        the transition, signed with A and B, published into `second`'s
        folder, and the release after it, signed with B alone, published
        into the transition's. Their folders, and B."""
        new = new_key(self.gpg_env, "clock-report next key <next@clock-report.invalid>")
        transition = self.kept_release(
            "both",
            options=[
                "-DCLOCK_REPORT_PACKAGE_REVISION=3",
                f"-DCLOCK_REPORT_REPOSITORY={self.second}",
                f"-DCLOCK_REPORT_SIGNING_KEY={self.fingerprint};{new}",
            ],
        )
        after = self.kept_release(
            "new-only",
            options=[
                "-DCLOCK_REPORT_PACKAGE_REVISION=4",
                f"-DCLOCK_REPORT_REPOSITORY={transition}",
                f"-DCLOCK_REPORT_SIGNING_KEY={new}",
                f"-DCLOCK_REPORT_RETIRED_KEYS={self.fingerprint}",
            ],
        )
        return transition, after, new


def make_repositories(kept, packages, only=(".deb", ".rpm"), **changed):
    """Runs the release's repository step on a copy of the release's
    `packages` (those whose names end as `only` says) with `kept` as the
    kept folder, and the `changed` settings; without `packages`, the step
    that signs the kept folder anew. Returns its result and the folder
    that it was to make."""
    with open(R.settings, encoding="utf-8") as file:
        settings = json.load(file)
    settings.update(REPOSITORY=kept, **changed)
    work = tempfile.mkdtemp(dir=R.directory.name)
    path = os.path.join(work, "release-settings.json")
    with open(path, "w", encoding="utf-8") as file:
        json.dump(settings, file)
    release = os.path.join(work, "release")
    os.mkdir(release)
    for name in os.listdir(packages) if packages else []:
        if name.endswith(only):
            shutil.copy(os.path.join(packages, name), release)
    result = subprocess.run(
        [
            sys.executable,
            os.path.join(SOURCE, "cmake", "scripts", "release", "make-repositories.py"),
            path,
            release,
            *([str(R.source_date)] if packages else []),
        ],
        capture_output=True,
        text=True,
        timeout=600,
        check=False,
        env={**environment_of_a_user(), "GNUPGHOME": R.gnupg},
    )
    return result, os.path.join(release, "repository")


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


def client(args, check, env=None, cwd=None):
    """Runs a package manager's command with no input; returns its result,
    which must be a success where `check`."""
    result = subprocess.run(
        args,
        capture_output=True,
        text=True,
        timeout=900,
        check=False,
        env=env,
        cwd=cwd,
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


class Shared:
    """The module-wide Releases, made at the first use of any of them and
    closed when the tests end."""

    made = None

    def __getattr__(self, name):
        if Shared.made is None:
            Shared.made = Releases()
            atexit.register(Shared.made.close)
        return getattr(Shared.made, name)


R = Shared()
