# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""provenance.py SETTINGS RELEASE_DIR OUTPUT ARTEFACT...

Run when a release is made, once its artefacts and their SBOMs are whole.
Writes OUTPUT, the release's provenance: one in-toto Statement (v1) a line,
here one, with the SLSA provenance (v1) predicate, whose subjects are the
ARTEFACTs of RELEASE_DIR with their SHA-256. It is the recipe of the
release, as docs/rebuilding.md (its build type) says field by field: the
source archive and the commit it holds, the settings of configure (those
that shape the bytes, and those that only sign), and the Debian root that
the release was built in (debian_root.py), every package of it with its
version, architecture and .deb SHA-256. Nothing in it changes from build to
build: it names no time but the root's snapshot, no path of the build and
no invocation.

A release (CLOCK_REPORT_RELEASE) that runs a tool no Debian package owns,
or that needs a package at a version no package source offers, is stopped
here, naming it; another build records it as a gap of its root. A rebuild
(CLOCK_REPORT_REBUILD_OF) takes the root's record of the release it makes
again (root.json, which its verifier takes out of the release's
provenance), once its own root holds exactly the packages recorded."""

import hashlib
import json
import os
import sys
import tarfile
import urllib.parse

# The release's settings, beside this script, and the table of libraries,
# beside its folder, imported without writing their compiled form there: a
# build writes nothing into its source.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from debian_root import differences, record  # noqa: E402
from third_party import fail, glibc_source_here, upstream  # noqa: E402

# The document that says what each field means and how the release is made
# again from them, as its path in the source archive.
BUILD_TYPE_DOCUMENT = "docs/rebuilding.md"
STATEMENT = "https://in-toto.io/Statement/v1"
PREDICATE = "https://slsa.dev/provenance/v1"
# The settings of configure that only sign: a rebuild takes the published
# signatures in place of making its own, and the rest of its bytes do not
# depend on them.
ONLY_SIGN = ("CLOCK_REPORT_SIGNING_KEY", "CLOCK_REPORT_TIMESTAMP_URL")


def sha256(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def tools_of(build):
    """The programs that a build makes its program and packages with, as
    its configure found them (release-tools.txt)."""
    with open(os.path.join(build, "release-tools.txt"), encoding="utf-8") as file:
        return set(file.read().split("\n")) - {""}


def commit_of(archive):
    """The commit that the source archive's record names."""
    with tarfile.open(archive) as tar:
        top = tar.getnames()[0].split("/")[0]
        said = tar.extractfile(f"{top}/RELEASE-SOURCE.txt").read().decode("utf-8")
    for line in said.splitlines():
        if line.startswith("commit "):
            return line.split(" ", 1)[1]
    return "unknown"


def root_of(settings, builds):
    """(root, packages): the record of the root that the release was built
    in, from the tools and files that it used."""
    # The release's own tools that it ran, as configure found them, beside
    # those of each build (release-tools.txt): the .rpm's where it makes one,
    # the installers', and the signing tools and those that index its
    # repositories where it is signed.
    used = ["CMAKE", "CPACK", "PYTHON"]
    rpms = ["RPM", "RPMSIGN", "CREATEREPO"] if settings.get("RPMBUILD") else []
    if rpms:
        used += ["RPM2CPIO", "CPIO"]
    if settings.get("MSI_MAKER"):
        used += ["WIXL", "MSIBUILD", "FAKETIME"]
    if settings.get("SIGNING_KEY"):
        used += ["GPG", "GPGV", "DPKG_DEB", "APT_FTPARCHIVE", *rpms]
    if settings.get("WINDOWS_CERTIFICATE"):
        used += ["OSSLSIGNCODE"]
    paths = {settings[name] for name in used if settings.get(name)}
    for build in builds:
        paths |= tools_of(build)
        with open(os.path.join(build, "third-party.json"), encoding="utf-8") as file:
            components = json.load(file)
        for library in components["libraries"]:
            paths |= {entry["path"] for entry in library["files"]}
        source = components.get("c_library_source") or {}
        folder = glibc_source_here(source.get("version", "-")) if source else None
        if folder:
            paths.add(os.path.join(folder, f"glibc-{upstream(source['version'])}.tar.xz"))
    # The interpreter's library, which Debian ships apart from it
    # (libpython3.X-stdlib): the files of the modules that this script has
    # loaded, of the same packages as those that the release's other scripts
    # load.
    if sys.prefix == "/usr":
        here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        paths |= {
            module.__file__
            for module in list(sys.modules.values())
            if getattr(module, "__file__", None) and not module.__file__.startswith(here)
        }
    rebuilt = settings.get("REBUILD_OF")
    if rebuilt:
        with open(os.path.join(rebuilt, "root.json"), encoding="utf-8") as file:
            published = json.load(file)
        said = differences(published["packages"])
        if said:
            fail("this root is not the one that the release records: " + "; ".join(said))
        return published["root"], published["packages"]
    root = record(sorted(paths))
    # Another build's gaps are its record's to say: a developer's own Python
    # is no fault of a build that no one is to verify.
    if root["gaps"] and settings.get("RELEASE") == "ON":
        fail(
            f"no release: {'; '.join(root['gaps'])}, which the release needs: no one could "
            "make its root again"
        )
    return {name: value for name, value in root.items() if name != "packages"}, root["packages"]


def main(settings_path, release, output, *artefacts):
    with open(settings_path, encoding="utf-8") as file:
        settings = json.load(file)
    with open(os.path.join(settings["BUILD_DIR"], "release-builds.txt"), encoding="utf-8") as file:
        builds = file.read().splitlines()
    root, packages = root_of(settings, builds)
    source = f"clock-report-{settings['VERSION']}.tar.gz"
    published = f"{settings['HOMEPAGE']}releases/{settings['DEB_VERSION']}/{source}"
    configured = {
        name[len("CONFIGURE_") :]: value
        for name, value in sorted(settings.items())
        if name.startswith("CONFIGURE_")
    }
    statement = {
        "_type": STATEMENT,
        "subject": [
            {"name": name, "digest": {"sha256": sha256(os.path.join(release, name))}}
            for name in sorted(artefacts)
        ],
        "predicateType": PREDICATE,
        "predicate": {
            "buildDefinition": {
                "buildType": f"{published}#{BUILD_TYPE_DOCUMENT}",
                "externalParameters": {
                    "source": {
                        "uri": source,
                        "digest": {"sha256": sha256(os.path.join(release, source))},
                    },
                    "configuration": {
                        name: value for name, value in configured.items() if name not in ONLY_SIGN
                    },
                    "signing": {
                        name: value for name, value in configured.items() if name in ONLY_SIGN
                    },
                },
                "internalParameters": {"root": root},
                "resolvedDependencies": [
                    {
                        "uri": f"{published}",
                        "digest": {"gitCommit": commit_of(os.path.join(release, source))},
                        "name": "commit",
                    },
                    *(
                        {
                            "uri": f"pkg:deb/{root['distribution']}/{entry['name']}@"
                            f"{urllib.parse.quote(entry['version'], safe='')}"
                            f"?arch={entry['architecture']}",
                            "digest": {"sha256": entry["sha256"]},
                            "name": entry["name"],
                            "annotations": {
                                "version": entry["version"],
                                "architecture": entry["architecture"],
                            },
                        }
                        for entry in packages
                    ),
                ],
            },
            "runDetails": {"builder": {"id": f"{published}#CONTRIBUTING.md"}},
        },
    }
    with open(os.path.join(release, output), "w", encoding="utf-8") as file:
        file.write(json.dumps(statement, separators=(",", ":"), ensure_ascii=False) + "\n")


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
