# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""Failures: each ends with its status and message of the table of exit
statuses (exit_statuses.py)."""

import errno
import fcntl
import os
import resource
import signal
import subprocess
import tempfile
import unittest

from settings import DYNAMIC, STRACE
from oracle import LAST, local_fields, report
from support import assert_rows, command, environment, run_at
from exit_statuses import ROW, stderr

NOW = 1797900000


class Failures(unittest.TestCase):
    def assertFails(self, result, key, reason=None, stdout=None):
        # A negative status would be a signal.
        self.assertEqual(result.returncode, ROW[key].status)
        self.assertEqual(result.stderr.decode(), stderr(key, reason))
        if stdout is not None:
            self.assertEqual(result.stdout.decode(), stdout)

    def test_unreadable_clock_writes_no_report(self):
        cases = [
            # (what, pinned clock, surroundings, the reason said)
            ("no reason given", "fail", {}, None),
            # The caption's open of /dev/tty fails first, with ENXIO: not the
            # clock's reason.
            (
                "an earlier call failed",
                "fail",
                {"start_new_session": True, "extra": {"TERM": "xterm"}},
                None,
            ),
            (
                "a reason given",
                f"fail:{errno.EPERM}",
                {},
                os.strerror(errno.EPERM),
            ),
        ]
        for what, now, surroundings, reason in cases:
            with self.subTest(what):
                self.assertFails(
                    run_at(now, text=False, **surroundings), "clock", reason, stdout=""
                )

    def test_instant_without_local_form_stops_after_line_1(self):
        for seconds, zone in ((LAST + 1, "UTC"), (LAST, "Asia/Tokyo"), (-(2**63), "UTC")):
            with self.subTest(seconds=seconds, zone=zone):
                self.assertFails(
                    run_at(seconds, zone, text=False),
                    "local",
                    os.strerror(errno.EOVERFLOW),
                    stdout=f"Number of sec since January 1,1970:{seconds}\n",
                )

    def test_full_disk(self):
        with open("/dev/full", "w") as full:
            self.assertFails(
                run_at(NOW, text=False, stdout=full), "write", "No space left on device"
            )

    def test_full_disk_when_the_conversion_fails_to_load_the_zone(self):
        # Loading the zone sets errno after line 1 has failed; the message
        # keeps the write's reason.
        with open("/dev/full", "w") as full:
            self.assertFails(
                run_at(NOW, "No/Such_Zone", text=False, stdout=full),
                "write",
                "No space left on device",
            )

    def test_write_error_on_each_line(self):
        # A file size limit that lets exactly the first k lines through.
        lines = report(NOW, local_fields(NOW, "UTC")).splitlines(keepends=True)
        for k in range(len(lines)):
            limit = len("".join(lines[:k]))

            def limit_file_size(limit=limit):
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

            with self.subTest(lines_through=k), tempfile.TemporaryFile("w+") as out:
                self.assertFails(
                    run_at(NOW, text=False, stdout=out, preexec_fn=limit_file_size),
                    "write",
                    os.strerror(errno.EFBIG),
                )
                out.seek(0)
                self.assertEqual(out.read(), "".join(lines[:k]))

    def test_no_line_after_a_lost_one(self):
        # A non-blocking pipe of one page, filled so that line 1 fits and then
        # leaves room for line 4 but not for lines 2 and 3: a later line that
        # would fit must not follow a lost one, or the report has a hole.
        lines = report(NOW, local_fields(NOW, "UTC")).encode().splitlines(keepends=True)
        room = len(lines[3])
        self.assertTrue(len(lines[1]) > room and len(lines[2]) > room)
        read_end, write_end = os.pipe()
        try:
            size = fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
            os.set_blocking(write_end, False)
            filler = b"x" * (size - len(lines[0]) - room)
            os.write(write_end, filler)
            result = run_at(NOW, text=False, stdout=write_end)
            os.close(write_end)
            write_end = None
            with os.fdopen(read_end, "rb") as reader:
                read_end = None
                got = reader.read()
        finally:
            for end in (read_end, write_end):
                if end is not None:
                    os.close(end)
        self.assertFails(result, "write", os.strerror(errno.EAGAIN))
        self.assertEqual(got, filler + lines[0])

    def test_closed_standard_output(self):
        result = run_at(NOW, text=False, stdout=None, preexec_fn=lambda: os.close(1))
        self.assertFails(result, "write", "Bad file descriptor")

    def run_to_a_gone_reader(self, **kwargs):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            return run_at(NOW, text=False, stdout=write_end, **kwargs)
        finally:
            os.close(write_end)

    def test_reader_gone_ends_the_program_quietly(self):
        # As every filter does: SIGPIPE's default action, and no message.
        result = self.run_to_a_gone_reader()
        self.assertEqual(-result.returncode + 128, ROW["gone"].status)
        self.assertEqual(result.stderr.decode(), stderr("gone"))

    def test_reader_gone_with_sigpipe_ignored_is_a_write_error(self):
        # This test runner ignores SIGPIPE; the program inherits that.
        self.assertEqual(signal.getsignal(signal.SIGPIPE), signal.SIG_IGN)
        self.assertFails(self.run_to_a_gone_reader(restore_signals=False), "gone-ignored")


class InjectedWriteFailures(unittest.TestCase):
    """One chosen write of the report fails and the ones after it would get
    through, as on a non-blocking pipe whose reader drains it, or a flaky
    device. strace fails that one system call from outside the program."""

    REASONS = ("EIO", "ENOSPC", "EAGAIN")

    def run_failing_write(self, write, reason):
        env = environment("UTC", NOW)
        # The pinned clock is for the program alone, not for strace.
        preload = env.pop("LD_PRELOAD")
        # LeakSanitizer cannot look at a traced process; the other suites
        # check for leaks.
        if "ASAN_OPTIONS" in env:
            env["ASAN_OPTIONS"] += ":detect_leaks=0"
        return subprocess.run(
            [
                STRACE,
                "-o",
                "/dev/null",
                "-E",
                f"LD_PRELOAD={preload}",
                "-e",
                "trace=write",
                "-e",
                f"inject=write:error={reason}:when={write}",
                *command(DYNAMIC),
            ],
            env=env,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=60,
            check=False,
        )

    def test_a_lost_line_ends_the_report_there(self):
        # Each line is one write: the k-th fails, and the report is the k - 1
        # lines before it, whole, and a failure.
        lines = report(NOW, local_fields(NOW, "UTC")).splitlines(keepends=True)
        rows = [(k, reason) for k in range(1, len(lines) + 1) for reason in self.REASONS]

        def check(row):
            k, reason = row
            result = self.run_failing_write(k, reason)
            message = os.strerror(getattr(errno, reason))
            self.assertEqual(
                (result.returncode, result.stdout.decode(), result.stderr.decode()),
                (ROW["write"].status, "".join(lines[: k - 1]), stderr("write", message)),
            )

        assert_rows(self, rows, check)

    def test_a_failure_after_the_report_changes_nothing(self):
        # The injection itself: with no write of the report failing, the
        # report is whole.
        result = self.run_failing_write(6, "EIO")
        self.assertEqual(
            (result.returncode, result.stdout.decode(), result.stderr),
            (ROW["written"].status, report(NOW, local_fields(NOW, "UTC")), b""),
        )


if __name__ == "__main__":
    unittest.main()
