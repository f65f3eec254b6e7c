# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""What every suite shares: the one way to run a program under test (with
the pinned clock, in a small environment of its own), a helper command
that must succeed, the pinned clock's call log, and a table of cases
reported in one failure."""

import os
import re
import subprocess
import tempfile

from settings import DYNAMIC, EMULATOR, FAKE_CLOCK, SOURCE


def assert_rows(case, rows, check, shown=5):
    """Runs check(row) for every row of a table. Where rows fail, one failure
    reports the first few and how many of the table's rows failed, rather
    than a failure for each: a fault of the program fails most rows alike."""
    failed = []
    for row in rows:
        try:
            check(row)
        except AssertionError as error:
            failed.append(f"{row!r}:\n{error}")
    if failed:
        case.fail(
            f"{len(failed)} of {len(rows)} rows failed; the first "
            f"{min(shown, len(failed))}:\n\n" + "\n\n".join(failed[:shown])
        )


def environment(zone="UTC", now=None, log=None, preload=True, **extra):
    """A small environment for a run: a zone, optionally a pinned clock."""
    env = {"PATH": "/usr/bin:/bin", "TZ": zone}
    # A sanitized build's settings, which the test suite is given.
    env.update(
        {
            name: value
            for name, value in os.environ.items()
            if name in ("ASAN_OPTIONS", "UBSAN_OPTIONS")
        }
    )
    if preload:
        env["LD_PRELOAD"] = FAKE_CLOCK
    if now is not None:
        env["CLOCK_REPORT_TEST_NOW"] = str(now)
    if log is not None:
        env["CLOCK_REPORT_TEST_LOG"] = log
    env.update(extra)
    return env


def environment_of_a_user():
    """This machine's environment without the build's settings for the
    tests: what a user's own build of the project starts from."""
    return {
        name: value
        for name, value in os.environ.items()
        if not name.startswith(("CLOCK_REPORT", "CTEST", "CMAKE", "SOURCE_DATE_EPOCH"))
    }


def read(path):
    """A file's bytes."""
    with open(path, "rb") as file:
        return file.read()


def files_below(top):
    """The files below a folder: each path from it, and its bytes."""
    return {
        os.path.relpath(os.path.join(folder, name), top): read(os.path.join(folder, name))
        for folder, _, names in os.walk(top)
        for name in names
    }


def command(program, *args):
    """The command line that runs a program under test, with its arguments:
    the one place that starts it, so that every test runs it on every target."""
    return [*EMULATOR, program, *args]


def checked(args, timeout=300, **kwargs):
    """Runs a helper command that must succeed, and returns its output. A
    failure shows the command's own output, not only its status."""
    result = subprocess.run(
        args, capture_output=True, text=True, timeout=timeout, check=False, **kwargs
    )
    if result.returncode != 0:
        raise AssertionError(
            f"{' '.join(map(str, args))} exited {result.returncode}:\n"
            f"{result.stdout}{result.stderr}"
        )
    return result.stdout


def run_program(program=None, args=(), env=None, text=True, **kwargs):
    """Runs a program under test once (the build that the pinned clock is
    preloaded into, where no other is named) in `env`, with standard input
    from /dev/null and its output captured, unless `kwargs` say otherwise."""
    for stream, default in (
        ("stdin", subprocess.DEVNULL),
        ("stdout", subprocess.PIPE),
        ("stderr", subprocess.PIPE),
    ):
        kwargs.setdefault(stream, default)
    return subprocess.run(
        command(program or DYNAMIC, *args), env=env, text=text, timeout=30, check=False, **kwargs
    )


def run_at(now, zone="UTC", args=(), extra=None, **kwargs):
    """Runs the program with its clock pinned to `now`, in `zone` and the
    `extra` variables, as run_program runs it."""
    return run_program(args=args, env=environment(zone, now, **(extra or {})), **kwargs)


class Log:
    """A call log for the pinned clock, read back as a list of lines."""

    def __enter__(self):
        self.directory = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.directory.name, "calls")
        return self

    def lines(self):
        try:
            with open(self.path, encoding="ascii") as file:
                return file.read().splitlines()
        except FileNotFoundError:
            return []

    def __exit__(self, *exc):
        self.directory.cleanup()


def readme_block(marker, document="README.md"):
    """The shell lines of README.md's (or another `document`'s) code block
    after <!-- marker -->: what a user types, which a test runs as it
    stands."""
    text = read(os.path.join(SOURCE, document)).decode()
    found = re.search(rf"<!-- {marker} -->\n```sh\n(.*?)```\n", text, re.S)
    if not found:
        raise AssertionError(f"{document} has no block after <!-- {marker} -->")
    return found.group(1)
