# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""The signed apt and dnf repositories of signed releases, read without a
client: what each holds and how it is signed, the times it carries, a
release signed with more than one key, and two releases of one commit,
which give the same repositories but for their signatures."""

import email.utils
import glob
import gzip
import os
import re
import tempfile
import time
import unittest

from settings import (
    ARCHITECTURE,
    RPM_ARCHITECTURES,
    RPM_BUILT,
    VERSION,
)
from builds import configure_build, difference
from releases import (
    DISTS,
    KEYRING,
    POOL,
    R,
    deb_files,
    make_repositories,
    rpm_files,
)
from signing_material import new_key
from support import checked, environment_of_a_user, files_below, read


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
        self.assertEqual(
            files["etc/apt/preferences.d/clock-report.pref"].decode(),
            "Package: *\nPin: release o=clock-report\nPin-Priority: -1\n\n"
            f"Package: clock-report {KEYRING}\nPin: release o=clock-report\nPin-Priority: 500\n",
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
            key = "etc/pki/rpm-gpg/RPM-GPG-KEY-clock-report"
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
        signed = {
            "InRelease", "Release.gpg", "repomd.xml.asc", "repomd.xml", "Release",
            # The repository's manifest lists the signatures too.
            "SHA256SUMS", "SHA256SUMS.asc",
        }  # fmt: skip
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


class SigningKeys(unittest.TestCase):
    """A release signed with more than one key, and a key's expiry."""

    def test_a_transition_is_signed_with_each_key(self):
        transition, _, new = R.key_change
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

    def test_the_release_after_a_change_of_keys_signs_the_kept_rpms_anew(self):
        """The release with B alone, which names A as retired, signs every
        kept .rpm with B, and changes nothing else of it: the folder is
        then signed anew without naming A."""
        if not RPM_BUILT:
            self.skipTest("this build makes no .rpm package")
        transition, after, new = R.key_change
        database = tempfile.mkdtemp(dir=R.directory.name)
        key = os.path.join(database, "key.asc")
        R.gpg("--armor", "--export", "--output", key, new)
        checked(["rpm", "--dbpath", database, "--import", key])
        kept = sorted(os.listdir(os.path.join(transition, "rpm", "packages")))
        for name in kept:
            with self.subTest(name):
                path = os.path.join(after, "rpm", "packages", name)
                said = checked(["rpm", "--dbpath", database, "--checksig", "--verbose", path])
                self.assertRegex(said, r"Signature, key ID [0-9a-f]+: OK")
                self.assertNotRegex(said, r"NOKEY|NOT OK")
                self.assertEqual(
                    Published.signed_digest(path),
                    Published.signed_digest(os.path.join(transition, "rpm", "packages", name)),
                )
        made, repository = make_repositories(
            after, None, SIGNING_KEY=new, RETIRED_KEYS="", DEB_VERSION=f"{VERSION}-4",
            PACKAGE_REVISION="4",
        )  # fmt: skip
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertEqual(
            files_below(os.path.join(repository, "rpm", "packages")),
            files_below(os.path.join(after, "rpm", "packages")),
        )

    def test_a_key_that_expires_within_90_days_is_named(self):
        """A key that expires soon, and a key that never does whose signing
        subkey, which signs in its place, does: each is named."""
        soon = new_key(R.gpg_env, "clock-report short key <soon@clock-report.invalid>", "30d")
        later = new_key(R.gpg_env, "clock-report long key <later@clock-report.invalid>", "1y")
        lasting = new_key(R.gpg_env, "clock-report subkey <subkey@clock-report.invalid>")
        R.gpg("--pinentry-mode", "loopback", "--passphrase", "", "--quick-add-key", lasting,
              "ed25519", "sign", "30d")  # fmt: skip
        for key, warned in ((soon, True), (lasting, True), (later, False)):
            with self.subTest(key=key, warned=warned):
                _, _, said = R.configure(f"-DCLOCK_REPORT_SIGNING_KEY={later};{key}")
                said = " ".join(said.split())
                self.assertEqual(f"The signing key {key} expires on " in said, warned, said[-2000:])
                if warned:
                    day = time.strftime("%Y-%m-%d", time.gmtime(time.time() + 30 * 86400))
                    self.assertIn(f"{key} expires on {day}: then apt", said)
                    self.assertIn("Extend it (gpg --quick-set-expire", said)
                self.assertNotIn(f"The signing key {later} expires", said)

    def test_each_key_is_named_by_its_full_fingerprint(self):
        """A user ID or a short ID names whatever key of that ID is imported
        later: here a public key of another's with the release key's own
        user ID. Configure stops, naming the setting and the key."""
        home = tempfile.mkdtemp(dir=R.directory.name)
        os.chmod(home, 0o700)
        theirs = {**R.gpg_env, "GNUPGHOME": home}
        user_id = "clock-report twin <twin@clock-report.invalid>"
        ours = new_key(R.gpg_env, user_id)
        other = new_key(theirs, user_id)
        public = checked(["gpg", "--batch", "--armor", "--export", other], env=theirs)
        R.gpg("--import", input=public)
        refusals = [
            ("CLOCK_REPORT_SIGNING_KEY", user_id, f'"{user_id}" is not a key\'s full fingerprint'),
            ("CLOCK_REPORT_SIGNING_KEY", ours[-16:], f'"{ours[-16:]}" is not a key\'s full'),
            ("CLOCK_REPORT_SIGNING_KEY", other,
             f"gpg's keys of the fingerprint {other} (--list-secret-keys): none"),
            ("CLOCK_REPORT_RETIRED_KEYS", user_id, f'"{user_id}" is not a key\'s full fingerprint'),
        ]  # fmt: skip
        build = os.path.join(R.tree, "build")
        env = {**environment_of_a_user(), "GNUPGHOME": R.gnupg}
        for setting, value, refusal in refusals:
            with self.subTest(setting=setting, value=value):
                made = configure_build(
                    R.tree, build, *R.options, f"-D{setting}={value}", env=env, check=False
                )
                said = " ".join((made.stdout + made.stderr).split())
                self.assertNotEqual(made.returncode, 0)
                self.assertIn(f"{setting}: {refusal}", said)
        R.configure(f"-DCLOCK_REPORT_SIGNING_KEY={ours}", f"-DCLOCK_REPORT_RETIRED_KEYS={other}")


if __name__ == "__main__":
    unittest.main()
