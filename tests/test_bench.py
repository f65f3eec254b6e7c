# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""The startup benchmark's own programs do what its table says of them."""

import unittest

from settings import BENCH_LIMIT
from support import run_program


class Limit(unittest.TestCase):
    def test_the_limit_exits_0_by_its_rows_exit_call(self):
        # A wrong exit call of cmake/architectures.cmake falls through its
        # entry point, or exits with another status.
        result = run_program(BENCH_LIMIT, env={"PATH": "/usr/bin:/bin"})
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))


if __name__ == "__main__":
    unittest.main()
