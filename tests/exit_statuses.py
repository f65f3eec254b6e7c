# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""How the program ends: each way, its exit status and what it writes. The
one table of it: the failures suite holds the program to it, and the facts
suite holds README.md's table, the manual page's EXIT STATUS section and
main.cpp's messages to it."""

import collections
import signal

Row = collections.namedtuple("Row", "key status when stdout message reason")

# status: the exit status as a shell reports it; message: what follows
# "clock-report: " on standard error (None: nothing is written there);
# reason: whether ": <reason>" follows it: "always", "sometimes" (where the
# system gives one) or "" (never).
SIGPIPE_STATUS = 128 + signal.SIGPIPE
ROWS = (
    Row("written", 0, "the report was written", "the five lines", None, ""),
    Row("clock", 1, "the clock cannot be read", "nothing", "cannot read the system clock",
        "sometimes"),
    Row("local", 1, "the instant has no local date in the C library's range", "line 1 only",
        "cannot convert the clock reading to local time", "always"),
    Row("write", 1, "standard output cannot be written (full disk, closed descriptor)",
        "what got through", "write error", "always"),
    Row("gone", SIGPIPE_STATUS,
        "the reader went away before the report was all written (`clock-report \\| true`)",
        "what got through", None, ""),
    Row("gone-ignored", 1, "the same, where the caller has set `SIGPIPE` to be ignored",
        "what got through", "write error: Broken pipe", ""),
)  # fmt: skip
ROW = {row.key: row for row in ROWS}


def stderr(key, reason=None):
    """What the program writes to standard error for the row <key>, with
    the system's <reason> where the row has one."""
    row = ROW[key]
    if row.message is None:
        return ""
    return f"clock-report: {row.message}" + (f": {reason}" if reason else "") + "\n"


def is_message(said):
    """Whether `said`, what follows "clock-report: " in a line of standard
    error, is a row's message, or one with a reason where the row has one
    (a reason of the system's, or a placeholder such as "<reason>")."""
    return any(
        said == row.message or (row.reason and said.startswith(row.message + ": "))
        for row in ROWS
        if row.message is not None
    )


def readme_rows():
    """README.md's table of exit statuses, line by line."""
    lines = ["| status | when | standard output | standard error |", "| --- | --- | --- | --- |"]
    for row in ROWS:
        status = str(row.status)
        if row.status == SIGPIPE_STATUS:
            status = f"128 + {int(signal.SIGPIPE)} (ended by `SIGPIPE`)"
        said = "nothing"
        if row.message is not None:
            said = {
                "always": f"`clock-report: {row.message}: <reason>`",
                "sometimes": f"`clock-report: {row.message}`, then `: <reason>` where the "
                "system gives one",
                "": f"`clock-report: {row.message}`",
            }[row.reason]
        lines.append(f"| {status} | {row.when} | {row.stdout} | {said} |")
    return lines
