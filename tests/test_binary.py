# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""The shipped Linux executable carries the hardening it is built with."""

import re
import unittest

from settings import (
    BITS,
    BYTE_ORDER,
    DYNAMIC,
    FLAGS,
    MACHINE,
    PROGRAM,
    READELF,
    STACK_PROTECTOR,
    STATIC,
    TREES,
)
from support import checked


class Hardening(unittest.TestCase):
    def readelf(self, *options):
        return checked([READELF, "-W", *options, PROGRAM], timeout=30)

    def test_names_no_build_path(self):
        # Built with debug information or not, the program is the same
        # wherever the tree lies.
        with open(PROGRAM, "rb") as file:
            data = file.read()
        for path in TREES:
            self.assertNotIn(path.encode(), data)

    def test_built_for_the_target(self):
        header = self.readelf("-h")
        self.assertRegex(header, rf"Machine:\s+{MACHINE}\n")
        self.assertRegex(header, rf"Class:\s+ELF{BITS}\n")
        self.assertRegex(header, rf"Data:\s+2's complement, {BYTE_ORDER}\n")
        self.assertRegex(header, rf"Flags:.*\b{FLAGS}")

    def test_position_independent(self):
        self.assertRegex(self.readelf("-h"), r"Type:\s+DYN ")
        self.assertRegex(self.readelf("-d"), r"FLAGS_1\)\s+Flags:.*\bPIE\b")

    def test_full_relro(self):
        self.assertIn("GNU_RELRO", self.readelf("-l"))
        self.assertRegex(self.readelf("-d"), r"\(FLAGS\)\s+.*\bBIND_NOW\b")

    def test_stack_protector_as_the_table_says(self):
        # The program's own code calls the check where the target has one:
        # the dynamically linked build of the same object code imports it
        # (a static program holds the C library's calls of it in any case).
        if not STACK_PROTECTOR:
            self.skipTest("a row of the table of architectures for this target not found")
        imported = checked([READELF, "-W", "--dyn-syms", DYNAMIC], timeout=30)
        self.assertEqual("__stack_chk_fail" in imported, STACK_PROTECTOR == "yes", imported)

    def test_linked_as_built(self):
        # Static where the build says so, else through the dynamic loader.
        loader = "INTERP" in self.readelf("-l")
        needed = re.search(r"\(NEEDED\)", self.readelf("-d")) is not None
        self.assertEqual((loader, needed), (not STATIC, not STATIC))


if __name__ == "__main__":
    unittest.main()
