# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""The harness's own promises: a nested run takes the jobs that the ctest
run above it gives, and no more; two files of releases that differ are
reported, with how they differ where diffoscope is installed."""

import os
import subprocess
import sys
import tempfile
import unittest

from settings import CMAKE, CTEST, DIFFOSCOPE
from builds import difference

JOBS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "jobs.py")


class NestedJobs(unittest.TestCase):
    def test_a_nested_run_takes_the_jobs_of_the_run_above_it(self):
        # A project of one test, which runs a command through jobs.py as a
        # nested suite does: the command is told the jobs it was given.
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "CMakeLists.txt"), "w", encoding="utf-8") as file:
                file.write(
                    "cmake_minimum_required(VERSION 3.21)\nproject(nested NONE)\nenable_testing()\n"
                    f'add_test(NAME nested COMMAND "{sys.executable}" -B "{JOBS}" echo nested)\n'
                )
            build = os.path.join(work, "build")
            subprocess.run([CMAKE, "-S", work, "-B", build], capture_output=True, check=True)
            cores = os.cpu_count() or 1
            rows = [
                # (how the run above is started, the jobs the nested run takes)
                ([], {}, 1),
                (["--parallel", "2"], {}, min(2, cores)),
                (["-j3"], {}, min(3, cores)),
                ([], {"CTEST_PARALLEL_LEVEL": "2"}, min(2, cores)),
                (["-j", str(cores + 8)], {}, cores),
            ]
            for options, env, taken in rows:
                with self.subTest(options=options, env=env):
                    run = subprocess.run(
                        [CTEST, "--test-dir", build, "-V", *options],
                        env={**os.environ, "CTEST_PARALLEL_LEVEL": "", **env},
                        capture_output=True,
                        text=True,
                        check=True,
                    )
                    self.assertIn(f": nested --parallel {taken}\n", run.stdout)


def differing_files(work):
    """Two files of the same bytes and a third that differs from them in
    its second line."""
    paths = [os.path.join(work, name) for name in ("one", "same", "other")]
    for path, text in zip(paths, ("kept\nline of one\n",) * 2 + ("kept\nline of other\n",)):
        with open(path, "w", encoding="ascii") as file:
            file.write(text)
    return paths


class Differences(unittest.TestCase):
    def test_files_that_differ_are_reported(self):
        with tempfile.TemporaryDirectory() as work:
            one, same, other = differing_files(work)
            self.assertEqual(difference(one, same), "")
            said = difference(one, other)
            self.assertIn(f"{one} and {other} differ", said)
            if not DIFFOSCOPE:
                self.assertIn("diffoscope not found", said)


class DiffoscopeReport(unittest.TestCase):
    def test_files_that_differ_are_reported_with_how(self):
        with tempfile.TemporaryDirectory() as work:
            one, _, other = differing_files(work)
            said = difference(one, other)
            self.assertIn("-line of one", said)
            self.assertIn("+line of other", said)


if __name__ == "__main__":
    unittest.main()
