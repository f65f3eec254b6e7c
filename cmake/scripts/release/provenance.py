# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""provenance.py SETTINGS RELEASE_DIR OUTPUT ARTEFACT...

Run when a release is made, once its artefacts and their SBOMs are whole.
Writes OUTPUT, the release's provenance: one in-toto Statement (v1) a line,
here one, with the SLSA provenance (v1) predicate, whose subjects are the
ARTEFACTs of RELEASE_DIR with their SHA-256. Its build definition holds the
source archive's digest, the settings of configure that the packages depend
on (the CLOCK_REPORT_CONFIGURE_* entries of the release's SETTINGS), and the
Debian packages, with their versions, of the toolchain of every build of the
release (its compilers, linkers and packaging tools) and of the libraries
that its programs hold. Nothing in it changes from build to build: it names
no time, no path of the build and no invocation."""

import hashlib
import json
import os
import sys
import urllib.parse

# The release's settings, beside this script, and the table of libraries,
# beside its folder, imported without writing their compiled form there: a
# build writes nothing into its source.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from third_party import packages_of  # noqa: E402

BUILD_TYPE = "https://clock-report.invalid/provenance/release/v1"
BUILDER = "https://clock-report.invalid/provenance/builder/packages-target/v1"
STATEMENT = "https://in-toto.io/Statement/v1"
PREDICATE = "https://slsa.dev/provenance/v1"


def sha256(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def tools_of(build):
    """The programs that a build makes its program and packages with, as
    its configure found them (release-tools.txt)."""
    with open(os.path.join(build, "release-tools.txt"), encoding="utf-8") as file:
        return set(file.read().split("\n")) - {""}


def main(settings_path, release, output, *artefacts):
    with open(settings_path, encoding="utf-8") as file:
        settings = json.load(file)
    with open(os.path.join(settings["BUILD_DIR"], "release-builds.txt"), encoding="utf-8") as file:
        builds = file.read().splitlines()
    # The release's own tools, those that it used: the installers' where it
    # has them, the signing tools and those that index its repositories
    # where it is signed.
    used = ["CPACK", "PYTHON"]
    if settings.get("MSI_MAKER"):
        used += ["WIXL", "MSIBUILD", "FAKETIME"]
    if settings.get("SIGNING_KEY"):
        used += ["GPG", "RPMSIGN", "APT_FTPARCHIVE", "CREATEREPO"]
    if settings.get("WINDOWS_CERTIFICATE"):
        used += ["OSSLSIGNCODE"]
    tools = {settings[name] for name in used if settings.get(name)}
    held = set()
    for build in builds:
        tools |= tools_of(build)
        with open(os.path.join(build, "third-party.json"), encoding="utf-8") as file:
            for library in json.load(file)["libraries"]:
                held |= {entry["path"] for entry in library["files"]}
    # The Debian packages that hold them (the files themselves, not the
    # links that name them), with their versions.
    real = sorted({os.path.realpath(path) for path in tools | held})
    packages = {
        package.name: (package.version, package.architecture)
        for package in packages_of(real).values()
    }
    source = f"clock-report-{settings['VERSION']}.tar.gz"
    statement = {
        "_type": STATEMENT,
        "subject": [
            {"name": name, "digest": {"sha256": sha256(os.path.join(release, name))}}
            for name in sorted(artefacts)
        ],
        "predicateType": PREDICATE,
        "predicate": {
            "buildDefinition": {
                "buildType": BUILD_TYPE,
                "externalParameters": {
                    "source": {
                        "uri": source,
                        "digest": {"sha256": sha256(os.path.join(release, source))},
                    },
                    "configuration": {
                        name[len("CONFIGURE_") :]: value
                        for name, value in sorted(settings.items())
                        if name.startswith("CONFIGURE_")
                    },
                },
                "resolvedDependencies": [
                    {
                        "uri": f"pkg:deb/debian/{name}@{urllib.parse.quote(version, safe='')}"
                        f"?arch={architecture}",
                        "name": name,
                        "annotations": {"version": version},
                    }
                    for name, (version, architecture) in sorted(packages.items())
                ],
            },
            "runDetails": {"builder": {"id": BUILDER}},
        },
    }
    with open(os.path.join(release, output), "w", encoding="utf-8") as file:
        file.write(json.dumps(statement, separators=(",", ":"), ensure_ascii=False) + "\n")


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
