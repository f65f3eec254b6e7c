# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""The verifier's verdicts on the packages of a published repository, where
the repository made again is what the release's own scripts made: here a
copy of the published one, as scripts that copy what they are given make
it. A package is judged against the release, which the rebuild made again:
each row a repository with one package, and the verdict it must have."""

import contextlib
import hashlib
import io
import os
import runpy
import shutil
import subprocess
import tempfile
import types
import unittest

from settings import SOURCE
from signing_material import new_key

POOL = "deb/pool/main/c/clock-report"
RELEASE = {
    "clock-report_1.0.0_amd64.deb": b"the release's amd64 package",
    "clock-report-archive-keyring_1.0.0_all.deb": b"the release's keyring package",
    "clock-report-1.0.0-1.x86_64.rpm": b"the release's x86_64 package",
}


def verifier():
    """The verifier's functions: its file's name is no module's."""
    path = os.path.join(SOURCE, "cmake", "scripts", "release", "verify-release.py")
    return types.SimpleNamespace(**runpy.run_path(path, run_name="verify_release"))


class RepositoryPackages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        home = os.path.join(cls.directory.name, "gnupg")
        os.mkdir(home, 0o700)
        cls.env = {**os.environ, "GNUPGHOME": home}
        cls.fingerprint = new_key(cls.env, "publisher <publisher@clock-report.invalid>")
        cls.key_file = os.path.join(cls.directory.name, "key.gpg")
        with open(cls.key_file, "wb") as file:
            file.write(
                subprocess.run(
                    ["gpg", "--batch", "--export", cls.fingerprint],
                    env=cls.env,
                    capture_output=True,
                    check=True,
                ).stdout
            )
        cls.verify = verifier()
        cls.own = {name: hashlib.sha256(data).hexdigest() for name, data in RELEASE.items()}

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=cls.env, check=False)
        cls.directory.cleanup()

    def verdict(self, files):
        """What the verifier says of a repository of `files` (path: bytes),
        and the paths it finds different."""
        work = tempfile.mkdtemp(dir=self.directory.name)
        published = os.path.join(work, "published")
        for path, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(published, path)), exist_ok=True)
            with open(os.path.join(published, path), "wb") as file:
                file.write(data)
        with open(os.path.join(published, "SHA256SUMS"), "w", encoding="ascii") as file:
            file.writelines(
                f"{hashlib.sha256(data).hexdigest()}  {path}\n"
                for path, data in sorted(files.items())
            )
        subprocess.run(
            ["gpg", "--batch", "--armor", "--detach-sign", "SHA256SUMS"],
            cwd=published,
            env=self.env,
            capture_output=True,
            check=True,
        )
        sums, unlisted = self.verify.repository_sums(published, self.key_file, self.fingerprint)
        rebuilt = shutil.copytree(published, os.path.join(work, "rebuilt"))
        said = io.StringIO()
        with contextlib.redirect_stdout(said):
            differ = self.verify.compare_repository(
                published, rebuilt, sums, unlisted, self.own, self.key_file, self.fingerprint, work
            )
        return said.getvalue(), differ

    def test_a_package_is_judged_against_the_release(self):
        deb, keyring, rpm = RELEASE
        rows = [
            # (what, path, bytes, verdict, different)
            ("the release's package", f"{POOL}/{deb}", RELEASE[deb], "identical", False),
            ("the release's name, other bytes", f"{POOL}/{deb}", b"other bytes",
             "DIFFERENT", True),
            ("an earlier version", f"{POOL}/clock-report_0.9.0_amd64.deb", b"old",
             "kept", False),
            ("a newer version", f"{POOL}/clock-report_9.9.9_amd64.deb", b"new",
             "DIFFERENT", True),
            ("an earlier .rpm", "rpm/packages/clock-report-0.9.0-1.x86_64.rpm", b"old",
             "kept", False),
            ("a newer revision of the .rpm", "rpm/packages/clock-report-1.0.0-2.x86_64.rpm",
             b"new", "DIFFERENT", True),
            ("a package of a name that the release has not",
             f"{POOL}/clock-report-tools_0.1.0_amd64.deb", b"other", "DIFFERENT", True),
            ("the top's keyring, the release's", "clock-report-archive-keyring.deb",
             RELEASE[keyring], "identical", False),
            ("the top's keyring, an earlier one", "clock-report-archive-keyring.deb",
             b"an earlier keyring package", "DIFFERENT", True),
        ]  # fmt: skip
        for what, path, data, verdict, different in rows:
            with self.subTest(what):
                said, differ = self.verdict({path: data})
                self.assertIn(f"{verdict:<10} repository/{path}", said)
                self.assertEqual(f"repository/{path}" in differ, different, said)
                # The manifest and its signature, over the same bytes, are
                # identical whatever the package.
                self.assertIn("identical  repository/SHA256SUMS.asc\n", said)


if __name__ == "__main__":
    unittest.main()
