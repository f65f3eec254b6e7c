# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""Every file of the project in a language that the project lints is in the
lists that its linters read (tests/lint.cmake), so that a file moved or
added where no list reaches fails here, not silently. The files and their
languages are found here by other means than configure's: git's own list in
a checkout, and what `file` makes of a script's content."""

import os
import shutil
import subprocess
import sys
import unittest

from settings import (
    LINTED_C,
    LINTED_CMAKE,
    LINTED_JAVASCRIPT,
    LINTED_PYTHON,
    LINTED_SHELL,
    LINTED_WINDOWS_C,
    SOURCE,
)
from support import checked

SUFFIXES = {".c": "C", ".cpp": "C", ".h": "C", ".py": "Python", ".sh": "shell", ".js": "JavaScript"}
# What `file --mime-type` says of a script whose name does not say its language.
MIME_TYPES = {
    "text/x-shellscript": "shell",
    "text/x-script.python": "Python",
    "application/javascript": "JavaScript",
}


def project_files():
    """The project's files: git's list in a checkout, else the source
    archive's."""
    if os.path.exists(os.path.join(SOURCE, ".git")) and shutil.which("git"):
        listed = checked(["git", "-C", SOURCE, "ls-files", "-z"])
        return sorted(filter(None, listed.split("\0")))
    script = os.path.join(SOURCE, "cmake", "scripts", "release", "make-source-archive.py")
    return checked([sys.executable, "-B", script, "--files", SOURCE]).splitlines()


def language(path):
    """The language of a file of the project that some linter reads, or None."""
    name = os.path.basename(path)
    if name == "CMakeLists.txt" or name.endswith(".cmake"):
        return "CMake"
    suffix = os.path.splitext(name)[1]
    if suffix in SUFFIXES:
        return SUFFIXES[suffix]
    mime = subprocess.run(
        ["file", "--brief", "--mime-type", os.path.join(SOURCE, path)],
        capture_output=True,
        text=True,
        timeout=60,
        check=True,
    ).stdout.strip()
    return MIME_TYPES.get(mime)


class LintLists(unittest.TestCase):
    def test_every_file_of_a_linted_language_is_linted(self):
        lists = {
            "C": LINTED_C + LINTED_WINDOWS_C,
            "CMake": LINTED_CMAKE,
            "JavaScript": LINTED_JAVASCRIPT,
            "Python": LINTED_PYTHON,
            "shell": LINTED_SHELL,
        }
        files = project_files()
        self.assertIn("main.cpp", files)
        unlinted = [
            (path, language(path))
            for path in files
            if language(path) and path not in lists[language(path)]
        ]
        self.assertEqual(unlinted, [])
        # And each list names only the project's files.
        for kind, listed in lists.items():
            self.assertTrue(listed, kind)
            self.assertLessEqual(set(listed), set(files), kind)


if __name__ == "__main__":
    unittest.main()
