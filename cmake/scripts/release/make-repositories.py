# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""make-repositories.py SETTINGS RELEASE_DIR SOURCE_DATE

Run when a release signed with an OpenPGP key is made, once its packages
are whole and signed. Makes RELEASE_DIR/repository/, the signed apt and dnf
repositories from which users install the release and take its updates:

  deb/         the apt repository: pool/main/c/clock-report/ holds the
               .deb packages, dists/stable/ their indexes (apt-ftparchive),
               with Release signed as Release.gpg and InRelease
  rpm/         the dnf repository: packages/ holds the signed .rpm
               packages, repodata/ their indexes (createrepo_c), with
               repomd.xml signed as repomd.xml.asc
  clock-report-archive-keyring.gpg
               the public key, as apt's Signed-By reads it
  clock-report-archive-keyring.asc
               the same key, armoured, as dnf, zypper and rpm import it
  clock-report-archive-keyring.fingerprint
               its fingerprint, the one line that users compare with
  clock-report.sources, clock-report.repo
               the files that add the repositories to apt and to dnf

Where the release's settings name an earlier repository (REPOSITORY), its
packages are kept: the new repository holds them and the release's, so that
a user can still install the older versions. A package of the same name
must then be the same file: a changed package needs a new version or
revision. Every time in the indexes is the source date, so that two
releases of one commit give the same repository, the signatures aside."""

import gzip
import json
import lzma
import os
import re
import shutil
import subprocess
import sys
import time

SUITE = "stable"
COMPONENT = "main"
KEYRING = "clock-report-archive-keyring"
# apt checks SHA-256 and nothing weaker: the indexes list no MD5 or SHA-1.
WEAK_SUMS_OFF = ["-oAPT::FTPArchive::MD5=false", "-oAPT::FTPArchive::SHA1=false"]


def fail(message):
    sys.exit(f"make-repositories.py: {message}")


def run(*args, **kwargs):
    """The output of a tool that must succeed; its own words where it fails."""
    result = subprocess.run(args, capture_output=True, timeout=600, text=True, **kwargs)
    if result.returncode != 0:
        fail(f"{os.path.basename(args[0])} failed: {result.stderr.strip()}")
    return result.stdout


def add_packages(folder, names, release, kept, suffix):
    """Copies into `folder` the packages of the earlier repository's folder
    `kept` (if any) and the release's `names`; a name in both must be the
    same file."""
    os.makedirs(folder)
    if kept and os.path.isdir(kept):
        for name in sorted(os.listdir(kept)):
            if name.endswith(suffix):
                shutil.copy(os.path.join(kept, name), os.path.join(folder, name))
    for name in names:
        target = os.path.join(folder, name)
        source = os.path.join(release, name)
        if os.path.exists(target):
            with open(target, "rb") as old, open(source, "rb") as new:
                if old.read() != new.read():
                    fail(
                        f"the repository {kept} already has a {name} that is not this "
                        "release's: give the rebuild a new CLOCK_REPORT_PACKAGE_REVISION"
                    )
        shutil.copy(source, target)


def touch(folder, source_date):
    for top, _, files in os.walk(folder):
        for name in files:
            os.utime(os.path.join(top, name), (source_date, source_date))


def sign(settings, signed, signature, *how):
    """Signs the repository's index `signed` with the release's key, in
    `signature`, as `how` (gpg's options) says."""
    run(
        settings["GPG"],
        "--batch",
        "--yes",
        "--local-user",
        settings["SIGNING_KEY"],
        *how,
        "--output",
        signature,
        signed,
    )


def apt_repository(settings, top, debs, source_date):
    """The apt repository of the .deb packages, in `top`."""
    pool = os.path.join("pool", COMPONENT, "c", "clock-report")
    kept = settings["REPOSITORY"] and os.path.join(settings["REPOSITORY"], "deb", pool)
    add_packages(os.path.join(top, pool), debs, settings["RELEASE"], kept, ".deb")
    architectures = sorted(
        {
            re.fullmatch(r"[^_]+_[^_]+_([^.]+)\.deb", name).group(1)
            for name in os.listdir(os.path.join(top, pool))
        }
    )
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
    date = time.strftime("%a, %d %b %Y %H:%M:%S UTC", time.gmtime(source_date))
    fields = {
        "Origin": "clock-report",
        "Label": "clock-report",
        "Suite": SUITE,
        "Codename": SUITE,
        "Date": date,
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


def rpm_repository(settings, top, rpms, source_date):
    """The dnf repository of the .rpm packages, in `top`."""
    kept = settings["REPOSITORY"] and os.path.join(settings["REPOSITORY"], "rpm", "packages")
    add_packages(os.path.join(top, "packages"), rpms, settings["RELEASE"], kept, ".rpm")
    # createrepo_c records each package's time: the source date's.
    touch(os.path.join(top, "packages"), source_date)
    run(
        settings["CREATEREPO"],
        "--quiet",
        "--no-database",
        "--revision",
        str(source_date),
        "--set-timestamp-to-revision",
        top,
    )
    repomd = os.path.join(top, "repodata", "repomd.xml")
    sign(settings, repomd, repomd + ".asc", "--armor", "--detach-sign")


def client_files(settings, top):
    """The key in both forms, its fingerprint, and the files that add the
    repositories to apt and to dnf."""
    key = settings["SIGNING_KEY"]
    gpg = [settings["GPG"], "--batch", "--export-options", "export-minimal"]
    run(*gpg, "--output", os.path.join(top, KEYRING + ".gpg"), "--export", key)
    run(*gpg, "--armor", "--output", os.path.join(top, KEYRING + ".asc"), "--export", key)
    colons = run(settings["GPG"], "--batch", "--with-colons", "--list-keys", key)
    (fingerprint,) = re.findall(r"^pub:(?:[^\n]*\n)+?fpr:(?:[^:]*:){8}([0-9A-F]+):", colons, re.M)
    url = settings["REPOSITORY_URL"]
    files = {
        KEYRING + ".fingerprint": f"{fingerprint}\n",
        "clock-report.sources": (
            f"Types: deb\nURIs: {url}deb\nSuites: {SUITE}\nComponents: {COMPONENT}\n"
            f"Signed-By: /etc/apt/keyrings/{KEYRING}.gpg\n"
        ),
        "clock-report.repo": (
            f"[clock-report]\nname=clock-report\nbaseurl={url}rpm\nenabled=1\n"
            f"gpgcheck=1\nrepo_gpgcheck=1\ngpgkey={url}{KEYRING}.asc\n"
        ),
    }
    for name, text in files.items():
        with open(os.path.join(top, name), "w", encoding="utf-8") as file:
            file.write(text)


def main(settings_path, release, source_date):
    with open(settings_path, encoding="utf-8") as file:
        settings = json.load(file)
    settings["RELEASE"] = release
    source_date = int(source_date)
    names = sorted(os.listdir(release))
    debs = [name for name in names if name.endswith(".deb")]
    rpms = [name for name in names if name.endswith(".rpm")]
    top = os.path.join(release, "repository")
    os.makedirs(top)
    client_files(settings, top)
    apt_repository(settings, os.path.join(top, "deb"), debs, source_date)
    if rpms:
        rpm_repository(settings, os.path.join(top, "rpm"), rpms, source_date)
    # The files' own times are the time they are made, though the times in
    # them are the source date: a web server that serves a rebuild of the
    # same commit must tell apt that its indexes changed, which it tells by
    # their times (If-Modified-Since).
    for folder, _, names in os.walk(top):
        for name in names:
            os.utime(os.path.join(folder, name))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
