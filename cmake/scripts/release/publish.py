# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""publish.py SETTINGS FOLDER

Run by the publish target, with the build's packages/ folder, and by the
publish-resigned target, with its resigned/ folder. Puts what the release,
or the re-signing, made into PUBLISH_DIR, the publisher's folder that the
web server serves at the home page (or that is copied to it whole):

  releases/<version>[-<revision>]/
               every file of a release: its packages, the C library's
               source beside a program that holds it, the source archive,
               the SBOMs, the provenance, SHA256SUMS and the signatures. A
               release is published once, and never changed after.
  repository/  the signed apt and dnf repositories, in place of those
               published before, which the release kept (REPOSITORY).

What it publishes is checked first: a release's folder holds exactly the
files that its SHA256SUMS lists, with those sums, SHA256SUMS and its
signature, the source archive's signature, and repository/; the
repository it replaces is the one that the release kept, and the new one
holds each of its packages unchanged. Any fault publishes nothing. Each part
appears whole: it is copied beside its place, then renamed into it."""

import hashlib
import json
import os
import shutil
import stat
import sys

REPOSITORY = "repository"
SUMS = "SHA256SUMS"
# The folders of a repository that hold its packages.
POOLS = (os.path.join("deb", "pool"), os.path.join("rpm", "packages"))


class Refused(Exception):
    pass


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def is_folder(path):
    return stat.S_ISDIR(os.lstat(path).st_mode) if os.path.lexists(path) else False


def release_files(settings, folder):
    """The release's files in `folder`, but repository/, checked against its
    SHA256SUMS: each listed with its sum, a regular file, and nothing else
    but the sums and the signatures beside them."""
    if not settings["SIGNING_KEY"]:
        raise Refused(f"{folder} is an unsigned release: make it with CLOCK_REPORT_SIGNING_KEY")
    sums_path = os.path.join(folder, SUMS)
    if not os.path.isfile(sums_path):
        raise Refused(f"{folder} has no {SUMS}: it is no release that the packages target made")
    with open(sums_path, encoding="utf-8") as file:
        listed = dict(reversed(line.split("  ", 1)) for line in file.read().splitlines())
    signatures = {f"{SUMS}.asc", f"clock-report-{settings['VERSION']}.tar.gz.asc"}
    expected = set(listed) | {SUMS} | signatures
    present = set(os.listdir(folder)) - {REPOSITORY}
    for name in sorted(expected - present):
        raise Refused(f"{folder}/{name} is missing")
    for name in sorted(present - expected):
        raise Refused(f"{folder}/{name} is not the release's: {SUMS} does not list it")
    for name in sorted(expected):
        path = os.path.join(folder, name)
        if not stat.S_ISREG(os.lstat(path).st_mode):
            raise Refused(f"{path} is not a regular file")
        if name in listed and sha256(path) != listed[name]:
            raise Refused(f"{path} is not the file that {SUMS} lists: its SHA-256 differs")
    if not is_folder(os.path.join(folder, REPOSITORY)):
        raise Refused(f"{folder} has no {REPOSITORY}/ folder")
    return sorted(expected)


def packages_of(repository):
    """Each package of a repository folder, by its path there."""
    found = {}
    for pool in POOLS:
        for top, _, names in os.walk(os.path.join(repository, pool)):
            for name in names:
                path = os.path.join(top, name)
                found[os.path.relpath(path, repository)] = path
    return found


def check_replaced(settings, published, new):
    """The published repository is the one that the release kept, and the
    new one holds every package of it, unchanged."""
    kept = settings["REPOSITORY"]
    if not os.path.lexists(published):
        if kept:
            raise Refused(
                f"the release kept {kept}, yet {published} is not there: it keeps the published "
                "repository itself"
            )
        return
    if not is_folder(published):
        raise Refused(f"{published} is not a folder")
    if not kept or os.path.realpath(kept) != os.path.realpath(published):
        raise Refused(
            f"the release kept {kept or 'no repository'}, not {published}, which publishing "
            f"would replace: release again with -DCLOCK_REPORT_REPOSITORY={published}"
        )
    ours = packages_of(new)
    for name, path in sorted(packages_of(published).items()):
        if name not in ours or sha256(path) != sha256(ours[name]):
            raise Refused(
                f"{published}/{name} is not in the new repository as it is there: the "
                "published repository changed after the release kept it; release again"
            )


def put_in_place(fill, destination, replace=False):
    """Makes a folder beside `destination` with `fill`, then renames it into
    place; where `replace`, in place of the one that is there, which comes
    back where that fails."""
    parent = os.path.dirname(destination)
    staged = os.path.join(parent, f".{os.path.basename(destination)}.new")
    old = os.path.join(parent, f".{os.path.basename(destination)}.old")
    for leftover in (staged, old):
        shutil.rmtree(leftover, ignore_errors=True)
    moved = False
    try:
        fill(staged)
        if replace and os.path.lexists(destination):
            os.rename(destination, old)
            moved = True
        os.rename(staged, destination)
    except BaseException:
        if moved:
            os.rename(old, destination)
        raise
    finally:
        shutil.rmtree(staged, ignore_errors=True)
    shutil.rmtree(old, ignore_errors=True)


def copy_files(folder, names):
    """What fills a folder with the files `names` of `folder`."""

    def fill(staged):
        os.mkdir(staged)
        for name in names:
            shutil.copy2(os.path.join(folder, name), staged)

    return fill


def main(settings_path, folder):
    with open(settings_path, encoding="utf-8") as file:
        settings = json.load(file)
    top = settings["PUBLISH_DIR"]
    if not top or not os.path.isabs(top) or not is_folder(top):
        raise Refused(
            f"CLOCK_REPORT_PUBLISH_DIR is not a folder: {top!r}: name the folder that the web "
            "server serves"
        )
    if not is_folder(folder):
        raise Refused(f"{folder} is not there: make it first")
    release = None
    if os.path.basename(folder.rstrip(os.sep)) != "resigned":
        names = release_files(settings, folder)
        release = os.path.join(top, "releases", settings["DEB_VERSION"])
        if os.path.lexists(release):
            # Where a publishing stopped before the repository, it is this
            # release's, file for file.
            if (
                not is_folder(release)
                or sorted(os.listdir(release)) != names
                or any(
                    sha256(os.path.join(release, name)) != sha256(os.path.join(folder, name))
                    for name in names
                )
            ):
                raise Refused(f"{release} is there already, and not as this release: a "
                              "release is published once")  # fmt: skip
            print(f"-- {release} is this release, published before")
            release = None
    new = os.path.join(folder, REPOSITORY)
    if not is_folder(new):
        raise Refused(f"{folder} has no {REPOSITORY}/ folder")
    published = os.path.join(top, REPOSITORY)
    check_replaced(settings, published, new)
    if release:
        os.makedirs(os.path.dirname(release), exist_ok=True)
        put_in_place(copy_files(folder, names), release)
        print(f"-- Published {release}")
    put_in_place(lambda staged: shutil.copytree(new, staged), published, replace=True)
    print(f"-- Published {published}")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    try:
        main(*sys.argv[1:])
    except Refused as refusal:
        sys.exit(f"publish.py: {refusal}; nothing is published")
