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

import functools
import glob
import http.server
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.request

from settings import (
    APT_CLIENT_SKIP_REASON,
    ARCHITECTURE,
    BUILD_TYPE,
    DNF_CLIENT_SKIP_REASON,
    HOMEPAGE,
    RPM_ARCHITECTURES,
    RPM_BUILT,
    SOURCE,
    VERSION,
)
from builds import clone, configure_build, make_packages, run_build
from oracle import assert_reports_present
from signing_material import release_teardown, set_up_release
from support import checked, environment_of_a_user, read

# Where the README's lines fetch the repository from: the published one's
# place, which the tests' server stands for.
README_URL = f"{HOMEPAGE}repository/"
KEYRING = "clock-report-archive-keyring"
# What the roots run: a user's plain environment, in English.
ROOT_ENV = ["PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root", "LC_ALL=C", "TZ=UTC"]


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def readme_block(marker):
    """The shell lines of README.md's code block after <!-- marker -->."""
    text = read(os.path.join(SOURCE, "README.md")).decode()
    found = re.search(rf"<!-- {marker} -->\n```sh\n(.*?)```\n", text, re.S)
    if not found:
        raise AssertionError(f"README.md has no block after <!-- {marker} -->")
    return found.group(1)


class Releases:
    """Three signed releases' repository folders, made once for every test
    of this module, each served at `url` when published: `first` and
    `again`, two releases of one commit from clones at different paths, and
    `second`, the next revision published into `first`'s folder."""

    def __init__(self):
        set_up_release(self)
        work = self.directory.name
        self.served = os.path.join(work, "served")
        self.http = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(Quiet, directory=self.served)
        )
        threading.Thread(target=self.http.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.http.server_port}/"
        self.options = [
            f"-DCLOCK_REPORT_SIGNING_KEY={self.fingerprint}",
            "-DCLOCK_REPORT_WINDOWS=OFF",
            f"-DCLOCK_REPORT_REPOSITORY_URL={self.url}",
        ]
        packages = self.release(self.tree)
        self.first = shutil.copytree(os.path.join(packages, "repository"), f"{work}/first")
        self.first_packages = shutil.copytree(packages, f"{work}/first-packages")
        other = os.path.join(work, "another", "clone")
        clone(other)
        packages = self.release(other)
        self.again = shutil.copytree(os.path.join(packages, "repository"), f"{work}/again")
        packages = self.release(
            self.tree,
            "-DCLOCK_REPORT_PACKAGE_REVISION=2",
            f"-DCLOCK_REPORT_REPOSITORY={self.first}",
        )
        self.second = shutil.copytree(os.path.join(packages, "repository"), f"{work}/second")

    def release(self, tree, *options):
        return make_packages(
            tree,
            "UTC",
            "022",
            BUILD_TYPE,
            options=[*self.options, *options],
            GNUPGHOME=self.gnupg,
        )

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
        copy = shutil.copytree(source, os.path.join(tempfile.mkdtemp(dir=self.directory.name), "r"))
        change(copy)
        return copy

    def gpg(self, *args):
        return checked(["gpg", "--batch", "--yes", *args], env=self.gpg_env)


R = None


def setUpModule():  # noqa: N802 (unittest's name)
    global R  # pylint: disable=global-statement
    R = Releases()


def tearDownModule():  # noqa: N802
    R.close()


class Published(unittest.TestCase):
    """What the repositories hold, read without a client."""

    def test_the_repositories_are_signed_and_hold_each_release(self):
        dists = os.path.join(R.second, "deb", "dists", "stable")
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
        # Both revisions, each as its release made it.
        pool = os.path.join(R.second, "deb", "pool", "main", "c", "clock-report")
        debs = [
            f"clock-report_{VERSION}_{ARCHITECTURE}.deb",
            f"clock-report_{VERSION}-2_{ARCHITECTURE}.deb",
        ]
        self.assertEqual(set(os.listdir(pool)), set(debs))
        self.assertEqual(
            read(os.path.join(pool, debs[0])), read(os.path.join(R.first_packages, debs[0]))
        )
        packages = read(os.path.join(dists, "main", f"binary-{ARCHITECTURE}", "Packages")).decode()
        self.assertEqual(
            sorted(re.findall(r"^Version: (.*)$", packages, re.M)), [VERSION, f"{VERSION}-2"]
        )
        if RPM_BUILT and ARCHITECTURE in RPM_ARCHITECTURES:
            rpm = RPM_ARCHITECTURES[ARCHITECTURE]
            self.assertEqual(
                sorted(os.listdir(os.path.join(R.second, "rpm", "packages"))),
                [f"clock-report-{VERSION}-{revision}.{rpm}.rpm" for revision in (1, 2)],
            )
        # What adds them to apt and dnf: the published place, the key, and
        # every check of dnf's turned on.
        sources = read(os.path.join(R.second, "clock-report.sources")).decode()
        self.assertIn(f"\nURIs: {R.url}deb\nSuites: stable\nComponents: main\n", sources)
        self.assertIn(f"\nSigned-By: /etc/apt/keyrings/{KEYRING}.gpg\n", sources)
        repo = read(os.path.join(R.second, "clock-report.repo")).decode()
        for line in (
            f"baseurl={R.url}rpm",
            "gpgcheck=1",
            "repo_gpgcheck=1",
            f"gpgkey={R.url}{KEYRING}.asc",
        ):
            self.assertIn(f"\n{line}\n", repo)

    def test_two_releases_of_one_commit_give_the_same_repositories(self):
        """But for the signatures, which hold the time they were made, and
        the signed .rpm packages, which hold theirs, with the dnf indexes
        that name the packages' sums."""
        signatures = {"InRelease", "Release.gpg", "repomd.xml.asc"}
        for folder, _, names in os.walk(R.first):
            for name in names:
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, R.first)
                if name in signatures or relative.startswith(os.path.join("rpm", "repodata")):
                    continue
                with self.subTest(relative):
                    other = os.path.join(R.again, relative)
                    if name.endswith(".rpm"):
                        self.assertEqual(self.unsigned(path), self.unsigned(other))
                    else:
                        self.assertTrue(read(path) == read(other), f"{relative} differs")
        self.assertEqual(sorted(self.listing(R.first)), sorted(self.listing(R.again)))
        # The clear-signed Release is the Release.
        dists = os.path.join(R.again, "deb", "dists", "stable")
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
    def listing(top):
        """The files of a repository folder, but the dnf indexes, whose
        names hold their sums."""
        return [
            os.path.relpath(os.path.join(folder, name), top)
            for folder, _, names in os.walk(top)
            for name in names
            if os.path.basename(folder) != "repodata" or name.startswith("repomd.xml")
        ]

    def unsigned(self, rpm):
        with tempfile.TemporaryDirectory() as scratch:
            copy = shutil.copy(rpm, scratch)
            checked(["rpmsign", "--delsign", copy])
            return read(copy)

    def test_a_package_of_the_same_name_that_differs_is_refused(self):
        """A rebuild that keeps the revision would give apt and dnf two
        packages under one name: the release stops, and says why."""

        def change_the_deb(folder):
            pool = os.path.join(folder, "deb", "pool", "main", "c", "clock-report")
            with open(
                os.path.join(pool, f"clock-report_{VERSION}_{ARCHITECTURE}.deb"), "ab"
            ) as deb:
                deb.write(b"\0")

        kept = R.changed(R.first, change_the_deb)
        build = os.path.join(R.tree, "build")
        env = {**environment_of_a_user(), "GNUPGHOME": R.gnupg}
        configure_build(
            R.tree,
            build,
            "-DCLOCK_REPORT_PACKAGE_REVISION=1",
            f"-DCLOCK_REPORT_REPOSITORY={kept}",
            env=env,
        )
        made = run_build(build, "packages", env=env, check=False)
        self.assertNotEqual(made.returncode, 0)
        self.assertIn(
            "give the rebuild a new CLOCK_REPORT_PACKAGE_REVISION",
            " ".join((made.stdout + made.stderr).split()),
        )
        self.assertFalse(os.path.exists(os.path.join(build, "packages")))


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
    curl, which the README's lines use), with no package source but ours."""

    @classmethod
    def setUpClass(cls):
        if APT_CLIENT_SKIP_REASON:
            raise unittest.SkipTest(APT_CLIENT_SKIP_REASON)
        cls.roots = tempfile.TemporaryDirectory()
        cls.tarball = os.path.join(cls.roots.name, "root.tar")
        codename = re.search(r"^VERSION_CODENAME=(\S+)$", read("/etc/os-release").decode(), re.M)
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
                "--include=curl,ca-certificates",
                codename.group(1),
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
        in_root(root, self.readme_lines())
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

    @classmethod
    def tearDownClass(cls):
        cls.roots.cleanup()

    def fresh_root(self):
        """An empty install root, with the .repo file in it, fetched from
        the published place as a user fetches it."""
        root = tempfile.mkdtemp(dir=self.roots.name)
        os.makedirs(os.path.join(root, "etc", "yum.repos.d"))
        with urllib.request.urlopen(f"{R.url}clock-report.repo", timeout=60) as answer:
            text = answer.read()
        with open(os.path.join(root, "etc", "yum.repos.d", "clock-report.repo"), "wb") as file:
            file.write(text)
        return root

    @staticmethod
    def dnf(root, *args, check=True):
        return client(
            [
                "dnf",
                f"--installroot={root}",
                f"--setopt=reposdir={root}/etc/yum.repos.d",
                "--releasever=1",
                "--assumeyes",
                *args,
            ],
            check,
            env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C"},
        )

    @staticmethod
    def installed(root):
        return subprocess.run(
            ["rpm", "--root", root, "-q", "--qf", "%{VERSION}-%{RELEASE}", "clock-report"],
            capture_output=True,
            text=True,
            timeout=60,
            check=False,
        ).stdout

    def test_the_readme_adds_the_repo_file_that_this_test_does(self):
        block = readme_block("install-dnf")
        self.assertIn(
            f"/etc/yum.repos.d/clock-report.repo \\\n  {README_URL}clock-report.repo\n", block
        )
        self.assertIn("\nsudo dnf install clock-report\n", block)

    def test_a_user_installs_upgrades_and_removes(self):
        R.publish(R.first)
        root = self.fresh_root()
        before = int(time.time())
        self.dnf(root, "install", "clock-report")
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
                refused = self.dnf(root, "install", "clock-report", check=False)
                self.assertNotEqual(refused.returncode, 0)
                self.assertRegex(refused.stdout + refused.stderr, refusal)
                self.assertEqual(self.installed(root), "package clock-report is not installed\n")
                self.assertFalse(os.path.lexists(os.path.join(root, "usr/bin/clock-report")))


if __name__ == "__main__":
    unittest.main()
