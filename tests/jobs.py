# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""How many jobs a suite's own builds and nested test runs may take: as
many as the ctest run that started it runs at once, never the machine's
every core behind that run's back. Run as a program, `jobs.py COMMAND...`
runs COMMAND (a nested ctest) with `--parallel <jobs>` added."""

import os
import sys


def _run_level(args, env):
    """A ctest command line's parallel level: its --parallel or -j, else
    CTEST_PARALLEL_LEVEL, else 1 (one test at a time)."""
    level = env.get("CTEST_PARALLEL_LEVEL", "1")
    for at, arg in enumerate(args):
        if arg in ("-j", "--parallel") and at + 1 < len(args):
            level = args[at + 1]
        elif arg.startswith("--parallel="):
            level = arg.split("=", 1)[1]
        elif arg.startswith("-j") and arg[2:]:
            level = arg[2:]
    return int(level) if level.isdigit() and int(level) > 0 else 1


def jobs():
    """The parallel level of the nearest ctest among this process's
    ancestors, at most the machine's cores; every core where no ctest
    started it (a suite run by hand)."""
    cores = os.cpu_count() or 1
    process = os.getppid()
    while process > 1:
        try:
            with open(f"/proc/{process}/cmdline", "rb") as file:
                args = file.read().decode(errors="replace").split("\0")[:-1]
            with open(f"/proc/{process}/environ", "rb") as file:
                pairs = file.read().decode(errors="replace").split("\0")
            with open(f"/proc/{process}/stat", "rb") as file:
                # The parent's id follows the command's name, which is in brackets.
                parent = int(file.read().rsplit(b")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            break
        if args and os.path.basename(args[0]) == "ctest":
            env = dict(pair.split("=", 1) for pair in pairs if "=" in pair)
            return min(_run_level(args[1:], env), cores)
        process = parent
    return cores


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    os.execvp(sys.argv[1], [*sys.argv[1:], "--parallel", str(jobs())])
