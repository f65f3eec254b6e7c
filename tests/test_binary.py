"""The shipped Linux executable carries the hardening it is built with."""

import os
import re
import shutil
import subprocess
import unittest

from support import PROGRAM

STATIC = os.environ.get("CLOCK_REPORT_EXPECT_STATIC") == "1"


@unittest.skipUnless(shutil.which("readelf"), "readelf is not installed")
class Hardening(unittest.TestCase):
    def readelf(self, *options):
        return subprocess.run(["readelf", "-W", *options, PROGRAM], capture_output=True,
                              text=True, timeout=30, check=True).stdout

    def test_position_independent(self):
        self.assertRegex(self.readelf("-h"), r"Type:\s+DYN ")
        self.assertRegex(self.readelf("-d"), r"FLAGS_1\)\s+Flags:.*\bPIE\b")

    def test_full_relro(self):
        self.assertIn("GNU_RELRO", self.readelf("-l"))
        self.assertRegex(self.readelf("-d"), r"\(FLAGS\)\s+.*\bBIND_NOW\b")

    def test_stack_protector(self):
        self.assertIn("__stack_chk_fail", self.readelf("-s"))

    @unittest.skipUnless(STATIC, "built with CLOCK_REPORT_STATIC=OFF")
    def test_static(self):
        headers = self.readelf("-l")
        self.assertNotIn("INTERP", headers)
        self.assertIsNone(re.search(r"\(NEEDED\)", self.readelf("-d")))


if __name__ == "__main__":
    unittest.main()
