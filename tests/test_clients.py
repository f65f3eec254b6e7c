# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""The repositories as users' machines take them: apt in fresh minimal
Debian roots and dnf in install roots of their own, each of which has never
seen the project, from the repositories that the test's own HTTP server
serves on the loopback address. A user adds the repository as the README
says, installs, takes the next revision once it is published into the same
folder, and removes it; what an attacker who holds the web server, a
mirror or the network serves is refused with the client's own words, and
nothing of the attacker's runs."""

import functools
import glob
import hashlib
import http.server
import json
import os
import platform
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from settings import (
    APT_CLIENT_SKIP_REASON,
    ARCHITECTURE,
    DNF_CLIENT_SKIP_REASON,
    SOURCE,
    VERDICTS_SKIP_REASON,
    VERSION,
)
from oracle import assert_reports_present
from releases import (
    KEYRING,
    POOL,
    README_URL,
    ROOT_ENV,
    Quiet,
    R,
    deb_package,
    in_root,
    client,
    rpm_package,
    sign_rpm,
)
from signing_material import new_key
from support import checked, read, readme_block


# The attacker's key: another of the keys of the signing material's keyring.
OTHER_KEY = "someone else"


def add_other_key(folder):
    """The attacker's key added to the key file at the top of the folder."""
    exported = os.path.join(tempfile.mkdtemp(dir=R.directory.name), "other.gpg")
    R.gpg("--output", exported, "--export", OTHER_KEY)
    with open(os.path.join(folder, f"{KEYRING}.gpg"), "ab") as file:
        file.write(read(exported))


def readme_install(marker, fingerprint):
    """The README's lines that fetch the key, then those after <!-- marker
    -->, as a user types them, with the tests' server in the published
    place and `fingerprint` in place of the one that the home page gives."""
    lines = readme_block("fetch-key") + readme_block(marker)
    for placeholder in (README_URL, "key=FINGERPRINT\n"):
        if placeholder not in lines:
            raise AssertionError(f"the README's {marker} lines do not say {placeholder!r}")
    return (
        lines.replace(README_URL, R.url)
        .replace("key=FINGERPRINT\n", f"key={fingerprint}\n")
        .replace("\\\n", " ")
    )


class DebianRoots:
    """Fresh minimal Debian roots (mmdebstrap's apt variant, and curl and
    gpg, which the README's lines use, and the packages of `include`), each
    with no package source but ours."""

    include = ""
    skip_reason = APT_CLIENT_SKIP_REASON

    @classmethod
    def setUpClass(cls):
        if cls.skip_reason:
            raise unittest.SkipTest(cls.skip_reason)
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
                f"--include=curl,ca-certificates,gpg{cls.include}",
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
    def readme_lines(fingerprint=None):
        """The README's lines that add the repository and install, as root
        types them, with the tests' server in the published place and the
        fingerprint given (the release key's unless `fingerprint`): none
        after one that fails, as a user stops there."""
        lines = readme_install("install-apt", fingerprint or R.fingerprint)
        return "set -e\n" + lines.replace("sudo ", "")


class AptRepository(DebianRoots, unittest.TestCase):
    """apt, in fresh minimal Debian roots."""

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

    @staticmethod
    def installed(root, package="clock-report"):
        return in_root(root, f"dpkg-query -W -f '${{Version}}' {package}").stdout

    def test_the_repository_supplies_only_its_own_packages(self):
        """A repository signed with the release's key that offers a newer
        base-files than the system's and a helper, each with a script of
        its own, and a clock-report that needs the helper: apt takes
        clock-report's next revision from it, and neither the newer
        base-files nor the helper, which no priority lets it install, so
        that the clock-report that needs it cannot be installed."""
        root = self.fresh_root()
        R.publish(R.first)
        in_root(root, self.readme_lines())
        system = self.installed(root, "base-files")
        work = tempfile.mkdtemp(dir=R.directory.name)
        offered = {
            "base-files": deb_package(work, "base-files", "99:99", ARCHITECTURE, "touch /owned"),
            "helper": deb_package(work, "helper", "1", ARCHITECTURE, "touch /owned"),
        }

        def offer(folder, needing=False):
            for name, deb in offered.items():
                pool = os.path.join(folder, "deb", "pool", "main", name[0], name)
                os.makedirs(pool)
                shutil.copy(deb, os.path.join(pool, f"{name}_99_{ARCHITECTURE}.deb"))
            if needing:
                deb = deb_package(
                    work, "clock-report", f"{VERSION}-99", ARCHITECTURE, "true", "Depends: helper\n"
                )
                shutil.copy(
                    deb, os.path.join(folder, POOL, f"clock-report_{VERSION}-99_{ARCHITECTURE}.deb")
                )
            R.signed_anew(folder)

        R.publish(R.changed(R.second, offer))
        in_root(root, "apt-get update && apt-get -y upgrade")
        self.assertEqual(self.installed(root), f"{VERSION}-2")
        self.assertEqual(self.installed(root, "base-files"), system)
        # Offered, each at the priority that never installs.
        for name, version in (("base-files", "99:99"), ("helper", "1")):
            policy = in_root(root, f"apt-cache policy {name}").stdout
            self.assertIn("Candidate: " + (system if name == "base-files" else "(none)"), policy)
            self.assertRegex(policy, rf"\n +{version} -1\n +-1 {re.escape(R.url)}deb stable/main ")
        R.publish(R.changed(R.second, functools.partial(offer, needing=True)))
        in_root(root, "apt-get update")
        refused = in_root(root, "apt-get -y install clock-report", check=False)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("clock-report : Depends: helper but it is not installable", refused.stdout)
        self.assertEqual(self.installed(root), f"{VERSION}-2")
        self.assertNotEqual(in_root(root, "dpkg-query -W helper", check=False).returncode, 0)
        self.assertFalse(os.path.lexists(os.path.join(root, "owned")))

    def test_the_first_install_takes_only_what_the_compared_key_signed(self):
        """The README's lines with a keyring package of the attacker's in
        place of the genuine one, at the top of the repository and in its
        pool: it holds the genuine keyring, and a script of its own. apt
        refuses it, as the signed index lists another file; and where the
        attacker adds a key of theirs to the key file at the top and signs
        the index with it, as it is not the key whose fingerprint the user
        gave."""
        work = tempfile.mkdtemp(dir=R.directory.name)
        deb = deb_package(work, KEYRING, VERSION, "all", "touch /owned")

        def keyring_replaced(folder):
            for path in glob.glob(os.path.join(folder, POOL, f"{KEYRING}_*.deb")) + [
                os.path.join(folder, f"{KEYRING}.deb")
            ]:
                shutil.copy(deb, path)

        def key_added(folder):
            keyring_replaced(folder)
            add_other_key(folder)
            R.signed_anew(folder, key=OTHER_KEY)

        for change, given, refusal in (
            (keyring_replaced, None, rf"E: Failed to fetch {re.escape(R.url)}deb/pool/main/c/"
             rf"clock-report/{KEYRING}_\S+ +(Hash Sum mismatch|File has unexpected size)"),
            (key_added, None, rf"NO_PUBKEY [0-9A-F]+\n.*E: The repository '{re.escape(R.url)}deb "
             r"stable InRelease' is not signed\."),
            # A user who gives a name in place of the fingerprint (the
            # placeholder left as it stands, say) that the added key carries.
            (key_added, "decoy@clock-report.invalid",
             r'gpg: key "0xdecoy@clock-report\.invalid" not found: Invalid user ID'),
        ):  # fmt: skip
            with self.subTest(change.__name__, given=given):
                root = self.fresh_root()
                R.publish(R.changed(R.first, change))
                added = in_root(root, self.readme_lines(given), check=False)
                self.assertNotEqual(added.returncode, 0)
                self.assertRegex(added.stderr, re.compile(refusal, re.S))
                self.assertNotEqual(
                    in_root(root, f"dpkg-query -W {KEYRING}", check=False).returncode, 0
                )
                self.assertFalse(os.path.lexists(os.path.join(root, "owned")))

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
        transition, after, new = R.key_change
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
        self.assert_not_updated(roots[1], new)
        in_root(roots[1], "apt-get -y upgrade")
        self.assertEqual(self.installed(roots[1]), VERSION)
        # The retired key is trusted no more: a newer clock-report, in an
        # index signed with it alone, is refused to the user who took the
        # release that retired it.
        R.publish(R.signed_anew(R.changed(after, self.newer_clock_report)))
        self.assert_not_updated(roots[0], R.fingerprint)
        in_root(roots[0], "apt-get -y upgrade")
        self.assertEqual(self.installed(roots[0]), f"{VERSION}-4")
        self.assertFalse(os.path.lexists(os.path.join(roots[0], "owned")))

    def test_after_a_compromised_key_users_take_the_new_key_by_hand(self):
        """A user who installed under A, once A is compromised and the
        release with a new key alone is published as the docs say: apt
        refuses its index until the user follows the README's lines again,
        which show the new fingerprint; then an index that A alone signs,
        of a newer clock-report, is refused."""
        folder, new = R.compromised
        root = self.fresh_root()
        R.publish(R.first)
        in_root(root, self.readme_lines())
        R.publish(folder)
        self.assert_not_updated(root, new)
        in_root(root, self.readme_lines(new))
        self.assertEqual(self.installed(root), f"{VERSION}-5")
        R.publish(R.signed_anew(R.changed(folder, self.newer_clock_report)))
        self.assert_not_updated(root, R.fingerprint)
        in_root(root, "apt-get -y upgrade")
        self.assertEqual(self.installed(root), f"{VERSION}-5")
        self.assertFalse(os.path.lexists(os.path.join(root, "owned")))

    def assert_not_updated(self, root, key):
        """apt refuses the index that `key`, which it does not trust, signs:
        it says so, and keeps the index it had."""
        refused = in_root(root, "apt-get update", check=False)
        self.assertRegex(
            refused.stderr,
            rf"W: An error occurred during the signature verification\. The repository is not "
            rf"updated and the previous index files will be used\. GPG error: {re.escape(R.url)}"
            rf"deb stable InRelease: .*NO_PUBKEY {key[-16:]}",
        )

    @staticmethod
    def newer_clock_report(folder):
        """A clock-report newer than any, of the attacker's, in the pool."""
        work = tempfile.mkdtemp(dir=R.directory.name)
        deb = deb_package(work, "clock-report", f"{VERSION}-99", ARCHITECTURE, "touch /owned")
        shutil.copy(
            deb, os.path.join(folder, POOL, f"clock-report_{VERSION}-99_{ARCHITECTURE}.deb")
        )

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


def in_root_within(root, script, seconds):
    """in_root, given up after `seconds` with every process that it started:
    apt's in-toto transport waits for ever on a rebuilder that never
    answers, and apt on the transport where it has stopped."""
    with subprocess.Popen(
        ["chroot", root, "/usr/bin/env", "-i", *ROOT_ENV, "sh", "-c", script],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        start_new_session=True,
    ) as process:
        try:
            stdout, stderr = process.communicate(timeout=seconds)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            stdout, stderr = process.communicate()
            raise AssertionError(f"not done within {seconds} s:\n{stdout}{stderr}") from None
    return subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)


class AptCountsVerdicts(DebianRoots, unittest.TestCase):
    """apt with Debian's in-toto transport, set up as docs/packaging.md
    says, in roots that hold the transport: the layout that the release
    publishes, configured so, trusts three verifiers, two of whom must
    vouch for a package's bytes, and the verifiers' links are served on the
    loopback address, each verifier at an address of its own."""

    include = ",apt-transport-in-toto,in-toto"
    skip_reason = VERDICTS_SKIP_REASON
    # The verifiers' addresses that the docs' lines give.
    PLACEHOLDERS = [
        f"https://verifier-{name}.clock-report.invalid/" for name in ("one", "two", "three")
    ]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        sys.path.insert(0, os.path.join(SOURCE, "cmake", "scripts", "release"))
        sys.dont_write_bytecode = True
        try:
            import verdicts  # pylint: disable=import-outside-toplevel
        finally:
            sys.path.pop(0)
        cls.verdicts = verdicts
        # The verifiers' keys, in a keyring of their own; the publisher
        # has their public keys in its keyring.
        home = tempfile.mkdtemp(dir=R.directory.name)
        os.chmod(home, 0o700)
        cls.verifiers_env = {**os.environ, "GNUPGHOME": home}
        cls.addClassCleanup(
            subprocess.run, ["gpgconf", "--kill", "all"], env=cls.verifiers_env, timeout=60,
            check=False,
        )  # fmt: skip
        cls.verifiers = [
            new_key(cls.verifiers_env, f"verifier {name} <{name}@clock-report.invalid>")
            for name in ("one", "two", "three")
        ]
        exported = os.path.join(home, "verifiers.gpg")
        checked(["gpg", "--batch", "--output", exported, "--export", *cls.verifiers],
                env=cls.verifiers_env)  # fmt: skip
        R.gpg("--import", exported)
        cls.served = tempfile.mkdtemp(dir=R.directory.name)
        cls.http = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(Quiet, directory=cls.served)
        )
        threading.Thread(target=cls.http.serve_forever, daemon=True).start()
        cls.addClassCleanup(cls.http.server_close)
        cls.addClassCleanup(cls.http.shutdown)
        # What apt fetches: the release's packages in the pool.
        cls.debs = sorted(glob.glob(os.path.join(R.first, POOL, "*.deb")))
        # The first release's repository signed anew by a build that names
        # the verifiers: with the layout, which its signed manifest lists.
        cls.repository = shutil.copytree(
            R.resigned(
                R.first,
                f"-DCLOCK_REPORT_VERIFIERS={';'.join(cls.verifiers)}",
                "-DCLOCK_REPORT_VERIFIERS_NEEDED=2",
            ),
            tempfile.mkdtemp(dir=R.directory.name) + "/repository",
        )

    def layout(self, folder):
        path = os.path.join(folder, self.verdicts.LAYOUT)
        self.verdicts.layout(R.gnupg, R.fingerprint, path, R.source_date, 2, self.verifiers)
        return path

    def test_the_layout_is_published_in_the_signed_manifest(self):
        """The layout is at the top of the repository, in its SHA256SUMS,
        which the release's key signs and which lists every other file;
        it trusts the verifiers named, as many as configured."""
        listed = os.path.join(self.repository, "SHA256SUMS")
        checked(["gpgv", "--keyring", R.keyring, listed + ".asc", listed])
        checked(["sha256sum", "--check", "--strict", "--quiet", "SHA256SUMS"], cwd=self.repository)
        names = {line.split("  ", 1)[1] for line in read(listed).decode().splitlines()}
        found = {
            os.path.relpath(os.path.join(folder, name), self.repository)
            for folder, _, files in os.walk(self.repository)
            for name in files
        }
        self.assertEqual(names, found - {"SHA256SUMS", "SHA256SUMS.asc"})
        self.assertIn(self.verdicts.LAYOUT, names)
        (step,) = json.loads(read(os.path.join(self.repository, self.verdicts.LAYOUT)))["signed"][
            "steps"
        ]
        self.assertEqual(
            (sorted(step["pubkeys"]), step["threshold"]),
            (sorted(key.lower() for key in self.verifiers), 2),
        )

    def docs_lines(self, rebuilders):
        """The docs' lines, as root types them, with the tests' servers in
        the published places; in two parts: all but the last, which runs
        apt through the transport, and the last."""
        lines = readme_block("install-apt-verdicts", "docs/packaging.md")
        intoto = README_URL.replace("https://", "intoto://", 1)
        places = [(README_URL, R.url), (intoto, R.url.replace("http://", "intoto://", 1))]
        for placeholder, place in places + list(zip(self.PLACEHOLDERS, rebuilders)):
            if placeholder not in lines:
                raise AssertionError(f"the docs' lines do not say {placeholder!r}")
            lines = lines.replace(placeholder, place)
        *before, last = lines.replace("\\\n", " ").replace("sudo ", "").splitlines()
        return "\n".join(before) + "\n", last

    def test_apt_installs_only_what_enough_verifiers_vouch_for(self):
        """Each row a fresh root: the README's apt lines but the last, which
        installs clock-report, then the docs' lines. Every verifier is
        asked; the one whose row names no links has none (its server
        answers 404), as a verifier that has not rebuilt the release yet."""
        one, two, three = self.verifiers
        work = tempfile.mkdtemp(dir=R.directory.name)
        other = deb_package(work, "clock-report", VERSION, ARCHITECTURE, "true")

        def link_changed(folder):
            # One byte of the signature: the link still names the same bytes.
            (path,) = glob.glob(os.path.join(folder, "sources", "clock-report", "*", "metadata"))
            text = read(path).decode()
            at = text.index('"signature": "') + len('"signature": "')
            changed = text[:at] + ("1" if text[at] == "0" else "0") + text[at + 1 :]
            with open(path, "w", encoding="utf-8") as file:
                file.write(changed)

        def layout_changed(folder):
            # One byte: the threshold, which the verifier who vouched alone
            # would then meet.
            path = os.path.join(folder, self.verdicts.LAYOUT)
            text = read(path)
            self.assertEqual(text.count(b'"threshold": 2'), 1)
            with open(path, "wb") as file:
                file.write(text.replace(b'"threshold": 2', b'"threshold": 1'))

        served = re.escape(f"clock-report_{VERSION}_{ARCHITECTURE}.deb")
        refused = (
            rf"E: Failed to fetch {re.escape(R.url.replace('http://', 'intoto://') + POOL)}/"
            rf"{served} +In-toto verification for '\S+/{served}' failed, reason was: "
        )
        rows = [
            ("two of three vouch", {one: self.debs, two: self.debs}, None, None),
            ("one vouches", {one: self.debs}, None,
             r"Step 'rebuild' requires '2' link metadata file\(s\), found '1'\."),
            ("two vouch for other bytes than those served", {one: [other], two: [other]}, None,
             rf"'DISALLOW \*\.deb' matched the following artifacts: \['{served}'\]"),
            ("two vouch and one names other bytes",
             {one: self.debs, two: self.debs, three: [other]}, None,
             r"Links 'rebuild\.[0-9a-f]{8}\.link' and 'rebuild\.[0-9a-f]{8}\.link' have "
             r"different artifacts!"),
            ("two vouch, one link with a byte changed",
             {one: self.debs, two: self.debs}, link_changed,
             r"Step 'rebuild' requires at least '2' links validly signed by different "
             r"authorized functionaries\. Only found '1'"),
            ("one vouches, the layout with a byte changed", {one: self.debs}, layout_changed,
             rf"Invalid signature for keyid '{R.fingerprint.lower()}'"),
        ]  # fmt: skip
        for number, (what, vouched, change, refusal) in enumerate(rows):
            with self.subTest(what):
                row = os.path.join(self.served, str(number))
                for verifier, debs in vouched.items():
                    folder = os.path.join(row, verifier)
                    self.verdicts.links(self.verifiers_env["GNUPGHOME"], verifier, folder, debs)
                    if change is link_changed and verifier == one:
                        change(folder)

                def with_layout(folder):
                    if change is layout_changed:
                        change(folder)

                R.publish(R.changed(self.repository, with_layout))
                root = self.fresh_root()
                *readme, last = self.readme_lines().rstrip("\n").split("\n")
                self.assertEqual(last, "apt-get install clock-report")
                port = self.http.server_port
                rebuilders = [
                    f"http://127.0.0.1:{port}/{number}/{verifier}/" for verifier in self.verifiers
                ]
                set_up, install = self.docs_lines(rebuilders)
                in_root(root, "\n".join(readme) + "\n" + set_up)
                # The package's own configuration, cleared: no rebuilder
                # but ours is asked, and what none vouched for is refused.
                config = in_root(root, "apt-config dump APT::Intoto").stdout
                self.assertEqual(
                    re.findall(r'^APT::Intoto::Rebuilders:: "(.*)";$', config, re.M), rebuilders
                )
                self.assertRegex(config, r'\nAPT::Intoto::NoFail:: "false";\n')
                ran = in_root_within(root, install, 600)
                if refusal is None:
                    self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
                    self.assertEqual(AptRepository.installed(root), VERSION)
                else:
                    self.assertNotEqual(ran.returncode, 0)
                    self.assertRegex(ran.stderr, refused + refusal)
                    self.assertFalse(os.path.lexists(os.path.join(root, "usr/bin/clock-report")))

    def test_one_link_names_every_architecture_by_apt_s_name(self):
        """The transport asks for the name and version of apt's file, an
        epoch's colon as %3a, which a web server takes for the colon of the
        folder's name; one link there names the file of every architecture,
        each under apt's name."""
        work = tempfile.mkdtemp(dir=R.directory.name)
        debs = {
            f"clock-report_1%3a2.0-3_{arch}.deb": deb_package(
                tempfile.mkdtemp(dir=work), "clock-report", "1:2.0-3", arch, "true"
            )
            for arch in ("amd64", "arm64")
        }
        debs[f"{KEYRING}_2.0-3_all.deb"] = deb_package(work, KEYRING, "2.0-3", "all", "true")
        output = os.path.join(work, "verdicts")
        written = self.verdicts.links(
            self.verifiers_env["GNUPGHOME"], self.verifiers[0], output, debs.values()
        )
        self.assertEqual(
            sorted(os.path.relpath(path, output) for path in written),
            sorted(["sources/clock-report/1:2.0-3/metadata", f"sources/{KEYRING}/2.0-3/metadata"]),
        )
        named = {}
        for path in written:
            with open(path, encoding="utf-8") as file:
                named.update(json.load(file)["signed"]["products"])
        self.assertEqual(
            named,
            {name: {"sha256": hashlib.sha256(read(deb)).hexdigest()} for name, deb in debs.items()},
        )

    def test_a_layout_is_the_release_s_own(self):
        """Made twice from the release's time, the same but for the
        signature's time, expiring a year after it; refused where no
        choice of the verifiers could meet it."""
        work = tempfile.mkdtemp(dir=R.directory.name)
        made = []
        for name in ("a", "b"):
            folder = os.path.join(work, name)
            os.mkdir(folder)
            with open(self.layout(folder), encoding="utf-8") as file:
                made.append(json.load(file)["signed"])
        self.assertEqual(made[0], made[1])
        self.assertEqual(
            made[0]["expires"],
            time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(R.source_date + 365 * 86400)),
        )
        stranger = new_key(self.verifiers_env, "stranger <stranger@clock-report.invalid>")
        for verifiers, threshold, refusal in (
            (self.verifiers, 4, "a threshold of 4 cannot be met by 3 verifiers"),
            (self.verifiers, 0, "a threshold of 0 cannot be met by 3 verifiers"),
            ([*self.verifiers[:2], stranger], 2, f"the publisher's keyring has no key {stranger}"),
        ):
            with self.subTest(threshold=threshold, verifiers=verifiers):
                with self.assertRaisesRegex(SystemExit, refusal):
                    self.verdicts.layout(
                        R.gnupg, R.fingerprint, os.path.join(work, "refused"), R.source_date,
                        threshold, verifiers,
                    )  # fmt: skip
                self.assertFalse(os.path.exists(os.path.join(work, "refused")))


# What an attacker's package runs as root as it is installed, in a root
# that has no shell.
OWNED = 'io.open("/owned", "w"):close()\n'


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

    def readme_lines(self, root, check=True, fingerprint=None):
        """Runs the README's dnf lines for the root, with the tests' server in
        the published place and the fingerprint given (the release key's
        unless `fingerprint`): the user's own on this machine, in a folder
        of its own, each run of them as one shell script; rpm and dnf into
        the root. Returns the outputs of all, and the result of the last
        line run: the first that fails, which must not where `check`."""
        steps = []
        for line in readme_install("install-dnf", fingerprint or R.fingerprint).splitlines():
            words = shlex.split(line)
            if words[0] == "sudo":
                steps.append(words[1:])
            elif steps and isinstance(steps[-1], str):
                steps[-1] += line + "\n"
            else:
                steps.append(line + "\n")
        work = tempfile.mkdtemp(dir=self.roots.name)
        user = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "GNUPGHOME": work, "LC_ALL": "C"}
        said = ""
        for step in steps:
            if isinstance(step, str):
                result = client(["sh", "-ec", step], check, user, work)
            elif step[0] == "dnf":
                result = self.dnf(root, *step[1:], check=check, cwd=work)
            else:
                self.assertEqual(step[0], "rpm", step)
                result = client(["rpm", f"--root={root}", *step[1:]], check, user, work)
            said += result.stdout + result.stderr
            if result.returncode != 0:
                break
        return said, result

    @staticmethod
    def dnf(root, *args, check=True, cwd=None):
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
            {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C"},
            cwd,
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
        self.readme_lines(root)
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
            sign_rpm(rpm)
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
        the transition, by dnf's own words, and keeps what it has. Once
        B alone is the key, a newer clock-report signed by A, in an index
        signed by A alone, is refused; a user who starts with B alone can
        install the older revisions, which the release signed anew."""
        transition, after, after_key = R.key_change
        roots = self.fresh_root(), self.fresh_root()
        R.publish(R.first)
        for root in roots:
            self.readme_lines(root)
        # The user who takes the change has edited the .repo, which the
        # upgrades keep: the keys reach them all the same.
        repo = os.path.join(roots[0], "etc", "yum.repos.d", "clock-report.repo")
        with open(repo, "a", encoding="utf-8") as file:
            file.write("# the user's own line\n")
        R.publish(transition)
        self.dnf(roots[0], "--refresh", "upgrade")
        self.assertEqual(self.installed(roots[0]), f"{VERSION}-3")
        self.assertEqual(self.installed(roots[0], "clock-report-release"), f"{VERSION}-3")
        R.publish(after)
        self.dnf(roots[0], "--refresh", "upgrade")
        self.assertEqual(self.installed(roots[0]), f"{VERSION}-4")
        self.assertTrue(read(repo).endswith(b"# the user's own line\n"))
        # dnf says so, and leaves the repository out: it takes nothing new.
        self.assert_not_updated(roots[1])
        self.assertEqual(self.installed(roots[1]), f"{VERSION}-1")
        self.assert_refused_what_a_alone_signs(roots[0], after, f"{VERSION}-4")
        R.publish(after)
        root = self.fresh_root()
        self.readme_lines(root, fingerprint=after_key)
        self.dnf(root, "downgrade", f"clock-report-{VERSION}-1")
        self.assertEqual(self.installed(root), f"{VERSION}-1")

    def test_after_a_compromised_key_users_take_the_new_key_by_hand(self):
        """As with apt; the user also takes the compromised key out of the
        RPM database, as the docs say. An index that A alone signs, of a
        newer clock-report that A signed, is refused then."""
        folder, new = R.compromised
        root = self.fresh_root()
        R.publish(R.first)
        self.readme_lines(root)
        R.publish(folder)
        self.assert_not_updated(root)
        self.readme_lines(root, fingerprint=new)
        self.dnf(root, "upgrade")
        self.assertEqual(self.installed(root), f"{VERSION}-5")
        client(["rpm", f"--root={root}", "-e", "--allmatches",
                f"gpg-pubkey-{R.fingerprint[-8:].lower()}"], True)  # fmt: skip
        self.assert_refused_what_a_alone_signs(root, folder, f"{VERSION}-5")

    def assert_refused_what_a_alone_signs(self, root, published, installed):
        """The folder `published` with a newer clock-report that the key A
        signed, which runs a script as it is installed, in an index signed
        with A alone: the user who no longer trusts A takes nothing."""
        work = tempfile.mkdtemp(dir=R.directory.name)
        newer = rpm_package(work, "clock-report", "99", sections=f"%post -p <lua>\n{OWNED}")
        sign_rpm(newer)

        def newer_signed_by_a(folder):
            shutil.copy(newer, os.path.join(folder, "rpm", "packages"))
            R.signed_anew(folder)

        R.publish(R.changed(published, newer_signed_by_a))
        self.assert_not_updated(root)
        self.assertEqual(self.installed(root), installed)
        self.assertFalse(os.path.lexists(os.path.join(root, "owned")))

    def assert_not_updated(self, root):
        refused = self.dnf(root, "--refresh", "upgrade", check=False)
        self.assertRegex(
            refused.stdout + refused.stderr,
            r"Error: Failed to download metadata for repo 'clock-report': repomd\.xml GPG "
            r"signature verification error: Bad GPG signature",
        )

    def test_the_first_install_takes_only_what_the_compared_key_signed(self):
        """The README's lines with a release package of the attacker's in
        place of the genuine one at the top of the repository, which runs a
        script as it is installed: unsigned, or signed by another key. dnf
        refuses it, as the key that the user compared and imported did not
        sign it."""
        work = tempfile.mkdtemp(dir=R.directory.name)
        unsigned = rpm_package(
            work, "clock-report-release", "99", sections=f"%post -p <lua>\n{OWNED}"
        )
        other = shutil.copy(unsigned, os.path.join(tempfile.mkdtemp(dir=work), "other.rpm"))
        sign_rpm(other, OTHER_KEY)

        def replaced(rpm, key_added=False):
            def change(folder):
                shutil.copy(rpm, os.path.join(folder, "clock-report-release.rpm"))
                if key_added:
                    add_other_key(folder)

            return change

        for what, change, refusal in (
            ("unsigned", replaced(unsigned), r"Package clock-report-release\.rpm is not signed"),
            ("signed by a key added to the key file", replaced(other, key_added=True),
             r"Public key for clock-report-release\.rpm is not installed"),
        ):  # fmt: skip
            with self.subTest(what):
                R.publish(R.changed(R.first, change))
                root = self.fresh_root()
                said, refused = self.readme_lines(root, check=False)
                self.assertNotEqual(refused.returncode, 0)
                self.assertRegex(said, refusal)
                self.assertEqual(
                    self.installed(root, "clock-report-release"),
                    "package clock-report-release is not installed\n",
                )
                self.assertFalse(os.path.lexists(os.path.join(root, "owned")))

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
                said, refused = self.readme_lines(root, check=False)
                self.assertNotEqual(refused.returncode, 0)
                self.assertRegex(said, refusal)
                self.assertEqual(self.installed(root), "package clock-report is not installed\n")
                self.assertFalse(os.path.lexists(os.path.join(root, "usr/bin/clock-report")))


if __name__ == "__main__":
    unittest.main()
