# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""The Windows programs under Wine: the one way to run one, which tells
Wine's own failures from the program's, and the paths and line ends of
what it writes."""

import os
import re
import subprocess
import tempfile

from settings import WINDOWS_PROGRAM, WINE, WINE_DLL_OVERRIDES, WITH_ZONE

# The lines that Wine itself writes: its error channel's
# ("<thread>:err:<channel>:...", or "err:<channel>:..." before a process
# has its first thread), its loader's, its server client's, and those of
# its launcher when it cannot start a program.
WINE_ERROR = re.compile(
    rb"^(([0-9a-f]{4,}:)?err:|wine: |wine client error"
    rb"|Application could not be started|ShellExecuteEx failed: )"
)
# The status with which the tests' launcher (with-zone) says that the
# program it was to run could not be started: Wine's failure, not the
# program's.
LAUNCH_FAILED = 126
# Wine keeps fixed addresses of each new process for Windows' own data (the
# shared user data); where the kernel lays the address space out at random,
# a mapping sometimes takes one first, and Wine cannot start the process
# (STATUS_CONFLICTING_ADDRESSES, c0000018): under load, about one start in
# 1,600. Every Wine run of the tests has a fixed layout, which the
# processes that Wine starts inherit.
WINE_COMMAND = ["setarch", "--addr-no-randomize", WINE]


def wine_lines(lines):
    """(what Wine said, what the program wrote) of the lines of a run's
    standard error, each joined again."""
    said = b"".join(line for line in lines if WINE_ERROR.match(line))
    return said, b"".join(line for line in lines if not WINE_ERROR.match(line))


def wine(args=(), zone="GMT0", debug="-all", exe=None, prefix=None, explains=True, **kwargs):
    """Runs a Windows program (the one under test unless `exe` says
    otherwise) in the tests' Wine prefix, or in `prefix`, with the `debug`
    channels of Wine's.

    Wine's own error messages are always asked for, and kept apart from the
    program's standard error. Where the program `explains` each failure of
    its own (as clock-report and the tests' helpers do), a run that ends
    with a failure and writes nothing at all did not run it: that is Wine's
    failure, reported as such with what Wine said, never taken as the
    program's status. So is a run of the tests' launcher that could not
    start the program it runs."""
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": os.environ.get("HOME", "/tmp"),
        "WINEPREFIX": prefix or os.environ["WINEPREFIX"],
        "WINEDLLOVERRIDES": WINE_DLL_OVERRIDES,
        "WINEDEBUG": f"{debug},err+all",
        "TZ": zone,
    }
    # Output goes to files, not pipes: Wine's helper processes inherit the
    # descriptors and keep a pipe open long after the program has ended.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        kwargs.setdefault("stdout", out)
        result = subprocess.run(
            [*WINE_COMMAND, exe or WINDOWS_PROGRAM, *args],
            env=env,
            stdin=subprocess.DEVNULL,
            stderr=err,
            timeout=120,
            check=False,
            **kwargs,
        )
        out.seek(0)
        err.seek(0)
        output, errors = out.read(), err.read().splitlines(keepends=True)
    said, errors = wine_lines(errors)
    if explains and result.returncode != 0 and not output and not errors:
        raise AssertionError(
            f"Wine did not run {exe or WINDOWS_PROGRAM} (status {result.returncode}, and the "
            f"program wrote nothing); Wine said:\n{said.decode(errors='replace') or '(nothing)'}"
        )
    if explains and exe == WITH_ZONE and result.returncode == LAUNCH_FAILED:
        raise AssertionError(
            f"Wine did not start {args[-1]} for with-zone "
            f"({errors.decode(errors='replace').strip()}); "
            f"Wine said:\n{said.decode(errors='replace') or '(nothing)'}"
        )
    return subprocess.CompletedProcess(result.args, result.returncode, output, errors)


def windows_path(path):
    """A path of this machine as Windows programs under Wine name it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def unix_text(data):
    """A report from the Windows program, whose text mode ends each line with
    CRLF, with its line ends made LF."""
    text = data.decode("ascii")
    lines = text.split("\r\n")
    if "\n" in "".join(lines):
        raise AssertionError(f"a line end other than CRLF: {text!r}")
    return "\n".join(lines)
