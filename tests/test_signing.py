# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""Signed releases: given the user's OpenPGP key and Windows certificate, the
packages target signs SHA256SUMS, each .rpm, the Windows programs and
installers, the last two with time stamps from a time-stamping service of
the test's own. What is signed verifies with the public half, a changed byte
is refused, and a key that cannot sign, or a time stamp that cannot be had,
leaves no release behind."""

import hashlib
import json
import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import zipfile

from settings import (
    BUILD,
    BUILD_TYPE,
    CPACK,
    HOMEPAGE,
    MSI_SKIP_REASON,
    VERSION,
    WINDOWS_BUILT,
    WINDOWS_SKIP_REASON,
)
from builds import holds_a_program, make_msi, make_packages, signature_names
from oracle import assert_reports_present
from signing_material import (
    PASSWORD,
    authenticode_verified,
    changed_copy,
    new_key,
    refused,
    release_teardown,
    set_up_release,
)
from support import checked, read, readme_block
from under_wine import unix_text, wine


class Signed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        set_up_release(cls)
        options = [f"-DCLOCK_REPORT_SIGNING_KEY={cls.fingerprint}"]
        if WINDOWS_BUILT:
            options += [
                f"-DCLOCK_REPORT_WINDOWS_CERTIFICATE={cls.p12}",
                f"-DCLOCK_REPORT_TIMESTAMP_URL=http://127.0.0.1:{cls.server.server_port}",
            ]
        cls.packages = make_packages(
            cls.tree,
            "UTC",
            "022",
            BUILD_TYPE,
            options=options,
            GNUPGHOME=cls.gnupg,
            CLOCK_REPORT_WINDOWS_CERTIFICATE_PASSWORD=PASSWORD,
        )

    @classmethod
    def tearDownClass(cls):
        release_teardown(cls)

    def packaged(self, suffix):
        names = sorted(name for name in os.listdir(self.packages) if name.endswith(suffix))
        self.assertTrue(names, f"no {suffix} in {self.packages}")
        return [os.path.join(self.packages, name) for name in names]

    def test_the_checksums_and_the_source_archive_are_signed(self):
        # Each signature is beside what it signs, named after it.
        self.assertEqual(
            {name for name in os.listdir(self.packages) if name.endswith(".asc")},
            signature_names(True),
        )
        for signature in sorted(signature_names(True)):
            with self.subTest(signature):
                signature = os.path.join(self.packages, signature)
                signed = signature[: -len(".asc")]
                with open(signature, encoding="ascii") as file:
                    self.assertTrue(file.read().startswith("-----BEGIN PGP SIGNATURE-----"))
                checked(["gpgv", "--keyring", self.keyring, signature, signed])
                with tempfile.TemporaryDirectory() as scratch:
                    changed = changed_copy(signed, scratch, 70)
                    self.assertTrue(
                        refused(["gpgv", "--keyring", self.keyring, signature, changed])
                    )
        # The sums are those of the signed packages.
        checked(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=self.packages)

    def test_a_download_verifies_as_the_readme_says(self):
        # The README's lines run in the folder of a download that holds the
        # key from the repository beside the sums, their signature and a
        # package: they pass. A package that a byte of changed is refused,
        # and so is another key in its place.
        with tempfile.TemporaryDirectory() as scratch:
            user = os.path.join(scratch, "gnupg")
            os.mkdir(user, 0o700)
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "GNUPGHOME": user}
            lines = ["sh", "-ec", readme_block("verify")]
            download = os.path.join(scratch, "download")
            os.mkdir(download)
            deb = self.packaged(".deb")[0]
            for name in ("SHA256SUMS", "SHA256SUMS.asc", os.path.basename(deb)):
                shutil.copy(os.path.join(self.packages, name), download)
            # The key, as the README's lines take it from the repository's.
            key = os.path.join(download, "compared.gpg")
            shutil.copy(
                os.path.join(self.packages, "repository", "clock-report-archive-keyring.gpg"), key
            )
            checked(lines, cwd=download, env=env)
            intact = read(deb)
            os.rename(
                changed_copy(deb, download, 70), os.path.join(download, os.path.basename(deb))
            )
            self.assertTrue(refused(lines, cwd=download, env=env))
            with open(os.path.join(download, os.path.basename(deb)), "wb") as file:
                file.write(intact)
            other = new_key(env, "someone else <else@clock-report.invalid>")
            checked(
                ["gpg", "--batch", "--yes", "--output", key, "--export", other],
                cwd=download, env=env,
            )  # fmt: skip
            self.assertTrue(refused(lines, cwd=download, env=env))

    def test_the_sboms_are_those_of_the_signed_files(self):
        sboms = [name for name in os.listdir(self.packages) if name.endswith(".cdx.json")]
        self.assertTrue(sboms)
        for name in sorted(sboms):
            with self.subTest(name):
                bom = json.loads(read(os.path.join(self.packages, name)))
                artefact = read(os.path.join(self.packages, name[: -len(".cdx.json")]))
                self.assertIn(
                    {"alg": "SHA-256", "content": hashlib.sha256(artefact).hexdigest()},
                    bom["metadata"]["component"]["hashes"],
                )

    def test_rpms_are_signed(self):
        for rpm in self.packaged(".rpm"):
            with self.subTest(os.path.basename(rpm)), tempfile.TemporaryDirectory() as root:
                database = ["rpm", "--root", root, "--dbpath", "/var/lib/rpm"]
                checked([*database, "--initdb"])
                # Without the publisher's key, the signature cannot be trusted.
                self.assertTrue(refused([*database, "--checksig", rpm]))
                checked([*database, "--import", self.armoured_key])
                self.assertRegex(
                    checked([*database, "--checksig", rpm]), r": digests signatures OK$"
                )
                self.assertTrue(refused([*database, "--checksig", changed_copy(rpm, root, 100)]))
                # The package that adds the repository is signed as the
                # others are; cpack makes only the program's, and lints them.
                if not holds_a_program(os.path.basename(rpm)):
                    continue
                # As docs/packaging.md says: signing leaves the header, which holds
                # the payload's digest, as an unsigned rebuild makes it.
                self.assertEqual(
                    self.header_digest(rpm), self.header_digest(self.rebuilt_rpm(rpm, root))
                )
                # rpmlint, with the key among the user's trusted ones, finds
                # nothing, the signature included.
                checked(
                    [
                        "rpm",
                        "--dbpath",
                        os.path.join(root, "home", ".rpmdb"),
                        "--import",
                        self.armoured_key,
                    ]
                )
                result = subprocess.run(
                    ["rpmlint", "-c", os.path.join(self.tree, "packaging/rpm/rpmlint.toml"), rpm],
                    capture_output=True,
                    text=True,
                    timeout=600,
                    check=False,
                    env={"PATH": self.gpg_env["PATH"], "HOME": os.path.join(root, "home")},
                )
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertRegex(result.stdout, r" 0 errors, 0 warnings")

    @staticmethod
    def header_digest(rpm):
        return checked(["rpm", "-qp", "--qf", "%{SHA256HEADER}", rpm])

    def repacked(self, generator, build, stamp, scratch):
        """The folder in which the build in <build> packs its <generator>
        package again, at the signed artefact's time."""
        output = os.path.join(scratch, "rebuild")
        checked(
            [
                CPACK,
                "-G",
                generator,
                "-B",
                output,
                "--config",
                os.path.join(build, "CPackConfig.cmake"),
            ],
            env={"PATH": self.gpg_env["PATH"], "SOURCE_DATE_EPOCH": str(stamp), "TZ": "UTC"},
        )
        return output

    def rebuilt_rpm(self, signed, scratch):
        """The .rpm as the signed release's own build folder makes it,
        unsigned, at the signed one's build time: the same program, whatever
        compiler flags the user's environment gives both builds."""
        stamp = checked(["rpm", "-qp", "--qf", "%{BUILDTIME}", signed])
        output = self.repacked("RPM", os.path.join(self.tree, "build"), stamp, scratch)
        return os.path.join(output, os.path.basename(signed))

    def test_windows_programs_are_signed(self):
        if WINDOWS_SKIP_REASON:
            self.skipTest(WINDOWS_SKIP_REASON)
        for system, arch in (("win32", "x86"), ("win64", "x64")):
            with self.subTest(system), tempfile.TemporaryDirectory() as scratch:
                top = f"clock-report-{VERSION}-{system}"
                with zipfile.ZipFile(os.path.join(self.packages, top + ".zip")) as archive:
                    archive.extractall(scratch)
                exe = os.path.join(scratch, top, "clock-report.exe")
                # A byte of the program's own: a letter of the report's first label.
                self.assertSignedAndStamped(exe, scratch, 0, b"Number of sec since January")
                before = int(time.time())
                result = wine(zone="GMT0", exe=exe)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                assert_reports_present(self, unix_text(result.stdout), before, int(time.time()))
                # As docs/packaging.md says: without its signature, the program is
                # the unsigned one that a rebuild makes.
                unsigned = os.path.join(scratch, "unsigned.exe")
                checked(["osslsigncode", "remove-signature", "-in", exe, "-out", unsigned])
                self.assertTrue(
                    read(unsigned) == read(self.rebuilt(arch, exe, scratch)),
                    "the program without its signature differs from a rebuild",
                )

    def assertSignedAndStamped(self, path, scratch, offset, anchor):
        """The Authenticode signature verifies against the certificate, its
        time stamp against the time-stamping root, and a copy with a byte
        changed `offset` bytes after `anchor` is refused."""
        verified = authenticode_verified(self, path)
        self.assertIn("Timestamp Server Signature verification: ok", verified)
        # What the consent prompt shows, and a digest that Windows accepts.
        self.assertIn("\tText description: clock-report\n", verified)
        self.assertIn(f"\tURL description: {HOMEPAGE}\n", verified)
        self.assertRegex(verified, r"\nMessage digest algorithm\s*: SHA256\n")
        self.assertTrue(
            refused(
                [
                    "osslsigncode",
                    "verify",
                    "-CAfile",
                    self.certificate,
                    "-in",
                    changed_copy(path, scratch, offset, anchor),
                ]
            )
        )

    def test_windows_installers_are_signed(self):
        if MSI_SKIP_REASON:
            self.skipTest(MSI_SKIP_REASON)
        for system in ("win32", "win64"):
            with self.subTest(system), tempfile.TemporaryDirectory() as scratch:
                top = f"clock-report-{VERSION}-{system}"
                msi = os.path.join(self.packages, top + ".msi")
                # A byte of the cabinet that holds the program, in the first of
                # its 512-byte sectors, which begins with the cabinet's magic.
                self.assertSignedAndStamped(msi, scratch, 100, b"MSCF")
                # It holds the zip's program: the signed one.
                files = os.path.join(scratch, "files")
                listed = checked(["msiextract", "-C", files, msi]).splitlines()
                program = next(name for name in listed if name.endswith("/clock-report.exe"))
                zip_path = os.path.join(self.packages, top + ".zip")
                with zipfile.ZipFile(zip_path) as archive:
                    self.assertEqual(
                        read(os.path.join(files, program)), archive.read(f"{top}/clock-report.exe")
                    )
                # As docs/packaging.md says: the installer's signature, attached to
                # the installer that make-msi.cmake makes of the zip, gives
                # the signed installer's bytes.
                signature = os.path.join(scratch, "msi.sig")
                checked(["osslsigncode", "extract-signature", "-in", msi, "-out", signature])
                rebuilt = os.path.join(scratch, "rebuilt.msi")
                make_msi(zip_path, rebuilt, tree=self.tree)
                attached = os.path.join(scratch, "attached.msi")
                subprocess.run(
                    [
                        "osslsigncode",
                        "attach-signature",
                        "-sigin",
                        signature,
                        "-CAfile",
                        self.certificate,
                        "-in",
                        rebuilt,
                        "-out",
                        attached,
                    ],
                    capture_output=True,
                    timeout=120,
                    check=False,
                )
                self.assertTrue(
                    read(attached) == read(msi),
                    "the installer's signature on a rebuild does not give its bytes",
                )

    def rebuilt(self, arch, signed, scratch):
        """The program as this test suite's own build packs it, unsigned, at
        the signed program's time stamp."""
        data = read(signed)
        header = struct.unpack_from("<I", data, 0x3C)[0]
        stamp = struct.unpack_from("<I", data, header + 8)[0]
        output = self.repacked("ZIP", os.path.join(BUILD, f"windows-{arch}"), stamp, scratch)
        zip_name = next(name for name in os.listdir(output) if name.endswith(".zip"))
        with zipfile.ZipFile(os.path.join(output, zip_name)) as archive:
            return archive.extract(f"{zip_name[:-4]}/clock-report.exe", output)


if __name__ == "__main__":
    unittest.main()
