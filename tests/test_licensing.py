# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""Each file of the tree says its licence and copyright, as REUSE 3.0 asks
(a header, or the .reuse/dep5 entry that covers it), and LICENSES/ holds
the texts they name: `reuse lint` passes on the project's files, as the
tree that the release's source archive unpacks to holds them."""

import os
import subprocess
import sys
import tarfile
import tempfile
import unittest

from settings import REUSE, SOURCE, VERSION


def lint(tree):
    return subprocess.run(
        [REUSE, "--root", tree, "lint"], capture_output=True, text=True, timeout=600, check=False
    )


class Reuse(unittest.TestCase):
    def test_the_project_files_as_the_source_archive_holds_them(self):
        """The project's own files: not a build folder that a distribution's
        packaging makes inside the tree (obj-<triplet>/, redhat-linux-build/),
        nor anything else that the tree holds beside them."""
        top = f"clock-report-{VERSION}"
        with tempfile.TemporaryDirectory() as scratch:
            archive = os.path.join(scratch, f"{top}.tar.gz")
            subprocess.run(
                [
                    sys.executable,
                    os.path.join(SOURCE, "cmake", "scripts", "release", "make-source-archive.py"),
                    SOURCE,
                    top,
                    "0",
                    archive,
                ],
                check=True,
                timeout=600,
            )
            with tarfile.open(archive) as source:
                source.extractall(scratch)
            linted = lint(os.path.join(scratch, top))
            self.assertEqual(linted.returncode, 0, linted.stdout + linted.stderr)
            # Without its dep5 file, the files that it covers say nothing.
            os.remove(os.path.join(scratch, top, ".reuse", "dep5"))
            self.assertNotEqual(lint(os.path.join(scratch, top)).returncode, 0)


if __name__ == "__main__":
    unittest.main()
