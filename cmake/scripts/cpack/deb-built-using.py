# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""deb-built-using.py DEB COMPONENTS

Run by cpack once it has made the .deb (cmake/scripts/cpack/
deb-built-using.cmake): adds the Built-Using field that COMPONENTS (the
link's third-party.json) names, if any, to the package's control file, among its
other fields in the order of their names. Debian's own dpkg-deb takes the
package apart and packs it again: root's files, every time no later than
SOURCE_DATE_EPOCH, so that the package is the same wherever it is made."""

import json
import os
import re
import subprocess
import sys
import tempfile


def fail(message):
    sys.exit(f"deb-built-using.py: {message}")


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


def main(deb, components_path):
    with open(components_path, encoding="utf-8") as file:
        value = json.load(file)["built_using"]
    if value is None:
        return
    with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(deb))) as work:
        tree = os.path.join(work, "package")
        subprocess.run(["dpkg-deb", "--raw-extract", deb, tree], check=True, timeout=300)
        control = os.path.join(tree, "DEBIAN", "control")
        with open(control, encoding="utf-8") as file:
            text = add_field(file.read(), "Built-Using", value)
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
