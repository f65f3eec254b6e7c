# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""make-repositories.py SETTINGS RELEASE_DIR [SOURCE_DATE]

Run when a release signed with an OpenPGP key is made, once its packages
are whole and signed, with the release's source date; and by the
resign-repository target, with a RELEASE_DIR that holds no package, to
date and sign the kept repository anew without making any package. Makes
RELEASE_DIR/repository/, the signed apt and dnf repositories from which
users install the release and take its updates:

  deb/         the apt repository: pool/main/c/clock-report/ holds the
               .deb packages, dists/stable/ their indexes (apt-ftparchive),
               with Release signed as Release.gpg and InRelease
  rpm/         the dnf repository: packages/ holds the signed .rpm
               packages, repodata/ their indexes (createrepo_c), with
               repomd.xml signed as repomd.xml.asc
  clock-report-archive-keyring.deb, clock-report-release.rpm
               the newest of the packages that add the repositories to
               apt and to dnf, with the keys, and that let them supply the
               project's own packages and nothing else; a release makes
               its own of each, of its version, so that a change of keys
               reaches users as an upgrade
  clock-report-archive-keyring.gpg, clock-report-archive-keyring.asc
               the release's public keys, binary and armoured
  clock-report-archive-keyring.fingerprint
               their fingerprints, one a line, that users compare with

Every key of the release (SIGNING_KEY, a list while the keys change) signs
the indexes; the first signs the .rpm packages.

Where the release's settings name an earlier repository (REPOSITORY), its
packages are kept: the new repository holds them and the release's, so that
a user can still install the older versions. That folder may have come back
from the web server, so nothing in it is used until it is verified against
what the release's key signed: its indexes' signatures, with the key from
the publisher's keyring (never a key from the folder); the sums that chain
from them to each package; and each package's own fields. A package of the
same name as one of the release's must be the same file: a changed package
needs a new version or revision. Every package index is reproducible: two
releases of one commit give the same ones. The signed indexes on top of
them (Release, repomd.xml) carry the time they are signed, and Release a
Valid-Until (REPOSITORY_VALID_DAYS later), so that an old index cannot be
served again for ever."""

import functools
import gzip
import hashlib
import json
import lzma
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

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
RPM_KEY_PATH = "/etc/pki/rpm-gpg/RPM-GPG-KEY-clock-report-{}"
VERSION = r"[0-9][0-9A-Za-z.+~]*"
DEB_NAME = re.compile(rf"([a-z][a-z0-9-]*)_({VERSION}(?:-[1-9][0-9]*)?)_([a-z0-9]+)\.deb")
RPM_NAME = re.compile(rf"([a-z][a-z0-9-]*)-({VERSION})-([1-9][0-9]*)\.([a-z0-9_]+)\.rpm")
DEB_POOL = os.path.join("deb", "pool", COMPONENT, "c", "clock-report")
DISTS = os.path.join("deb", "dists", SUITE)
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


class Kept:
    """The kept repository folder, verified: `debs` and `rpms` map each of
    its packages' names to its path, once its signatures, sums and fields
    have been checked. Any fault stops the release, naming the file."""

    def __init__(self, settings, top, scratch):
        self.settings = settings
        self.top = top
        self.scratch = scratch
        # The release's keys and the retired ones, whose signatures the
        # kept .rpm packages may still carry; an index must carry a
        # signature of one of the release's own.
        self.signers = set(fingerprints(settings, signing_keys(settings)))
        self.keyring = os.path.join(scratch, "release-keys.gpg")
        with open(self.keyring, "wb") as file:
            file.write(exported(settings, signing_keys(settings) + retired_keys(settings)))
        # gpgv reads no keyring but the one given: none of the publisher's.
        self.gpgv_home = os.path.join(scratch, "gpgv")
        os.mkdir(self.gpgv_home, 0o700)
        self.no_links_below(top)
        self.debs = self.verified_debs()
        # Only a release that can index them takes the .rpm packages.
        self.rpms = self.verified_rpms() if settings["CREATEREPO"] else {}

    def refuse(self, relative, what):
        # A name that holds a line break or another control is shown quoted,
        # so that it cannot write lines of its own into the message.
        shown = relative if relative.isprintable() else ascii(relative)
        fail(f"the kept repository {self.top} cannot be used: {shown}: {what}")

    def no_links_below(self, top):
        """Only folders and regular files: a link or a device would publish
        whatever it points at."""
        for folder, folders, files in os.walk(top):
            for name in folders + files:
                path = os.path.join(folder, name)
                mode = os.lstat(path).st_mode
                if not (stat.S_ISDIR(mode) or stat.S_ISREG(mode)):
                    what = "a symbolic link" if stat.S_ISLNK(mode) else "not a regular file"
                    self.refuse(os.path.relpath(path, top), f"is {what}")

    def read(self, relative):
        """A file's bytes, read once: what is checked is what is used."""
        try:
            descriptor = os.open(os.path.join(self.top, relative), os.O_RDONLY | os.O_NOFOLLOW)
        except FileNotFoundError:
            self.refuse(relative, "is missing")
        except OSError as error:
            self.refuse(relative, f"cannot be read: {error.strerror}")
        with os.fdopen(descriptor, "rb") as file:
            if not stat.S_ISREG(os.fstat(file.fileno()).st_mode):
                self.refuse(relative, "is not a regular file")
            return file.read()

    def copy(self, relative):
        """A private copy of a file of the kept folder, which the checks
        and the new repository read."""
        data = self.read(relative)
        path = os.path.join(self.scratch, "copies", relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as file:
            file.write(data)
        return path

    def verify_signature(self, relative, *signed):
        """gpgv's check of a signature: good, and by one of the release's
        keys (another signature beside it may be by a retired key)."""
        result = subprocess.run(
            [self.settings["GPGV"], "--status-fd", "1", "--keyring", self.keyring, *signed],
            capture_output=True,
            text=True,
            timeout=120,
            check=False,
            env={**os.environ, "GNUPGHOME": self.gpgv_home},
        )
        valid = set(
            re.findall(r"^\[GNUPG:\] VALIDSIG (?:\S+ ){9}([0-9A-F]+)$", result.stdout, re.M)
        )
        if not valid & self.signers or "[GNUPG:] BADSIG " in result.stdout:
            words = " ".join(result.stderr.split())
            self.refuse(relative, f"is not signed by the release's key ({words})")

    def check_file(self, relative, size, digest):
        """A private copy of the file, which must have the size and the
        SHA-256 that a signed index gives it."""
        path = self.copy(relative)
        if os.path.getsize(path) != int(size) or sha256(path) != digest:
            self.refuse(relative, "is not the file that the signed index lists (size or SHA-256)")
        return path

    def verified_debs(self):
        """The .deb packages of the kept pool, each listed by the signed
        Packages index of its architecture, with its size and sum."""
        in_release = self.copy(os.path.join(DISTS, "InRelease"))
        release = self.copy(os.path.join(DISTS, "Release"))
        signed_text = os.path.join(self.scratch, "InRelease.text")
        self.verify_signature(os.path.join(DISTS, "InRelease"), "--output", signed_text, in_release)
        self.verify_signature(
            os.path.join(DISTS, "Release.gpg"),
            self.copy(os.path.join(DISTS, "Release.gpg")),
            release,
        )
        with open(signed_text, "rb") as a, open(release, "rb") as b:
            if a.read() != b.read():
                self.refuse(os.path.join(DISTS, "InRelease"), "does not sign the Release beside it")
        with open(release, encoding="utf-8") as file:
            fields = file.read()
        sums = re.search(r"^SHA256:\n((?: .*\n)+)", fields, re.M)
        if not sums:
            self.refuse(os.path.join(DISTS, "Release"), "lists no SHA-256 sums")
        listed = {}
        for line in sums.group(1).splitlines():
            digest, size, name = line.split()
            if re.fullmatch(rf"{COMPONENT}/binary-[a-z0-9]+/Packages", name):
                listed[name] = self.check_file(os.path.join(DISTS, name), size, digest)
        entries = {}
        for name, path in listed.items():
            with open(path, encoding="utf-8") as file:
                stanzas = file.read().split("\n\n")
            for stanza in filter(str.strip, stanzas):
                entry = dict(re.findall(r"^([A-Za-z0-9-]+): (.*)$", stanza, re.M))
                where = entry.get("Filename", "")
                if entry.get("Package") not in PACKAGES or os.path.dirname(
                    where
                ) != os.path.relpath(DEB_POOL, "deb"):
                    self.refuse(
                        os.path.join(DISTS, name),
                        f"lists {entry.get('Package')} at {where}, which is not one of the "
                        "project's packages in its pool",
                    )
                entries[os.path.basename(where)] = entry
        pool = os.path.join(self.top, DEB_POOL)
        found = sorted(os.listdir(pool)) if os.path.isdir(pool) else []
        debs = {}
        for name in found:
            relative = os.path.join(DEB_POOL, name)
            self.check_name(relative, DEB_NAME, name)
            entry = entries.get(name)
            if entry is None:
                self.refuse(relative, "is not in the signed index")
            path = self.check_file(relative, entry["Size"], entry["SHA256"])
            own = run(
                self.settings["DPKG_DEB"], "--field", path, "Package", "Version", "Architecture"
            )
            own = dict(re.findall(r"^([A-Za-z]+): (.*)$", own, re.M))
            self.check_fields(
                relative,
                DEB_NAME.fullmatch(name).groups(),
                (own.get("Package"), own.get("Version"), own.get("Architecture")),
                (entry.get("Package"), entry.get("Version"), entry.get("Architecture")),
            )
            debs[name] = path
        for name in sorted(set(entries) - set(found)):
            self.refuse(os.path.join(DEB_POOL, name), "is listed by the signed index, and missing")
        return debs

    def verified_rpms(self):
        """The .rpm packages of the kept folder, each listed by the signed
        primary index, with its size and sum, and signed by the release's key."""
        if not os.path.isdir(os.path.join(self.top, "rpm")):
            return {}
        repomd_relative = os.path.join("rpm", "repodata", "repomd.xml")
        repomd = self.copy(repomd_relative)
        self.verify_signature(repomd_relative + ".asc", self.copy(repomd_relative + ".asc"), repomd)
        primary = ElementTree.parse(repomd).find("repo:data[@type='primary']", RPM_NAMESPACES)
        if primary is None:
            self.refuse(repomd_relative, "names no primary index")
        where = primary.find("repo:location", RPM_NAMESPACES).get("href", "")
        relative = os.path.join("rpm", where)
        if not re.fullmatch(r"repodata/[0-9a-f]{64}-primary\.xml\.(gz|xz)", where):
            self.refuse(
                repomd_relative, f"names a primary index that is not createrepo_c's: {where}"
            )
        checksum = primary.find("repo:checksum[@type='sha256']", RPM_NAMESPACES)
        size = primary.find("repo:size", RPM_NAMESPACES)
        if checksum is None or size is None:
            self.refuse(repomd_relative, "gives the primary index no SHA-256 sum and size")
        path = self.check_file(relative, size.text, checksum.text)
        with open(path, "rb") as file:
            text = (gzip.decompress if where.endswith(".gz") else lzma.decompress)(file.read())
        entries = {}
        for package in ElementTree.fromstring(text).findall("common:package", RPM_NAMESPACES):

            def field(name, package=package):
                return package.find(f"common:{name}", RPM_NAMESPACES)

            href = field("location").get("href", "")
            version = field("version")
            name = field("name").text
            if name not in PACKAGES or os.path.dirname(href) != "packages":
                self.refuse(
                    relative,
                    f"lists {name} at {href}, which is not one of the project's packages",
                )
            entries[os.path.basename(href)] = {
                "fields": (name, version.get("ver"), version.get("rel"), field("arch").text),
                "time": int(field("time").get("file")),
                "size": field("size").get("package"),
                "sha256": field("checksum").text,
                "type": field("checksum").get("type"),
            }
        folder = os.path.join(self.top, "rpm", "packages")
        found = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
        rpm_keys = self.rpm_database()
        rpms = {}
        for name in found:
            relative = os.path.join("rpm", "packages", name)
            self.check_name(relative, RPM_NAME, name)
            entry = entries.get(name)
            if entry is None:
                self.refuse(relative, "is not in the signed index")
            if entry["type"] != "sha256":
                self.refuse(relative, "has no SHA-256 sum in the signed index")
            path = self.check_file(relative, entry["size"], entry["sha256"])
            own = run(
                self.settings["RPM"],
                "--dbpath",
                rpm_keys,
                "-qp",
                "--qf",
                "%{NAME}\n%{VERSION}\n%{RELEASE}\n%{ARCH}\n",
                path,
            ).split("\n")[:4]
            self.check_fields(relative, RPM_NAME.fullmatch(name).groups(), own, entry["fields"])
            checked = subprocess.run(
                [self.settings["RPM"], "--dbpath", rpm_keys, "--checksig", "--verbose", path],
                capture_output=True,
                text=True,
                timeout=120,
                check=False,
            )
            said = checked.stdout + checked.stderr
            if (
                checked.returncode != 0
                or not re.search(r"Signature, key ID [0-9a-f]+: OK", said)
                or re.search(r"NOT OK|NOKEY|NOTTRUSTED", said)
            ):
                self.refuse(
                    relative, f"is not signed by the release's key ({' '.join(said.split())})"
                )
            # The time that the index records, which the new one keeps.
            os.utime(path, (entry["time"], entry["time"]))
            rpms[name] = path
        for name in sorted(set(entries) - set(found)):
            self.refuse(
                os.path.join("rpm", "packages", name), "is listed by the signed index, and missing"
            )
        return rpms

    def rpm_database(self):
        """An RPM database that trusts the release's keys, and the retired
        ones, and nothing else."""
        database = os.path.join(self.scratch, "rpmdb")
        os.mkdir(database)
        armoured = os.path.join(self.scratch, "release-keys.asc")
        with open(armoured, "wb") as file:
            keys = signing_keys(self.settings) + retired_keys(self.settings)
            file.write(exported(self.settings, keys, armoured=True))
        run(self.settings["RPM"], "--dbpath", database, "--import", armoured)
        return database

    def check_name(self, relative, pattern, name):
        found = pattern.fullmatch(name)
        if not found or found.group(1) not in PACKAGES:
            self.refuse(relative, "is not named as the project's packages are")

    def check_fields(self, relative, named, own, listed):
        """A package's name, version and architecture: as its file is
        named, as it says itself and as the signed index says."""
        if tuple(own) != tuple(named) or tuple(listed) != tuple(named):
            self.refuse(
                relative,
                f"says it is {' '.join(map(str, own))}, and the signed index "
                f"{' '.join(map(str, listed))}, where its name says {' '.join(named)}",
            )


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
    """The primary keys' fingerprints of `keys`, from the publisher's keyring."""
    found = []
    for key in keys:
        colons = run(settings["GPG"], "--batch", "--with-colons", "--list-keys", "--", key)
        found += re.findall(r"^pub:(?:[^\n]*\n)+?fpr:(?:[^:]*:){8}([0-9A-F]+):", colons, re.M)
    return found


def add_packages(settings, folder, own, kept):
    """Copies into `folder` the verified packages `kept` and the release's
    own, each a name and its path; a name in both must be the same file.
    A kept package keeps its time."""
    os.makedirs(folder)
    for name, path in kept.items():
        shutil.copy2(path, os.path.join(folder, name))
    for name, source in own.items():
        if name in kept:
            with open(kept[name], "rb") as old, open(source, "rb") as new:
                if old.read() != new.read():
                    fail(
                        f"the repository {settings['REPOSITORY']} already has a {name} that "
                        "is not this release's: give the rebuild a new "
                        "CLOCK_REPORT_PACKAGE_REVISION"
                    )
        shutil.copyfile(source, os.path.join(folder, name))


def sign(settings, signed, signature, *how):
    """Signs the repository's index `signed` with each of the release's
    keys, in `signature`, as `how` (gpg's options) says."""
    users = [option for key in signing_keys(settings) for option in ("--local-user", key)]
    run(settings["GPG"], "--batch", "--yes", *users, *how, "--output", signature, signed)


def apt_repository(settings, top, debs, kept):
    """The apt repository of the .deb packages, the release's own and the
    kept ones, in `top`."""
    pool = os.path.relpath(DEB_POOL, "deb")
    add_packages(settings, os.path.join(top, pool), debs, kept)
    architectures = set()
    for name in os.listdir(os.path.join(top, pool)):
        fields = run(settings["DPKG_DEB"], "--field", os.path.join(top, pool, name), "Architecture")
        architectures.add(fields.strip())
    # A package for every architecture is in each architecture's index.
    architectures = sorted(architectures - {"all"})
    dists = os.path.join(top, "dists", SUITE)
    for arch in architectures:
        folder = os.path.join(dists, COMPONENT, f"binary-{arch}")
        os.makedirs(folder)
        packages = run(
            settings["APT_FTPARCHIVE"], *WEAK_SUMS_OFF, "--arch", arch, "packages", "pool", cwd=top
        )
        with open(os.path.join(folder, "Packages"), "w", encoding="utf-8") as file:
            file.write(packages)
        # gzip without a name or a time in its header, and xz, whose output
        # depends on nothing but its input.
        with open(os.path.join(folder, "Packages.gz"), "wb") as file:
            file.write(gzip.compress(packages.encode(), 9, mtime=0))
        with open(os.path.join(folder, "Packages.xz"), "wb") as file:
            file.write(lzma.compress(packages.encode(), preset=9))
    fields = {
        "Origin": ORIGIN,
        "Label": ORIGIN,
        "Suite": SUITE,
        "Codename": SUITE,
        # Its Date is when it is made, and so signed; Valid-Until that many
        # days later.
        "ValidTime": int(settings["REPOSITORY_VALID_DAYS"]) * 86400,
        "Architectures": " ".join(architectures),
        "Components": COMPONENT,
        "Description": f"clock-report's packages, from {settings['PUBLISHER']}",
    }
    options = [f"-oAPT::FTPArchive::Release::{key}={value}" for key, value in fields.items()]
    options += WEAK_SUMS_OFF
    text = run(settings["APT_FTPARCHIVE"], *options, "release", ".", cwd=dists)
    with open(os.path.join(dists, "Release"), "w", encoding="utf-8") as file:
        file.write(text)
    release = os.path.join(dists, "Release")
    sign(settings, release, os.path.join(dists, "InRelease"), "--clearsign")
    sign(settings, release, release + ".gpg", "--armor", "--detach-sign")


def rpm_repository(settings, top, rpms, kept, source_date):
    """The dnf repository of the .rpm packages, in `top`."""
    add_packages(settings, os.path.join(top, "packages"), rpms, kept)
    # createrepo_c records each package's time: the source date for the
    # release's, the one that the kept index recorded for the others, so
    # that the package indexes are reproducible; repomd.xml, which is
    # signed, carries the time of signing.
    for name in rpms:
        os.utime(os.path.join(top, "packages", name), (source_date, source_date))
    run(
        settings["CREATEREPO"],
        "--no-database",
        "--revision",
        str(int(time.time())),
        "--set-timestamp-to-revision",
        top,
    )
    repomd = os.path.join(top, "repodata", "repomd.xml")
    sign(settings, repomd, repomd + ".asc", "--armor", "--detach-sign")


def publish_keys(settings, top):
    """The keys at the repository's top, in both forms, and their
    fingerprints, one a line: what a user compares before the first
    install."""
    keys = signing_keys(settings)
    for suffix, armoured in ((".gpg", False), (".asc", True)):
        with open(os.path.join(top, KEYRING + suffix), "wb") as file:
            file.write(exported(settings, keys, armoured))
    with open(os.path.join(top, KEYRING + ".fingerprint"), "w", encoding="ascii") as file:
        file.writelines(f"{fingerprint}\n" for fingerprint in fingerprints(settings, keys))


def package_tree(folder, files, source_date):
    """Writes `files` (path to bytes) under `folder`, with the modes and
    the times that the package must hold whatever the umask and the clock."""
    for path, data in files.items():
        target = os.path.join(folder, path.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as file:
            file.write(data)
    for below, folders, names in os.walk(folder):
        os.chmod(below, 0o755)
        os.utime(below, (source_date, source_date))
        for name in names:
            os.chmod(os.path.join(below, name), 0o644)
            os.utime(os.path.join(below, name), (source_date, source_date))


def keyring_deb(settings, scratch, source_date):
    """The .deb that adds the apt repository: the keyring, the source that
    names it, and the pin. Its version is the release's, so that a key
    change reaches apt as an upgrade."""
    url = settings["REPOSITORY_URL"]
    keys = signing_keys(settings)
    doc = f"/usr/share/doc/{KEYRING}"
    changelog = "changelog.gz" if "-" not in settings["DEB_VERSION"] else "changelog.Debian.gz"
    with open(os.path.join(settings["BUILD_DIR"], "copyright"), "rb") as file:
        copyright_file = file.read()
    with open(os.path.join(settings["BUILD_DIR"], "changelog.gz"), "rb") as file:
        changelog_file = file.read()
    files = {
        KEYRING_PATH: exported(settings, keys),
        "/etc/apt/sources.list.d/clock-report.sources": (
            f"Types: deb\nURIs: {url}deb\nSuites: {SUITE}\nComponents: {COMPONENT}\n"
            f"Signed-By: {KEYRING_PATH}\n"
        ).encode(),
        # The repository may supply the project's own packages, and nothing
        # else: whatever else it offered would stay at priority 1, below
        # every version that the system has or its own sources offer.
        "/etc/apt/preferences.d/clock-report.pref": (
            f"Package: *\nPin: release o={ORIGIN}\nPin-Priority: 1\n\n"
            f"Package: {' '.join(APT_PACKAGES)}\nPin: release o={ORIGIN}\nPin-Priority: 500\n"
        ).encode(),
        f"{doc}/copyright": copyright_file,
        f"{doc}/{changelog}": changelog_file,
    }
    tree = os.path.join(scratch, "keyring-deb")
    package_tree(tree, files, source_date)
    size = sum(len(data) + 1023 for data in files.values()) // 1024
    control = (
        f"Package: {KEYRING}\nVersion: {settings['DEB_VERSION']}\nArchitecture: all\n"
        f"Maintainer: {settings['MAINTAINER']}\nInstalled-Size: {size}\nSection: misc\n"
        f"Priority: optional\nMulti-Arch: foreign\nHomepage: {settings['HOMEPAGE']}\n"
        "Description: clock-report's apt repository and the keys that sign it\n"
        " Adds clock-report's signed apt repository to apt: its source, the keys that\n"
        " verify it, and a pin that lets it supply clock-report and this package\n"
        " alone. A change of the keys reaches apt as an upgrade of this package.\n"
    )
    conffiles = "".join(f"{path}\n" for path in sorted(files) if path.startswith("/etc/"))
    package_tree(
        os.path.join(tree, "DEBIAN"),
        {"control": control.encode(), "conffiles": conffiles.encode()},
        source_date,
    )
    deb = os.path.join(scratch, f"{KEYRING}_{settings['DEB_VERSION']}_all.deb")
    run(
        settings["DPKG_DEB"],
        "--root-owner-group",
        "-Zxz",
        "--build",
        tree,
        deb,
        env={**os.environ, "SOURCE_DATE_EPOCH": str(source_date)},
    )
    return deb


def release_rpm(settings, scratch, source_date):
    """The .rpm that adds the dnf repository: the .repo file, and each key
    in a file of its own, which the .repo names. Its version is the
    release's, so that a key change reaches dnf as an upgrade; it is
    signed with the key that signs the .rpm packages."""
    url = settings["REPOSITORY_URL"]
    keys = fingerprints(settings, signing_keys(settings))
    key_paths = [RPM_KEY_PATH.format(key) for key in keys]
    files = {
        "/etc/yum.repos.d/clock-report.repo": (
            f"[clock-report]\nname=clock-report\nbaseurl={url}rpm\nenabled=1\n"
            f"gpgcheck=1\nrepo_gpgcheck=1\n"
            f"gpgkey={' '.join('file://' + path for path in key_paths)}\n"
            f"includepkgs={' '.join(DNF_PACKAGES)}\n"
        ).encode(),
        **{path: exported(settings, [key], armoured=True) for path, key in zip(key_paths, keys)},
    }
    top = os.path.join(scratch, "release-rpm")
    files_tree = os.path.join(top, "files")
    package_tree(files_tree, files, source_date)
    listed = "\n".join(
        f"%config(noreplace) {path}" if path.startswith("/etc/yum.repos.d/") else path
        for path in files
    )
    recipe = os.path.join(top, f"{RELEASE_PACKAGE}.rpmbuild")
    with open(recipe, "w", encoding="utf-8") as file:
        file.write(
            f"Name: {RELEASE_PACKAGE}\nVersion: {settings['VERSION']}\n"
            f"Release: {settings['PACKAGE_REVISION']}\n"
            "Summary: clock-report's dnf repository and the keys that sign it\n"
            f"License: MIT\nURL: {settings['HOMEPAGE']}\nPackager: {settings['MAINTAINER']}\n"
            "BuildArch: noarch\n\n%description\n"
            "Adds clock-report's signed dnf repository: its .repo file, which lets it\n"
            "supply clock-report and this package alone, and the keys that verify it.\n"
            "A change of the keys reaches dnf as an upgrade of this package.\n\n"
            f"%install\ncp -a {files_tree}/. %{{buildroot}}/\n\n%files\n{listed}\n"
        )
    run(
        settings["RPMBUILD"],
        "--quiet",
        "-bb",
        "--define",
        f"_topdir {top}",
        "--define",
        "_buildhost reproducible",
        "--define",
        "use_source_date_epoch_as_buildtime 1",
        "--define",
        "clamp_mtime_to_source_date_epoch 1",
        "--define",
        "_build_id_links none",
        recipe,
        env={**os.environ, "SOURCE_DATE_EPOCH": str(source_date), "TZ": "UTC"},
    )
    name = f"{RELEASE_PACKAGE}-{settings['VERSION']}-{settings['PACKAGE_REVISION']}.noarch.rpm"
    rpm = os.path.join(scratch, name)
    shutil.move(os.path.join(top, "RPMS", "noarch", name), rpm)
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
    return rpm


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


def main(settings_path, release, source_date=None):
    with open(settings_path, encoding="utf-8") as file:
        settings = json.load(file)
    names = sorted(os.listdir(release))
    debs = {name: os.path.join(release, name) for name in names if name.endswith(".deb")}
    rpms = {name: os.path.join(release, name) for name in names if name.endswith(".rpm")}
    if (debs or rpms) and source_date is None:
        fail("the release's packages need the source date")
    if not (debs or rpms or settings["REPOSITORY"]):
        fail("there is nothing to sign: CLOCK_REPORT_REPOSITORY names no kept repository")
    top = os.path.join(release, "repository")
    with tempfile.TemporaryDirectory() as scratch:
        kept_debs, kept_rpms = {}, {}
        if settings["REPOSITORY"]:
            kept = Kept(settings, settings["REPOSITORY"], scratch)
            kept_debs, kept_rpms = kept.debs, kept.rpms
        # A release adds the packages that add the repositories, with its keys.
        if source_date is not None:
            source_date = int(source_date)
            keyring = keyring_deb(settings, scratch, source_date)
            debs[os.path.basename(keyring)] = keyring
            if rpms:
                package = release_rpm(settings, scratch, source_date)
                rpms[os.path.basename(package)] = package
        # Nothing of the new repository exists until the kept one is verified.
        os.makedirs(top)
        publish_keys(settings, top)
        apt_repository(settings, os.path.join(top, "deb"), debs, kept_debs)
        if rpms or kept_rpms:
            rpm_repository(settings, os.path.join(top, "rpm"), rpms, kept_rpms, source_date)
        # At the top, the newest of each: what a user fetches first.
        for packages, pattern, name, stable in (
            ({**kept_debs, **debs}, DEB_NAME, KEYRING, f"{KEYRING}.deb"),
            ({**kept_rpms, **rpms}, RPM_NAME, RELEASE_PACKAGE, f"{RELEASE_PACKAGE}.rpm"),
        ):
            fields = {
                package: pattern.fullmatch(package).groups()
                for package in packages
                if pattern.fullmatch(package).group(1) == name
            }
            if fields:
                chosen = newest(fields, lambda package: "-".join(fields[package][1:-1]))
                shutil.copyfile(packages[chosen], os.path.join(top, stable))
    # The files' own times are the time they are made, though the times in
    # the package indexes are the source date: a web server that serves a
    # rebuild of the same commit must tell apt that its indexes changed,
    # which it tells by their times (If-Modified-Since).
    for folder, _, names in os.walk(top):
        for name in names:
            os.utime(os.path.join(folder, name))


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    main(*sys.argv[1:])
