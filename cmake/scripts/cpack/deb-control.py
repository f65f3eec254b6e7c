# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""deb-control.py DEB COMPONENTS

Run by cpack once it has made the .deb (cmake/scripts/cpack/
deb-control.cmake): writes the control fields that CPack cannot give. It
adds the Built-Using field that COMPONENTS (the link's third-party.json)
names, if any, among the other fields in the order of their names, and
counts Installed-Size from the package's files alone, as dpkg-gencontrol
does: CPack counts its staged folders' own sizes, which differ from one
kind of file system to another (a tmpfs TMPDIR), into it. Debian's own
dpkg-deb takes the package apart and packs it again: root's files, every
time no later than SOURCE_DATE_EPOCH, so that the package is the same
wherever it is made."""

import json
import os
import re
import stat
import subprocess
import sys
import tempfile


def fail(message):
    sys.exit(f"deb-control.py: {message}")


def add_field(control, name, value):
    """The control paragraph with the field, among the others in the order
    of their names, as they are."""
    lines = control.rstrip("\n").split("\n")
    if any(line.startswith(f"{name}:") for line in lines):
        fail(f"the control file already has {name}")
    at = next(
        (
            index
            for index, line in enumerate(lines)
            if re.match(r"^[A-Za-z][^:]*:", line) and line.split(":")[0] > name
        ),
        len(lines),
    )
    return "\n".join(lines[:at] + [f"{name}: {value}"] + lines[at:]) + "\n"


def installed_size(tree):
    """KiB: each regular file and link rounded up to a KiB, a hard link
    counted once, and one for anything else (a folder)."""
    total = 0
    seen = set()
    for top, folders, files in os.walk(tree):
        if top == tree:
            folders.remove("DEBIAN")
        for name in folders + files:
            info = os.lstat(os.path.join(top, name))
            if stat.S_ISREG(info.st_mode) or stat.S_ISLNK(info.st_mode):
                if (info.st_dev, info.st_ino) not in seen:
                    seen.add((info.st_dev, info.st_ino))
                    total += -(-info.st_size // 1024)
            else:
                total += 1
    return total


def with_field(control, name, value):
    """The control paragraph with the field's value in place of the one it
    has."""
    return re.sub(rf"^{name}: .*$", f"{name}: {value}", control, count=1, flags=re.M)


def main(deb, components_path):
    with open(components_path, encoding="utf-8") as file:
        value = json.load(file)["built_using"]
    with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(deb))) as work:
        tree = os.path.join(work, "package")
        subprocess.run(["dpkg-deb", "--raw-extract", deb, tree], check=True, timeout=300)
        control = os.path.join(tree, "DEBIAN", "control")
        with open(control, encoding="utf-8") as file:
            text = with_field(file.read(), "Installed-Size", installed_size(tree))
        if value is not None:
            text = add_field(text, "Built-Using", value)
        with open(control, "w", encoding="utf-8") as file:
            file.write(text)
        subprocess.run(
            ["dpkg-deb", "--root-owner-group", "-Zgzip", "-z9", "--build", tree, deb],
            check=True,
            stdout=subprocess.DEVNULL,
            timeout=300,
        )


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(*sys.argv[1:])
