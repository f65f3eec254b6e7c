# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""What the release's repository scripts share: the repositories' names
and layout, the packages they may hold, the run of a tool, and the
publisher's keys as the release's settings name them."""

import functools
import hashlib
import os
import re
import subprocess
import sys

SUITE = "stable"
COMPONENT = "main"
# The package that adds the apt repository, and the keyring it installs;
# the package that adds the dnf repository. Users install one of them
# first, and take every key change after it as an upgrade of it.
KEYRING = "clock-report-archive-keyring"
RELEASE_PACKAGE = "clock-report-release"
ORIGIN = "clock-report"
# The packages that the repositories may supply, and their files' names.
PACKAGES = ["clock-report", KEYRING, RELEASE_PACKAGE]
APT_PACKAGES = ["clock-report", KEYRING]
DNF_PACKAGES = ["clock-report", RELEASE_PACKAGE]
KEYRING_PATH = f"/usr/share/keyrings/{KEYRING}.gpg"
RPM_KEY_PATH = "/etc/pki/rpm-gpg/RPM-GPG-KEY-clock-report"
VERSION = r"[0-9][0-9A-Za-z.+~]*"
DEB_NAME = re.compile(rf"([a-z][a-z0-9-]*)_({VERSION}(?:-[1-9][0-9]*)?)_([a-z0-9]+)\.deb")
RPM_NAME = re.compile(rf"([a-z][a-z0-9-]*)-({VERSION})-([1-9][0-9]*)\.([a-z0-9_]+)\.rpm")
# The repository's own list of every file in it with its SHA-256, signed
# beside it: what covers the files at its top that no index lists.
MANIFEST = "SHA256SUMS"
DEB_POOL = os.path.join("deb", "pool", COMPONENT, "c", "clock-report")
DISTS = os.path.join("deb", "dists", SUITE)
# The signed indexes: apt's, which InRelease and Release.gpg sign, and dnf's.
RELEASE_INDEX = os.path.join(DISTS, "Release")
REPOMD = os.path.join("rpm", "repodata", "repomd.xml")
# apt checks SHA-256 and nothing weaker: the indexes list no MD5 or SHA-1.
WEAK_SUMS_OFF = ["-oAPT::FTPArchive::MD5=false", "-oAPT::FTPArchive::SHA1=false"]
RPM_NAMESPACES = {
    "repo": "http://linux.duke.edu/metadata/repo",
    "common": "http://linux.duke.edu/metadata/common",
}


def fail(message):
    sys.exit(f"make-repositories.py: {message}")


def run(*args, raw=False, **kwargs):
    """The output of a tool that must succeed, as text (as bytes where
    `raw`); its own words where it fails, and its warnings shown where it
    succeeds."""
    result = subprocess.run(args, capture_output=True, timeout=600, **kwargs)
    tool = os.path.basename(args[0])
    said = result.stderr.decode(errors="replace")
    if result.returncode != 0:
        fail(f"{tool} failed: {said.strip()}")
    for line in said.splitlines():
        if line.strip():
            print(f"make-repositories.py: warning: {tool}: {line.strip()}")
    return result.stdout if raw else result.stdout.decode()


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def makes_rpms(settings):
    """Whether the release makes .rpm packages, and so a dnf repository."""
    return bool(settings["RPMBUILD"] and settings["CREATEREPO"])


def signing_keys(settings):
    """The keys that sign the release: every one signs the indexes, the
    first the .rpm packages, which hold one signature."""
    return [key for key in settings["SIGNING_KEY"].split(";") if key]


def retired_keys(settings):
    return [key for key in settings["RETIRED_KEYS"].split(";") if key]


def exported(settings, keys, armoured=False):
    """The public `keys`, from the publisher's keyring, with nothing but
    what verifies their signatures."""
    armour = ["--armor"] if armoured else []
    return run(
        settings["GPG"],
        "--batch",
        *armour,
        "--export-options",
        "export-minimal",
        "--export",
        *keys,
        raw=True,
    )


def fingerprints(settings, keys):
    """The fingerprints of `keys`, each of which names exactly one key of
    the publisher's keyring by its full fingerprint."""
    found = []
    for key in keys:
        colons = run(settings["GPG"], "--batch", "--with-colons", "--list-keys", "--", key)
        primary = re.findall(r"^pub:(?:[^\n]*\n)+?fpr:(?:[^:]*:){8}([0-9A-F]+):", colons, re.M)
        if primary != [key.upper()]:
            fail(f"the key {key} is not the full fingerprint of one key: it names {primary}")
        found += primary
    return found


def sign_rpm(settings, rpm):
    """Signs an .rpm with the key that signs the release's .rpm packages,
    in place of any signature that it held."""
    # rpmsign warns where GPG_TTY is unset and its standard input is no
    # terminal, as in a build: gpg asks for no passphrase on one then.
    run(
        settings["RPMSIGN"],
        "--addsign",
        "--define",
        f"_gpg_name {signing_keys(settings)[0]}",
        "--define",
        f"__gpg {settings['GPG']}",
        rpm,
        env={**os.environ, "GPG_TTY": os.environ.get("GPG_TTY", "")},
    )


def newest(packages, version_of):
    """The name, of those of `packages`, whose version is the highest, as
    dpkg orders versions."""

    def compare(a, b):
        for relation, answer in (("lt", -1), ("gt", 1)):
            if (
                subprocess.run(
                    ["dpkg", "--compare-versions", version_of(a), relation, version_of(b)],
                    check=False,
                    timeout=60,
                ).returncode
                == 0
            ):
                return answer
        return 0

    return max(packages, key=functools.cmp_to_key(compare))
