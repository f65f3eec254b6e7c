# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""A hostile environment: whatever a user or a script can set around the
program ends in the full report and status 0, or in the documented message
and status 1; never in a signal or a hang."""

import os
import tempfile
import time
import unittest
import zoneinfo

from settings import PROGRAM
from oracle import assert_reports_present, local_fields, report
from support import checked, run_at, run_program

NOW = 1797900000  # 2026-12-22T03:20:00Z, winter in the north


class ZoneSettings(unittest.TestCase):
    def test_tz_values(self):
        with tempfile.NamedTemporaryFile("w", suffix=".zone") as not_a_zone:
            not_a_zone.write("TZif? no, just text\n" * 100)
            not_a_zone.flush()
            cases = [
                # (what, TZ, the zone whose rules the report must follow)
                ("garbage", "no such zone", "UTC"),
                ("empty", "", "UTC"),
                ("100 000 characters", "A" * 100_000, "UTC"),
                ("control bytes", "\x01\x1b[31m\x7f\t", "UTC"),
                ("a path out of the zone directory", "../../../../etc/passwd", "UTC"),
                ("a file that is not a zone file", not_a_zone.name, "UTC"),
                ("a device that never ends", "/dev/zero", "UTC"),
                ("a directory", "/", "UTC"),
                ("a rule string", "EST5EDT,M3.2.0,M11.1.0", "America/New_York"),
                ("an angle-bracket name, 45 minutes", "<+0545>-5:45", "Asia/Kathmandu"),
                ("a zone name with a colon", ":Europe/Berlin", "Europe/Berlin"),
                ("an absolute zone file", "/usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo"),
            ]
            for what, tz, zone in cases:
                with self.subTest(what):
                    # The rule strings agree with their zones in 2026, winter and summer.
                    for seconds in (NOW, NOW - 180 * 86400):
                        result = run_at(seconds, tz)
                        self.assertEqual((result.returncode, result.stderr), (0, ""))
                        self.assertEqual(
                            result.stdout, report(seconds, local_fields(seconds, zone))
                        )


class Surroundings(unittest.TestCase):
    EXPECTED = report(NOW, local_fields(NOW, "Europe/Berlin"))

    def test_closed_standard_input(self):
        result = run_at(NOW, "Europe/Berlin", preexec_fn=lambda: os.close(0))
        self.assertEqual((result.returncode, result.stdout), (0, self.EXPECTED))

    def test_no_controlling_terminal(self):
        result = run_at(NOW, "Europe/Berlin", start_new_session=True)
        self.assertEqual((result.returncode, result.stdout), (0, self.EXPECTED))

    def test_standard_output_and_error_both_closed(self):
        def close_both():
            os.close(1)
            os.close(2)

        result = run_at(NOW, stdout=None, stderr=None, preexec_fn=close_both)
        self.assertEqual(result.returncode, 1)

    def test_empty_environment(self):
        # The shipped program, with nothing set: the system's own zone.
        before = int(time.time())
        result = run_program(PROGRAM, env={})
        after = int(time.time())
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        if os.path.exists("/etc/localtime"):
            with open("/etc/localtime", "rb") as file:
                zone = zoneinfo.ZoneInfo.from_file(file)
        else:
            zone = zoneinfo.ZoneInfo("UTC")
        assert_reports_present(self, result.stdout, before, after, zone)


class Locales(unittest.TestCase):
    """Locales that write numbers otherwise leave the report in its form."""

    def test_locales_leave_the_report_in_the_classic_form(self):
        with tempfile.TemporaryDirectory() as locales:
            for name, source in (("de_DE.UTF-8", "de_DE"), ("hi_IN.UTF-8", "hi_IN")):
                checked(
                    ["localedef", "-i", source, "-f", "UTF-8", os.path.join(locales, name)],
                    timeout=120,
                )
            # The German locale really groups digits, where a program asks.
            grouped = checked(
                ["printf", "%'d", "1234567"], env={"LOCPATH": locales, "LC_ALL": "de_DE.UTF-8"}
            )
            self.assertEqual(grouped, "1.234.567")
            expected = report(NOW, local_fields(NOW, "Europe/Berlin"))
            for variables in (
                {"LC_ALL": "de_DE.UTF-8"},
                {"LANG": "hi_IN.UTF-8"},
                {"LC_NUMERIC": "de_DE.UTF-8", "LC_TIME": "hi_IN.UTF-8"},
            ):
                with self.subTest(**variables):
                    extra = {"LOCPATH": locales, **variables}
                    self.assertEqual(run_at(NOW, "Europe/Berlin", extra=extra).stdout, expected)


if __name__ == "__main__":
    unittest.main()
