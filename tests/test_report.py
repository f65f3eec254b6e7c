# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""The report's content: every line of it at chosen instants and zones."""

import concurrent.futures
import os
import random
import subprocess
import tempfile
import time
import unittest

from settings import PROGRAM
from oracle import FIRST, LAST, assert_reports_present, local_fields, parse_report, report
from support import Log, assert_rows, command, environment, run_at, run_program


class PinnedInstants(unittest.TestCase):
    """Runs at chosen instants, compared byte for byte with the oracle."""

    CASES = [
        # (what it holds, seconds, zone)
        ("the epoch in UTC", 0, "UTC"),
        ("a time of day below ten, unpadded", 9 * 3600 + 5 * 60 + 7, "UTC"),
        ("the end of a day before 1970", -86400 * 365 - 2, "UTC"),
        ("1900", -2208988800, "UTC"),
        ("year 1", -62135596800, "UTC"),
        ("a zone before 1970", -1_000_000_000, "Europe/Berlin"),
        ("the last 32-bit second", 2**31 - 1, "UTC"),
        ("the first second past 32 bits", 2**31, "UTC"),
        ("past 32 bits in a zone with rules", 2**31 + 86400 * 200, "America/New_York"),
        ("the last second of 9999", 253402300799, "UTC"),
        ("the first second of 10000", 253402300800, "UTC"),
        ("Berlin, last second of winter time", 1774745999, "Europe/Berlin"),
        ("Berlin, first second of summer time", 1774746000, "Europe/Berlin"),
        ("New York, last second of summer time", 1793512799, "America/New_York"),
        ("New York, first second of winter time", 1793512800, "America/New_York"),
        ("a half-hour offset", 1797900000, "Asia/Kolkata"),
        ("a 45-minute offset", 1797900000, "Asia/Kathmandu"),
        ("a 45-minute offset with summer time", 1767225600, "Pacific/Chatham"),
        ("west of UTC by a half hour", 1797900000, "America/St_Johns"),
        ("the last instant the library converts", LAST, "UTC"),
        ("the first instant the library converts", FIRST, "UTC"),
    ]

    def test_report_matches_oracle_byte_for_byte(self):
        def check(row):
            _, seconds, zone = row
            result = run_at(seconds, zone)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stderr, "")
            self.assertEqual(result.stdout, report(seconds, local_fields(seconds, zone)))

        assert_rows(self, self.CASES, check)

    def test_known_reports(self):
        # Facts stated independently of any oracle.
        cases = [
            (0, "UTC", (1970, 1, 1, 0, 0, 0)),
            (32707, "UTC", (1970, 1, 1, 9, 5, 7)),
            (LAST, "UTC", (2147485547, 12, 31, 23, 59, 59)),
            (FIRST, "UTC", (-2147481748, 1, 1, 0, 0, 0)),
            # The leap second at the end of 2016, where the zone counts them.
            (1483228826, "right/UTC", (2016, 12, 31, 23, 59, 60)),
            (1483228827, "right/UTC", (2017, 1, 1, 0, 0, 0)),
        ]
        for seconds, zone, fields in cases:
            with self.subTest(seconds=seconds, zone=zone):
                self.assertEqual(run_at(seconds, zone).stdout, report(seconds, fields))

    def test_random_instants_in_many_zones(self):
        zones = [
            "UTC",
            "Europe/Berlin",
            "America/New_York",
            "America/Sao_Paulo",
            "Asia/Kolkata",
            "Asia/Kathmandu",
            "Australia/Lord_Howe",
            "Australia/Sydney",
            "Pacific/Chatham",
            "Pacific/Kiritimati",
            "America/St_Johns",
            "Europe/Dublin",
            "Africa/Casablanca",
            "Asia/Tokyo",
            "America/Los_Angeles",
        ]
        generator = random.Random(20261222)
        cases = [
            (generator.randrange(-2208988800, 4102444800), zone)
            for zone in zones
            for _ in range(30)
        ]
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            results = list(pool.map(lambda case: run_at(*case), cases))

        def check(row):
            (seconds, zone), result = row
            self.assertEqual(result.stdout, report(seconds, local_fields(seconds, zone)))

        assert_rows(self, list(zip(cases, results)), check)

    def test_count_is_the_same_in_every_zone(self):
        seconds = 1797900000
        counts = {
            parse_report(run_at(seconds, zone).stdout)[0]
            for zone in ("UTC", "Asia/Tokyo", "America/Los_Angeles", "Pacific/Chatham")
        }
        self.assertEqual(counts, {seconds})

    def test_arguments_are_ignored(self):
        expected = run_at(1797900000, "Europe/Berlin").stdout
        for args in (["--help"], ["-u", "+%s"], ["", "a b", "\x01"], ["x"] * 1000):
            with self.subTest(args=args[:3]):
                self.assertEqual(run_at(1797900000, "Europe/Berlin", args).stdout, expected)


class OneReading(unittest.TestCase):
    """The clock is read once, before anything is written, and converted once,
    after line 1 has reached standard output."""

    def test_calls_and_their_order(self):
        seconds = 1797900000
        line_1 = f"Number of sec since January 1,1970:{seconds}\n"
        with Log() as log, tempfile.TemporaryFile("w+") as out:
            result = run_program(env=environment("Europe/Berlin", seconds, log.path), stdout=out)
            self.assertEqual(result.returncode, 0)
            self.assertEqual(log.lines(), ["time 0", f"localtime {len(line_1)}"])
            out.seek(0)
            self.assertEqual(out.read(), report(seconds, local_fields(seconds, "Europe/Berlin")))


class ShippedProgram(unittest.TestCase):
    """The shipped executable itself, on the real clock."""

    def run_shipped(self, args=(), **kwargs):
        before = int(time.time())
        result = run_program(PROGRAM, args, environment("Asia/Kolkata", preload=False), **kwargs)
        after = int(time.time())
        return before, result, after

    def check(self, before, text, after):
        assert_reports_present(self, text, before, after, "Asia/Kolkata")

    def test_reports_the_present(self):
        before, result, after = self.run_shipped()
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.check(before, result.stdout, after)

    def test_same_report_to_a_file_and_through_a_pipe(self):
        with tempfile.TemporaryFile("w+") as out:
            before, result, after = self.run_shipped(["some", "arguments"], stdout=out)
            self.assertEqual(result.returncode, 0)
            out.seek(0)
            self.check(before, out.read(), after)
        read_end, write_end = os.pipe()
        with open(read_end) as reader:
            before = int(time.time())
            process = subprocess.Popen(
                command(PROGRAM),
                stdout=write_end,
                stdin=subprocess.DEVNULL,
                env=environment("Asia/Kolkata", preload=False),
            )
            os.close(write_end)
            text = reader.read()
            self.assertEqual(process.wait(timeout=30), 0)
            self.check(before, text, int(time.time()))


if __name__ == "__main__":
    unittest.main()
