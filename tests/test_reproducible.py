# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""The release artefacts are reproducible: a signed release of every
architecture, made from a clone with its scratch files on a tmpfs, is made
again byte for byte by its own verifier, in a new Debian root of the
packages its provenance records, at another path, time and umask; what
differs is caught, naming the file. A source date set by the user is
honoured."""

import datetime
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

from settings import (
    MSI_BUILT,
    MSIINFO,
    RPM_BUILT,
    SOURCE,
    STATIC,
    VERDICTS_SKIP_REASON,
    VERIFIER_SKIP_REASON,
    VERSION,
    WINDOWS_BUILT,
)
from builds import (
    IS_GIT,
    KEPT_RELEASE,
    c_library_version,
    clone,
    make_packages,
    release_names,
)
from signing_material import PASSWORD, new_key, release_teardown, set_up_release
from support import checked, read, readme_block


TOP = f"clock-report-{VERSION}"
# A Debian machine's own, which the release's provenance can name: every
# tool of a release must be one that a Debian package holds.
DEBIAN_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"


def sha256(path):
    return hashlib.sha256(read(path)).hexdigest()


class Stamps:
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


class MergedUsr(unittest.TestCase):
    """A root's record names one way of merging /usr, usr-is-merged, the
    one that the verifier's roots are made with, whichever the root was
    merged by; and not what only usrmerge's conversion needs."""

    def test_a_root_merged_by_usrmerge_is_recorded_as_usr_is_merged(self):
        sys.path.insert(0, os.path.join(SOURCE, "cmake", "scripts", "release"))
        self.addCleanup(sys.path.pop, 0)
        from debian_root import closure, merged_usr  # pylint: disable=import-outside-toplevel

        def package(name, architecture="all", version="1", depends=""):
            return {
                (name, architecture): {
                    "package": name,
                    "architecture": architecture,
                    "version": version,
                    "essential": "",
                    "pre-depends": "",
                    "depends": depends,
                    "provides": "usr-is-merged" if name == "usrmerge" else "",
                }
            }

        helpers = package("init-system-helpers", depends="usrmerge | usr-is-merged, perl-base")
        common = {**helpers, **package("perl-base", "amd64", "5.36")}
        usrmerge = package("usrmerge", version="37~deb12u1", depends="perl:any, libglob-perl")
        rows = [
            ("merged by usrmerge", {**common, **usrmerge, **package("libglob-perl")}),
            (
                "merged by usr-is-merged",
                {**common, **package("usr-is-merged", version="37~deb12u1")},
            ),
            (
                "both installed",
                {**common, **usrmerge, **package("usr-is-merged", version="37~deb12u1")},
            ),
        ]
        for row, packages in rows:
            with self.subTest(row):
                recorded = merged_usr(packages)
                taken = closure(recorded, [("init-system-helpers", "all")], "amd64")
                self.assertEqual(
                    {key: recorded[key]["version"] for key in taken},
                    {
                        ("init-system-helpers", "all"): "1",
                        ("perl-base", "amd64"): "5.36",
                        ("usr-is-merged", "all"): "37~deb12u1",
                    },
                )


class SourceDate(Stamps, unittest.TestCase):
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


class Verified(Stamps, unittest.TestCase):
    """A signed release of every architecture, with the Windows programs and
    installers signed and time-stamped, and its verifier's verdict, from
    the verifier in the release's own source archive."""

    @classmethod
    def setUpClass(cls):
        if VERIFIER_SKIP_REASON:
            raise unittest.SkipTest(VERIFIER_SKIP_REASON)
        set_up_release(cls)
        cls.addClassCleanup(release_teardown, cls)
        work = cls.directory.name
        env = {"PATH": DEBIAN_PATH, "GNUPGHOME": cls.gnupg}
        shm = "/dev/shm"
        if os.path.isdir(shm) and os.stat(shm).st_dev != os.stat(work).st_dev:
            scratch = tempfile.TemporaryDirectory(dir=shm)
            cls.addClassCleanup(scratch.cleanup)
            env["TMPDIR"] = scratch.name
        options = [f"-DCLOCK_REPORT_SIGNING_KEY={cls.fingerprint}"]
        if WINDOWS_BUILT:
            options += [
                f"-DCLOCK_REPORT_WINDOWS_CERTIFICATE={cls.p12}",
                f"-DCLOCK_REPORT_TIMESTAMP_URL=http://127.0.0.1:{cls.server.server_port}/",
            ]
            env["CLOCK_REPORT_WINDOWS_CERTIFICATE_PASSWORD"] = PASSWORD
        made = make_packages(
            cls.tree, "Pacific/Chatham", "022", "RelWithDebInfo", cross=True, options=options, **env
        )
        # As it is published: the release's files, without its repository.
        cls.published = os.path.join(work, "published")
        shutil.copytree(made, cls.published, ignore=shutil.ignore_patterns("repository"))
        # Kept for packages-sbom, which checks its SBOMs.
        shutil.rmtree(KEPT_RELEASE, ignore_errors=True)
        shutil.copytree(cls.published, KEPT_RELEASE)
        # An outsider's folder: the release and its repository as
        # published, and the key file.
        outsider = os.path.join(work, "outsider")
        shutil.copytree(cls.published, os.path.join(outsider, "release"))
        cls.repository = shutil.copytree(
            os.path.join(made, "repository"), os.path.join(outsider, "repository")
        )
        shutil.copyfile(cls.keyring, os.path.join(outsider, "compared.gpg"))
        cls.verifier = os.path.join(
            outsider, "verifier", TOP, "cmake/scripts/release/verify-release.py"
        )
        cls.work = os.path.join(outsider, "rebuild")
        # Another umask, and the time-stamping service gone: a rebuild
        # needs none of the signing material but the public key.
        cls.server.shutdown()
        # The verifier's own key, which signs its verdicts, where in-toto's
        # tools are there to write them.
        cls.verdicts = os.path.join(work, "verdicts")
        options = []
        if not VERDICTS_SKIP_REASON:
            cls.verifier_key = new_key(cls.gpg_env, "verifier <verifier@clock-report.invalid>")
            options = ["--verdicts", cls.verdicts, "--verdicts-key", cls.verifier_key]
        # docs/rebuilding.md's lines, as an outsider runs them, under
        # another umask; then the verifier's signed verdict of that rebuild.
        lines = readme_block("verify-release", "docs/rebuilding.md").replace("<version>", VERSION)
        cls.verdict = subprocess.run(
            ["bash", "-euo", "pipefail", "-c", lines],
            cwd=outsider,
            capture_output=True,
            text=True,
            timeout=3600,
            check=False,
            env={"PATH": DEBIAN_PATH, "LC_ALL": "C.UTF-8", "key": cls.fingerprint},
            preexec_fn=lambda: os.umask(0o077),
        )
        if options:
            cls.verify(cls.published, "--rebuilt", os.path.join(cls.work, "rebuilt"), *options)
        # The rebuild, kept apart from the verifier's folder, which a row
        # that rebuilds empties first.
        cls.rebuilt = os.path.join(work, "rebuilt")
        if os.path.isdir(os.path.join(cls.work, "rebuilt")):
            shutil.copytree(os.path.join(cls.work, "rebuilt"), cls.rebuilt, symlinks=True)

    @classmethod
    def verify(cls, published, *options, umask=0o022, keyring=None, key=None):
        """The verifier's result, as a user runs it on `published` with the
        release's fingerprint (or `key`) and key file (or `keyring`)."""
        return subprocess.run(
            [
                "python3",
                cls.verifier,
                "--key",
                key or cls.fingerprint,
                "--keyring",
                keyring or cls.keyring,
                "--work",
                cls.work,
                "--debs",
                "/var/cache/apt/archives",
                *options,
                published,
            ],
            capture_output=True,
            text=True,
            timeout=3600,
            check=False,
            env={"PATH": DEBIAN_PATH, "LC_ALL": "C.UTF-8", "GNUPGHOME": cls.gnupg},
            preexec_fn=lambda: os.umask(umask),
        )

    def test_every_published_file_is_made_again_byte_for_byte(self):
        said = self.verdict.stdout + self.verdict.stderr
        self.assertEqual(self.verdict.returncode, 0, said)
        names = release_names()
        listed = {line.split("  ", 1)[1] for line in read(self.sums()).decode().splitlines()}
        self.assertEqual(listed, names)
        for name in sorted(listed | {"SHA256SUMS", "SHA256SUMS.asc", f"{TOP}.tar.gz.asc"}):
            self.assertIn(f"identical  {name}\n", said)
        self.assertIn(f"{len(listed) + 3} of {len(listed) + 3} files identical", said)
        # And every file of the repository, its signatures and indexes,
        # made again of the rebuilt packages at the published times.
        files = {
            os.path.relpath(os.path.join(folder, name), self.repository)
            for folder, _, names in os.walk(self.repository)
            for name in names
        }
        for path in sorted(files):
            self.assertIn(f"identical  repository/{path}\n", said)
        self.assertIn(
            f"repository/: {len(files)} of {len(files)} files identical, 0 kept, 0 signed", said
        )
        # Its signed verdicts name every .deb with its sum, as apt names it,
        # one link for each package: the program's, and the keyring's.
        if not VERDICTS_SKIP_REASON:
            for package in ("clock-report", "clock-report-archive-keyring"):
                link = os.path.join(self.verdicts, "sources", package, VERSION, "metadata")
                with open(link, encoding="utf-8") as file:
                    products = json.load(file)["signed"]["products"]
                debs = sorted(
                    name for name in listed if re.fullmatch(rf"{package}_[^_]+_[^_]+\.deb", name)
                )
                self.assertTrue(debs)
                self.assertEqual(
                    {name: entry["sha256"] for name, entry in products.items()},
                    {name: sha256(os.path.join(self.published, name)) for name in debs},
                )

    def sums(self):
        return os.path.join(self.published, "SHA256SUMS")

    def changed(self, change, key=None, folder=None, name="release"):
        """A copy of the published release (or of `folder`), changed by
        `change`, with its SHA256SUMS made and signed anew (by the release's
        key unless `key`), as a publisher who shipped other bytes would."""
        copy = tempfile.mkdtemp(dir=self.directory.name)
        copy = shutil.copytree(folder or self.published, os.path.join(copy, name))
        change(copy)
        lines = []
        for line in read(os.path.join(copy, "SHA256SUMS")).decode().splitlines():
            listed = line.split("  ", 1)[1]
            lines.append(f"{sha256(os.path.join(copy, listed))}  {listed}\n")
        with open(os.path.join(copy, "SHA256SUMS"), "w", encoding="ascii") as file:
            file.writelines(lines)
        os.remove(os.path.join(copy, "SHA256SUMS.asc"))
        # gpg's default key is another of the user's keys.
        signer = [] if key == "default" else ["--local-user", key or self.fingerprint]
        checked(
            ["gpg", "--batch", *signer, "--armor", "--detach-sign", "SHA256SUMS"],
            cwd=copy,
            env={**self.gpg_env, "PATH": DEBIAN_PATH},
        )
        return copy

    def test_what_differs_from_the_rebuild_is_caught_naming_the_file(self):
        deb = f"clock-report_{VERSION}_amd64.deb"
        provenance = f"{TOP}.intoto.jsonl"

        def byte_of_deb(folder):
            path = os.path.join(folder, deb)
            data = bytearray(read(path))
            data[len(data) // 2] ^= 1
            with open(path, "wb") as file:
                file.write(data)

        def other_toolchain(folder):
            path = os.path.join(folder, provenance)
            text = read(path).decode()
            changed = re.sub(
                r'("name":"g\+\+-12","annotations":\{"version":")[^"]*', r"\g<1>9:1", text
            )
            self.assertNotEqual(changed, text)
            with open(path, "w", encoding="utf-8") as file:
                file.write(changed)

        def provenance_of(text):
            def change(folder):
                changed = text(read(os.path.join(folder, provenance)).decode())
                with open(os.path.join(folder, provenance), "w", encoding="utf-8") as file:
                    file.write(changed)

            return change

        def without_snapshot(text):
            record = json.loads(text)
            root = record["predicate"]["buildDefinition"]["internalParameters"]["root"]
            del root["snapshot"]
            root["suites"] = ["no-such-suite"]
            return json.dumps(record) + "\n"

        rows = [
            # A rebuild made before is compared with the changed file.
            ("a .deb with one byte changed", byte_of_deb, None, True, 1, f"DIFFERENT  {deb}: "),
            # What the publisher signs, read as it is, ends in its reason.
            (
                "a provenance nested too deep to read",
                provenance_of(lambda text: "[" * 100_000 + "]" * 100_000 + "\n"),
                None,
                True,
                2,
                f"{provenance} is not a provenance of this project's",
            ),
            (
                "a root recorded without its snapshot",
                provenance_of(without_snapshot),
                None,
                False,
                2,
                f"{provenance} is not a provenance of this project's: KeyError('snapshot')",
            ),
            (
                "SHA256SUMS.asc by another key",
                lambda folder: None,
                "default",
                True,
                2,
                f"SHA256SUMS.asc is not a good signature of the key {self.fingerprint}",
            ),
            # A key file that holds another key beside the release's, as
            # a user's may: only the fingerprint's key counts.
            (
                "SHA256SUMS.asc by another key of the key file",
                lambda folder: None,
                "default",
                True,
                2,
                f"SHA256SUMS.asc is not a good signature of the key {self.fingerprint}",
            ),
            (
                "a provenance that names another toolchain",
                other_toolchain,
                None,
                False,
                2,
                f"the root that {provenance} records cannot be made",
            ),
        ]
        for name, change, key, compared, status, message in rows:
            with self.subTest(name):
                folder = self.changed(change, key)
                options = ["--rebuilt", self.rebuilt] if compared else []
                verdicts = os.path.join(folder, "..", "verdicts")
                if not VERDICTS_SKIP_REASON:
                    options += ["--verdicts", verdicts, "--verdicts-key", self.verifier_key]
                keyring = None
                if name.endswith("of the key file"):
                    keyring = os.path.join(self.directory.name, "every-key.gpg")
                    checked(
                        ["gpg", "--batch", "--output", keyring, "--yes", "--export"],
                        env={**self.gpg_env, "PATH": DEBIAN_PATH},
                    )
                said = self.verify(folder, *options, keyring=keyring)
                # A verifier vouches for nothing of a release that differs.
                self.assertFalse(os.path.exists(verdicts))
                self.assertEqual(said.returncode, status, said.stdout + said.stderr)
                self.assertIn(message, said.stdout + said.stderr)
        # diffoscope's report of how, which names what differs.
        report = read(os.path.join(self.work, "reports", deb + ".txt")).decode()
        self.assertIn(deb, report)
        self.assertIn("data.tar", report)

    def test_a_subkey_s_fingerprint_is_named_as_such(self):
        """gpg takes a subkey's fingerprint for its primary key, which is
        the one that the signature names: the verifier says which to give."""
        # The release's key with a subkey, in a keyring of its own.
        home = shutil.copytree(
            self.gnupg,
            os.path.join(tempfile.mkdtemp(dir=self.directory.name), "gnupg"),
            ignore=shutil.ignore_patterns("S.*", "*.lock"),
        )
        env = {**self.gpg_env, "GNUPGHOME": home, "PATH": DEBIAN_PATH}
        self.addCleanup(subprocess.run, ["gpgconf", "--kill", "all"], env=env, check=False)
        gpg = ["gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", ""]
        checked([*gpg, "--quick-add-key", self.fingerprint, "ed25519", "sign", "1d"], env=env)
        keyring = os.path.join(home, "with-subkey.gpg")
        checked([*gpg, "--output", keyring, "--export", self.fingerprint], env=env)
        listed = checked([*gpg, "--with-colons", "--list-keys", self.fingerprint], env=env)
        subkey = re.search(r"^sub:[^\n]*\nfpr:(?:[^:]*:){8}([0-9A-F]+):", listed, re.M).group(1)
        said = self.verify(self.published, "--rebuilt", self.rebuilt, key=subkey, keyring=keyring)
        self.assertEqual(said.returncode, 2, said.stdout + said.stderr)
        self.assertIn(
            f"--key {subkey} is a subkey's fingerprint: give its primary key's, {self.fingerprint}",
            said.stderr,
        )

    def test_what_differs_in_the_repository_is_caught_naming_the_file(self):
        """Each row a copy of the published repository with one change, its
        SHA256SUMS made anew and signed by the release's key (or another),
        compared with the repository that the rebuild made."""
        index = "deb/dists/stable/main/binary-amd64/Packages"
        release = "deb/dists/stable/Release"
        env = {**self.gpg_env, "PATH": DEBIAN_PATH}

        def byte_of_index(folder):
            path = os.path.join(folder, index)
            with open(path, "a", encoding="utf-8") as file:
                file.write("\n")

        def clear_signed_by_another_key(folder):
            path = os.path.join(folder, "deb/dists/stable/InRelease")
            os.remove(path)
            checked(["gpg", "--batch", "--clearsign", "--output", path,
                     os.path.join(folder, release)], env=env)  # fmt: skip

        rows = [
            ("an index with a byte added", byte_of_index, None, 1,
             f"DIFFERENT  repository/{index}: "),
            ("InRelease clear-signed by another key", clear_signed_by_another_key, None, 1,
             "DIFFERENT  repository/deb/dists/stable/InRelease: not the key's signature"),
            ("its SHA256SUMS.asc by another key", lambda folder: None, "default", 2,
             f"SHA256SUMS.asc is not a good signature of the key {self.fingerprint}"),
        ]  # fmt: skip
        for name, change, key, status, message in rows:
            with self.subTest(name):
                copy = self.changed(change, key, folder=self.repository, name="repository")
                said = self.verify(
                    self.published,
                    "--rebuilt",
                    self.rebuilt,
                    "--repository",
                    copy,
                )
                self.assertEqual(said.returncode, status, said.stdout + said.stderr)
                self.assertIn(message, said.stdout + said.stderr)

    def test_a_rebuild_of_links_to_the_published_files_is_not_identical(self):
        """The rebuild is the publisher's code: where it leaves links to the
        published files (here of a .deb that its source does not make), no
        file is found identical through them."""
        deb = f"clock-report_{VERSION}_amd64.deb"

        def other_deb(folder):
            with open(os.path.join(folder, deb), "ab") as file:
                file.write(b"not made by the source")

        folder = self.changed(other_deb)
        links = tempfile.mkdtemp(dir=self.directory.name)
        for name in os.listdir(self.rebuilt):
            os.symlink(os.path.join(folder, name), os.path.join(links, name))
        said = self.verify(folder, "--rebuilt", links)
        self.assertEqual(said.returncode, 1, said.stdout + said.stderr)
        self.assertIn(f"DIFFERENT  {deb}: a link, or not a regular file", said.stdout)
        self.assertNotIn("identical  ", said.stdout.replace("files identical", ""))

    def test_a_root_that_differs_from_the_record_is_refused(self):
        """The verifier's check of the root it made, against records that
        each differ from it in one package."""
        with open(os.path.join(self.work, "packages.json"), encoding="utf-8") as file:
            packages = json.load(file)
        first, second = packages[0], packages[1]
        name = f"{first['name']}:{first['architecture']}"
        rows = [
            ("the record as it is", packages, []),
            (
                "another version",
                [{**first, "version": "9:1"}, *packages[1:]],
                [
                    f"{name} is {first['version']}, and the record says 9:1",
                    f"{first['name']}_9%3a1_{first['architecture']}.deb was not installed "
                    "from a .deb here",
                ],
            ),
            (
                "a package that the record lacks",
                packages[1:],
                [f"{name} {first['version']} is installed, and not recorded"],
            ),
            (
                "another .deb",
                [first, {**second, "sha256": "0" * 64}, *packages[2:]],
                [
                    f"{second['name']}_{second['version'].replace(':', '%3a')}_"
                    f"{second['architecture']}.deb is not the .deb that the record names"
                ],
            ),
        ]
        for row, record, said in rows:
            with self.subTest(row):
                path = os.path.join(self.directory.name, "record.json")
                with open(path, "w", encoding="utf-8") as file:
                    json.dump(record, file)
                checked_root = subprocess.run(
                    [
                        "python3",
                        self.verifier,
                        "--check-root",
                        os.path.join(self.work, "root"),
                        path,
                    ],
                    capture_output=True,
                    text=True,
                    check=False,
                )
                self.assertEqual(checked_root.returncode, 2 if said else 0, checked_root.stderr)
                self.assertEqual(
                    checked_root.stderr.splitlines(),
                    [f"verify-release: the root differs from the record: {line}" for line in said],
                )

    def test_a_published_signature_is_taken_only_over_the_bytes_it_signs(self):
        """The rebuild's taking of a published signature, onto the rebuilt
        file that it signs, or another's: each row the published file, the
        rebuilt one as the rebuild has it before it takes a signature, and
        whether the signature is that file's."""
        rebuilt = self.rebuilt
        scratch = tempfile.mkdtemp(dir=self.directory.name)
        sums = os.path.join(rebuilt, "SHA256SUMS")
        rows = [
            ("detached", "SHA256SUMS.asc", sums, True),
            ("detached", f"{TOP}.tar.gz.asc", sums, False),
        ]
        given = os.path.join(self.work, "given", "signatures")
        rpms = sorted(name for name in os.listdir(rebuilt) if name.endswith(".rpm"))
        if rpms:
            # And one whose header, which the signature signs, has a byte
            # of another package: the end of its name, past the signature.
            made = os.path.join(rebuilt, rpms[0])
            data = bytearray(read(made))
            at = data.index(b"clock-report\0", 96 + 16 + 16 * int.from_bytes(data[104:108], "big"))
            data[at + len("clock-report") - 1] ^= 1
            other = os.path.join(scratch, "other.rpm")
            with open(other, "wb") as file:
                file.write(data)
            # The .rpm's lead and signature header, as the verifier takes
            # them out of the published file for its rebuild.
            taken = os.path.join(given, rpms[0])
            rows += [("rpm", taken, made, True), ("rpm", taken, other, False)]
        if WINDOWS_BUILT:
            # The win64 program, without its signature, and the win32
            # program's signature as the verifier takes it out.
            archive, member = f"{TOP}-win64.zip", f"{TOP}-win64/clock-report.exe"
            with zipfile.ZipFile(os.path.join(rebuilt, archive)) as zipped:
                with open(os.path.join(scratch, "signed.exe"), "wb") as file:
                    file.write(zipped.read(member))
            made = os.path.join(scratch, "clock-report.exe")
            checked(["osslsigncode", "remove-signature", "-in", file.name, "-out", made])
            # Its own signature, given no roots of this machine's to check
            # the chain with (a root that lacks ca-certificates).
            rows += [
                ("authenticode", os.path.join(given, f"{TOP}-win64.exe.sig"), made, True),
                ("authenticode", os.path.join(given, f"{TOP}-win32.exe.sig"), made, False),
            ]
        self.assertGreater(len(rows), 2 if RPM_BUILT else 1)
        signatures = os.path.join(os.path.dirname(self.verifier), "signatures.py")
        for kind, published, made, genuine in rows:
            with self.subTest(kind=kind, published=published):
                output = os.path.join(scratch, "taken")
                said = checked(
                    [
                        "python3",
                        signatures,
                        kind,
                        os.path.join(self.published, published),
                        made,
                        output,
                        self.fingerprint,
                    ],
                    env={**self.gpg_env, "PATH": DEBIAN_PATH},
                )
                if genuine:
                    self.assertEqual(said, "")
                    # The published file: the signature, or the file it signs.
                    signed = {
                        "detached": os.path.join(self.published, published),
                        "rpm": os.path.join(self.published, os.path.basename(made)),
                        "authenticode": os.path.join(scratch, "signed.exe"),
                    }[kind]
                    self.assertEqual(read(output), read(signed))
                else:
                    self.assertIn("signatures.py: warning: ", said)
                    self.assertIn("the rebuilt file is left without it", said)
                    if kind == "detached":
                        self.assertFalse(os.path.exists(output))
                    else:
                        self.assertEqual(read(output), read(made))
                if os.path.exists(output):
                    os.remove(output)

    def test_the_release_holds_its_source_and_its_recipe(self):
        if STATIC:
            self.assertCLibrarySource(self.published)
        self.assertProvenance(self.published, "RelWithDebInfo")
        # The times in them are the last commit's.
        if IS_GIT:
            commit = int(checked(["git", "-C", self.tree, "log", "-1", "--format=%ct"]))
            self.assertStamped(self.published, commit)
            self.assertSourceArchive(self.published, self.tree, commit)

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
        parameters = definition["externalParameters"]
        self.assertEqual(parameters["configuration"]["CMAKE_BUILD_TYPE"], build_type)
        self.assertEqual(
            parameters["configuration"]["CLOCK_REPORT_STATIC"], "ON" if STATIC else "OFF"
        )
        # The settings that only sign, apart.
        self.assertEqual(parameters["signing"]["CLOCK_REPORT_SIGNING_KEY"], self.fingerprint)
        self.assertNotIn("CLOCK_REPORT_SIGNING_KEY", parameters["configuration"])
        # Its build type is a document of the source archive.
        document = definition["buildType"].split("#", 1)[1]
        with tarfile.open(os.path.join(packages, f"{TOP}.tar.gz")) as archive:
            self.assertIn(f"{TOP}/{document}", archive.getnames())
        root = definition["internalParameters"]["root"]
        self.assertEqual(
            (root["distribution"], root["architecture"]),
            ("debian", checked(["dpkg", "--print-architecture"]).strip()),
        )
        self.assertRegex(root["snapshot"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        dependencies = definition["resolvedDependencies"]
        if IS_GIT:
            commit = checked(["git", "-C", self.tree, "rev-parse", "HEAD"]).strip()
            self.assertIn({"gitCommit": commit}, [entry["digest"] for entry in dependencies])
        # The compiler's package, at this machine's version, with the sum
        # of its .deb as the package sources list it.
        compiler = os.path.realpath(checked(["sh", "-c", "command -v c++"]).strip())
        owner = checked(["dpkg", "-S", compiler]).split(":")[0]
        version = checked(["dpkg-query", "-W", "-f", "${Version}", owner])
        (entry,) = [entry for entry in dependencies if entry["name"] == owner]
        self.assertEqual(entry["annotations"]["version"], version)
        listed = checked(["apt-cache", "show", f"{owner}={version}"])
        self.assertIn(f"SHA256: {entry['digest']['sha256']}\n", listed)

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


if __name__ == "__main__":
    unittest.main()
