# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""kept-revision.py SETTINGS DEB_ARCHITECTURE BUILT_USING

Run first in a build that makes packages where a release keeps the
published repository (REPOSITORY of SETTINGS, the release's settings),
before anything is compiled: the packages target, and each build that it
waits for, wait for it. Stops the build, naming the package and the
revision to give, where that folder already holds a package of this
release's version and revision that the release cannot make again byte for
byte, as far as the folder's indexes tell: a .rpm, which holds the time it
was signed at; a .deb of another maintainer; or a DEB_ARCHITECTURE .deb
built with another C library than this build's (BUILT_USING, its Built-Using
field, empty where the program holds none). A rebuild takes the next
revision. Configure cannot tell: the same configure of a published release
serves to sign its repository anew, which makes no package.

The folder is not verified here: the release verifies all of it before it
uses any of it. What this reads can only stop a build early, never let a
package through; a folder whose indexes it cannot read is left to the
release."""

import gzip
import json
import os
import sys
import xml.etree.ElementTree as ElementTree

PACKAGE = "clock-report"
BINARIES = os.path.join("deb", "dists", "stable", "main")
REPOMD = os.path.join("rpm", "repodata", "repomd.xml")
REPO_NAMESPACE = "{http://linux.duke.edu/metadata/repo}"
COMMON_NAMESPACE = "{http://linux.duke.edu/metadata/common}"
# No index of this project's comes near these sizes.
MOST = 64 << 20


def read_at_most(path, opener=open):
    """A regular file's bytes, or None where it is not one or is too big."""
    if os.path.islink(path) or not os.path.isfile(path):
        return None
    with opener(path, "rb") as file:
        data = file.read(MOST + 1)
    return None if len(data) > MOST else data


def deb_paragraphs(kept):
    """(architecture folder, fields) of each package of the apt indexes."""
    top = os.path.join(kept, BINARIES)
    if not os.path.isdir(top) or os.path.islink(top):
        return
    for folder in sorted(os.listdir(top)):
        data = read_at_most(os.path.join(top, folder, "Packages"))
        if data is None:
            continue
        for paragraph in data.decode("utf-8", "replace").split("\n\n"):
            fields = {}
            for line in paragraph.splitlines():
                name, colon, value = line.partition(":")
                if colon and not line[:1].isspace():
                    fields[name] = value.strip()
            yield folder, fields


def rpm_packages(kept):
    """The <package> elements of the dnf repository's primary index."""
    data = read_at_most(os.path.join(kept, REPOMD))
    if data is None:
        return []
    primary = None
    for entry in ElementTree.fromstring(data).iter(f"{REPO_NAMESPACE}data"):
        location = entry.find(f"{REPO_NAMESPACE}location")
        if entry.get("type") == "primary" and location is not None:
            primary = os.path.normpath(location.get("href", ""))
    if not primary or not primary.startswith("repodata" + os.sep):
        return []
    data = read_at_most(os.path.join(kept, "rpm", primary), gzip.open)
    if data is None:
        return []
    return ElementTree.fromstring(data).iter(f"{COMMON_NAMESPACE}package")


def main(settings_path, deb_architecture, built_using):
    with open(settings_path, encoding="utf-8") as file:
        settings = json.load(file)
    kept = settings["REPOSITORY"]
    revision = settings["PACKAGE_REVISION"]
    remedy = "a published revision is never made again: give the rebuild the next " \
        "CLOCK_REPORT_PACKAGE_REVISION"  # fmt: skip
    faults = []
    for folder, fields in deb_paragraphs(kept):
        if fields.get("Package") != PACKAGE or fields.get("Version") != settings["DEB_VERSION"]:
            continue
        named = f"{kept}/{BINARIES}/{folder}/Packages lists {fields.get('Filename', PACKAGE)}"
        if fields.get("Maintainer") != settings["MAINTAINER"]:
            faults.append(f"{named}, whose maintainer is {fields.get('Maintainer')!r}")
        if fields.get("Architecture") == deb_architecture:
            if fields.get("Built-Using", "") != built_using:
                faults.append(
                    f"{named}, built with {fields.get('Built-Using') or 'no static library'} "
                    f"where this build links {built_using or 'none'}"
                )
    for package in rpm_packages(kept):
        version = package.find(f"{COMMON_NAMESPACE}version")
        if (
            package.findtext(f"{COMMON_NAMESPACE}name") != PACKAGE
            or version is None
            or (version.get("ver"), version.get("rel")) != (settings["VERSION"], revision)
        ):
            continue
        location = package.find(f"{COMMON_NAMESPACE}location")
        name = location.get("href", "") if location is not None else ""
        faults.append(
            f"{kept}/{REPOMD} lists {name or PACKAGE}, signed when it was made: a signed .rpm "
            "is never made again byte for byte"
        )
    for fault in faults:
        print(f"{fault}: {remedy}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    try:
        sys.exit(main(*sys.argv[1:]))
    except (ElementTree.ParseError, OSError, EOFError, ValueError, UnicodeError):
        # The release's own verification names what is wrong with it.
        sys.exit(0)
