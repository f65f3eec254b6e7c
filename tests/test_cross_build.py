# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""A cross build made by hand, as docs/platforms.md shows, on a machine that has the
cross compiler but not the emulator: configure says so in one line, and the
tests that would run the program are skipped, not failed."""

import os
import re
import subprocess
import tempfile
import unittest

from settings import CTEST, SOURCE
from builds import configure_build, machine_without, run_build
from jobs import jobs

EMULATOR = "qemu-aarch64-static"
# The suites that run the program, and those that only read it or the tree.
RUN_THE_PROGRAM = {
    "report",
    "failures",
    "failures-injected",
    "caption",
    "caption-tmux",
    "hostile",
    "hostile-locales",
    "packages-installed",
    "packages-deb",
    "packages-rpm",
}


class WithoutEmulator(unittest.TestCase):
    def configure(self, build, env, *options):
        # CMake's own search would find the emulator in /usr/bin all the same.
        return configure_build(
            SOURCE,
            build,
            "--toolchain",
            os.path.join(SOURCE, "cmake", "toolchains", "aarch64-linux-gnu.cmake"),
            "-DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF",
            "-DCLOCK_REPORT_BENCH=OFF",
            *options,
            tests=True,
            env=env,
            check=False,
        )

    def test_tests_that_run_the_program_are_skipped_with_the_reason(self):
        with tempfile.TemporaryDirectory() as directory:
            env = machine_without(directory, "qemu-")
            build = os.path.join(directory, "build-arm64")
            configured = self.configure(build, env)
            self.assertEqual(configured.returncode, 0, configured.stdout + configured.stderr)
            said = [
                line
                for line in (configured.stdout + configured.stderr).splitlines()
                if EMULATOR in line
            ]
            self.assertEqual(
                said,
                [
                    f"-- Not found: {EMULATOR} (package qemu-user-static); "
                    "left out: every test that runs the arm64 program"
                ],
            )
            run_build(build, env=env)
            tested = subprocess.run(
                [CTEST, "--test-dir", build, "--parallel", str(jobs())],
                env=env,
                capture_output=True,
                text=True,
                timeout=900,
                check=False,
            )
            output = tested.stdout + tested.stderr
            self.assertEqual(tested.returncode, 0, output)
            self.assertIn(" 0 tests failed", output)
            skipped = set(
                re.findall(
                    rf"^\s*\d+ - (\S+) \[skipped: {EMULATOR} not found\]" r" \(Skipped\)$",
                    output,
                    re.MULTILINE,
                )
            )
            self.assertEqual(skipped, RUN_THE_PROGRAM)

    def test_a_configure_error_where_every_test_is_required(self):
        with tempfile.TemporaryDirectory() as directory:
            configured = self.configure(
                os.path.join(directory, "build-arm64"),
                machine_without(directory, "qemu-"),
                "-DCLOCK_REPORT_REQUIRE_ALL_TESTS=ON",
            )
            self.assertNotEqual(configured.returncode, 0)
            self.assertIn(
                f"Every test is required, but {EMULATOR} (package qemu-user-static)"
                " cannot be found",
                " ".join(configured.stderr.split()),
            )


if __name__ == "__main__":
    unittest.main()
