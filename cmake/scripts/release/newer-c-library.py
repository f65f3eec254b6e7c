# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""newer-c-library.py VERSION

Run when a release is made of a program that holds the C library (a static
one), linked with libc6-dev of VERSION. Prints the version of libc6-dev
that this machine's package sources offer where it is newer than VERSION,
and nothing where it is not, or where the package manager cannot tell
(apt-cache or dpkg missing, no candidate). A newer one may mend a flaw
that the program's copy of the library still has: the release says so
(make-packages.cmake)."""

import os
import re
import shutil
import subprocess
import sys


def candidate(package):
    """The version of `package` that apt would install, or None."""
    if not shutil.which("apt-cache"):
        return None
    said = subprocess.run(
        ["apt-cache", "policy", package],
        capture_output=True,
        text=True,
        timeout=120,
        check=False,
        # Its words in English, whatever the user's language.
        env={**os.environ, "LC_ALL": "C"},
    )
    found = re.search(r"^\s*Candidate:\s*(\S+)\s*$", said.stdout, re.M)
    if said.returncode != 0 or not found or found.group(1) == "(none)":
        return None
    return found.group(1)


def main(version):
    offered = candidate("libc6-dev")
    if offered is None or not shutil.which("dpkg"):
        return
    newer = subprocess.run(
        ["dpkg", "--compare-versions", offered, "gt", version], timeout=60, check=False
    )
    if newer.returncode == 0:
        print(offered)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
