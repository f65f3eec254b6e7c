# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""CONTRIBUTING.md's checklists, followed to the letter in a clone of the
tree, leave its suites passing."""

import os
import tempfile
import unittest

from settings import MAINTAINER, SBOM_VALIDATORS
from builds import CHANGELOG, UNRELEASED_ENTRY, assert_builds_and_passes, clone, configure_build
from support import environment_of_a_user

LINE = "  * A change of behaviour, made as the checklist says.\n"


def add_a_change(tree):
    """Writes a change's line into the UNRELEASED entry at the top of the
    tree's changelog, and the entry where there is none, as the checklist
    for a change of behaviour says."""
    path = os.path.join(tree, CHANGELOG)
    with open(path, encoding="utf-8") as file:
        text = file.read()
    if UNRELEASED_ENTRY.match(text):
        heading, entry = text.split("\n\n", 1)
        text = f"{heading}\n\n{LINE}{entry}"
    else:
        text = (
            f"clock-report (9.9.9) UNRELEASED; urgency=medium\n\n{LINE}\n"
            f" -- {MAINTAINER}  Fri, 01 Jan 2027 00:00:00 +0000\n\n{text}"
        )
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)


class ChangeOfBehaviour(unittest.TestCase):
    def test_a_change_that_waits_for_its_release_passes(self):
        # The suites that read the changelog, or configure a release of
        # the tree, are among those that read the tree alone; the linters,
        # which read no changelog, are left to the tree's own run, and so
        # is this one.
        with tempfile.TemporaryDirectory() as work:
            tree = os.path.join(work, "clock-report")
            clone(tree)
            add_a_change(tree)
            build = os.path.join(work, "build")
            env = environment_of_a_user()
            configure_build(
                tree,
                build,
                "-DCLOCK_REPORT_WINDOWS=OFF",
                "-DCLOCK_REPORT_BENCH=OFF",
                f"-DCLOCK_REPORT_SBOM_VALIDATORS={SBOM_VALIDATORS}",
                tests=True,
                env=env,
            )
            assert_builds_and_passes(
                self, build, env, "--label-regex", "^tree$", "--label-exclude", "^lint$",
                "--exclude-regex", "^checklist-change$",
            )  # fmt: skip


if __name__ == "__main__":
    unittest.main()
