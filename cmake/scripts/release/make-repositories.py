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
               its own of each, of its version (setup_packages.py), so
               that a change of keys reaches users as an upgrade
  clock-report-archive-keyring.gpg, clock-report-archive-keyring.asc
               the release's public keys, binary and armoured
  clock-report-archive-keyring.fingerprint
               their fingerprints, one a line, that users compare with
  clock-report.layout
               where the release's settings name verifiers (VERIFIERS),
               the in-toto layout, signed with the first key, that a
               user's apt counts their verdicts by (verdicts.py): it takes
               a .deb that VERIFIERS_NEEDED of them vouch for
  SHA256SUMS, SHA256SUMS.asc
               every other file of the repository with its SHA-256, in
               sha256sum's format, signed by every key: what covers the
               files at the top, which no index lists

Every key of the release (SIGNING_KEY, a list while the keys change) signs
the indexes; the first signs the .rpm packages.

A verifier makes the repository again (verify-release.py), with settings of
its own whose REINDEX gives the published repository's signing times (the
Release's Date and Valid-Until, and its Description; repomd.xml's revision)
and its layout: then nothing is signed, and the release's own packages,
rebuilt, take the place of the published ones, which the verifier compares.

Where the release's settings name an earlier repository (REPOSITORY), its
packages are kept: the new repository holds them and the release's, so that
a user can still install the older versions. That folder may have come back
from the web server: verify.py checks all of it against what the release's
key signed before anything of it is used, and each .rpm against what it may
reach. A package of the same name as one of the release's must be the same
file: a changed package needs a new version or revision. Every package
index is reproducible: two releases of one commit give the same ones. The
signed indexes on top of them (Release, repomd.xml) carry the time they are
signed, and Release a Valid-Until (REPOSITORY_VALID_DAYS later), so that an
old index cannot be served again for ever."""

import gzip
import json
import lzma
import os
import shutil
import sys
import tempfile
import time

import verdicts

from repository import (
    COMPONENT,
    DEB_NAME,
    DEB_POOL,
    KEYRING,
    MANIFEST,
    ORIGIN,
    RELEASE_PACKAGE,
    RPM_NAME,
    SUITE,
    WEAK_SUMS_OFF,
    exported,
    fail,
    fingerprints,
    makes_rpms,
    newest,
    run,
    sha256,
    sign_rpm,
    signing_keys,
)
from verify import Kept, check_reach


def add_packages(settings, folder, own, kept):
    """Copies into `folder` the verified packages `kept` and the release's
    own, each a name and its path; a name in both must be the same file.
    A kept package keeps its time."""
    os.makedirs(folder)
    for name, path in kept.items():
        shutil.copy2(path, os.path.join(folder, name))
    for name, source in own.items():
        if name in kept and not settings.get("REINDEX"):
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
    keys, in `signature`, as `how` (gpg's options) says. Where it is made
    again, the published signature is taken as it is: the verifier checks
    that it signs what was made."""
    if settings.get("REINDEX"):
        published = os.path.join(
            settings["REPOSITORY"], os.path.relpath(signature, settings["REINDEX"]["top"])
        )
        if os.path.isfile(published):
            shutil.copyfile(published, signature)
        return
    users = [option for key in signing_keys(settings) for option in ("--local-user", key)]
    run(settings["GPG"], "--batch", "--yes", *users, *how, "--output", signature, signed)


# The fields of a Release that a verifier's REINDEX gives as published.
REINDEXED_FIELDS = ("Date", "Valid-Until", "Description")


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
        "Architectures": " ".join(architectures),
        "Components": COMPONENT,
    }
    if settings.get("REINDEX"):
        # (apt-ftparchive writes a Valid-Until only where it has a ValidTime,
        # and then the one that it is given.)
        fields["ValidTime"] = 1
        fields.update({key: settings["REINDEX"][key] for key in REINDEXED_FIELDS})
    else:
        # Its Date is when it is made, and so signed; Valid-Until that many
        # days later.
        fields["ValidTime"] = int(settings["REPOSITORY_VALID_DAYS"]) * 86400
        fields["Description"] = f"clock-report's packages, from {settings['PUBLISHER']}"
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
        str(settings["REINDEX"]["revision"] if settings.get("REINDEX") else int(time.time())),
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


def publish_layout(settings, top, since):
    """The layout that trusts the release's verifiers, where its settings
    name them, signed with the first key."""
    if settings.get("REINDEX"):
        if settings["REINDEX"]["layout"]:
            shutil.copyfile(settings["REINDEX"]["layout"], os.path.join(top, verdicts.LAYOUT))
        return
    verifiers = [key for key in settings.get("VERIFIERS", "").split(";") if key]
    if not verifiers:
        return
    gnupghome = os.environ.get("GNUPGHOME") or os.path.expanduser("~/.gnupg")
    verdicts.layout(
        gnupghome,
        signing_keys(settings)[0],
        os.path.join(top, verdicts.LAYOUT),
        since,
        int(settings["VERIFIERS_NEEDED"]),
        verifiers,
    )


def publish_manifest(settings, top):
    """SHA256SUMS: every file of the repository with its sum, signed."""
    listed = sorted(
        os.path.relpath(os.path.join(folder, name), top)
        for folder, _, names in os.walk(top)
        for name in names
    )
    manifest = os.path.join(top, MANIFEST)
    with open(manifest, "w", encoding="utf-8") as file:
        file.writelines(f"{sha256(os.path.join(top, name))}  {name}\n" for name in listed)
    sign(settings, manifest, manifest + ".asc", "--armor", "--detach-sign")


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
            kept = Kept(settings, settings["REPOSITORY"], scratch, resigning=source_date is None)
            kept_debs, kept_rpms = kept.debs, kept.rpms
            # Signed with the release's key, the older revisions stay
            # installable where the retired key is trusted no more, and no
            # later release needs to name it.
            for name in sorted(kept.signed_before if not settings.get("REINDEX") else ()):
                held = os.stat(kept_rpms[name])
                sign_rpm(settings, kept_rpms[name])
                os.utime(kept_rpms[name], (held.st_mtime, held.st_mtime))
        # The release's packages include those that add the repositories,
        # with its keys (setup_packages.py), which SHA256SUMS lists too.
        if source_date is not None:
            source_date = int(source_date)
            if makes_rpms(settings) and not rpms:
                # Published, its repository would remove the dnf one.
                fail(
                    "the release made no .rpm package, and so no dnf repository: nothing is "
                    "published (see the packages target's output)"
                )
            for name, path in {**debs, **rpms}.items():
                check_reach(settings, path, lambda what, name=name: fail(f"{name}: {what}"))
        # Nothing of the new repository exists until the kept one is verified.
        os.makedirs(top)
        if settings.get("REINDEX"):
            settings["REINDEX"]["top"] = top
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
        publish_layout(settings, top, int(time.time()) if source_date is None else source_date)
        publish_manifest(settings, top)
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
