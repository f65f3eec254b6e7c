# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""publish.py SETTINGS FOLDER

Run by the publish target, with the build's packages/ folder, and by the
publish-resigned target, with its resigned/ folder, in a build configured
for a release. Puts what the release, or the re-signing, made into
PUBLISH_DIR, the publisher's folder that the web server serves at the home
page (or that is copied to it whole):

  releases/<version>[-<revision>]/
               every file of a release: its packages, the C library's
               source beside a program that holds it, the source archive,
               the SBOMs, the provenance, SHA256SUMS and the signatures. A
               release is published once, and never changed after.
  repository/  the signed apt and dnf repositories, in place of those
               published before, which the release kept (REPOSITORY).

What it publishes is checked first. A release's folder holds exactly the
files that its SHA256SUMS lists, with those sums, all of this build's
version and revision, SHA256SUMS and the source archive with their
signatures by the release's key, and repository/. The new repository is
verified as a release verifies the folder it keeps (regular files only, its
indexes signed by the release's key, each package as they list it), holds
the release's own packages as SHA256SUMS lists them, replaces the
repository that the release kept, holds each of its packages unchanged
(an .rpm of a retired key's signed anew with the release's), and is signed
no earlier than it.

Any fault publishes nothing. Each part is copied beside its place, then
renamed into it: the release's folder first, then the repository, in two
renames, between which repository/ is briefly not there. A publishing
stopped between them is ended by the next: the release's folder is then
found published, file for file, and the old repository, where it was set
aside, is put back before anything else."""

import email.utils
import functools
import hashlib
import json
import os
import re
import shutil
import stat
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

import repository
from repository import RELEASE_INDEX, sha256
from verdicts import LAYOUT
from verify import Kept, header_digest

REPOSITORY = "repository"
SUMS = "SHA256SUMS"


class Refused(Exception):
    pass


class Verified(Kept):
    """A repository folder, verified as a release verifies the one it keeps;
    `debs` and `rpms` are private copies of its packages."""

    def refuse(self, relative, what):
        shown = relative if relative.isprintable() else ascii(relative)
        raise Refused(f"{os.path.join(self.top, shown)}: {what}")


def is_folder(path):
    return stat.S_ISDIR(os.lstat(path).st_mode) if os.path.lexists(path) else False


def listed_sums(folder):
    """SHA256SUMS: each file's name and its sum."""
    path = os.path.join(folder, SUMS)
    if not os.path.isfile(path) or os.path.islink(path):
        raise Refused(f"{folder} has no {SUMS}: it is no release that the packages target made")
    listed = {}
    with open(path, encoding="utf-8", errors="replace") as file:
        for line in file.read().splitlines():
            found = re.fullmatch(r"([0-9a-f]{64})  ([A-Za-z0-9][A-Za-z0-9._+~-]*)", line)
            if not found:
                raise Refused(f"{path} has a line that is not a sum and a name: {ascii(line)}")
            listed[found[2]] = found[1]
    return listed


def release_files(settings, folder):
    """The release's files in `folder`, but repository/, checked against its
    SHA256SUMS (each listed with its sum, a regular file, of this build's
    version, and nothing else but the sums and the signatures beside
    them), with the sums."""
    listed = listed_sums(folder)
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
    # The folder that the release goes into is named by this build's
    # settings: its packages must be of them.
    for name in sorted(listed):
        deb = repository.DEB_NAME.fullmatch(name)
        rpm = repository.RPM_NAME.fullmatch(name)
        if deb:
            version, wanted = deb[2], settings["DEB_VERSION"]
        elif rpm:
            version, wanted = (
                f"{rpm[2]}-{rpm[3]}",
                f"{settings['VERSION']}-{settings['PACKAGE_REVISION']}",
            )
        if (deb or rpm) and version != wanted:
            raise Refused(
                f"{folder}/{name} is of the version {version}, where this build makes "
                f"{wanted}: publish the release from the build that made it"
            )
    return sorted(expected), listed


def check_signed(verified, folder, names):
    """SHA256SUMS and the source archive, each signed by the release's key
    beside it."""
    for name in names:
        path = os.path.join(folder, name)
        verified.verify_signature(f"{path}.asc", f"{path}.asc", path)


def check_own_packages(verified, listed):
    """The repository holds the release's own packages, as SHA256SUMS lists
    them."""
    held = {**verified.debs, **verified.rpms}
    for name, digest in sorted(listed.items()):
        if name.endswith((".deb", ".rpm")) and (name not in held or sha256(held[name]) != digest):
            raise Refused(
                f"{verified.top} does not hold {name} as {SUMS} lists it: it is another "
                "release's repository"
            )


def check_whole(settings, verified):
    """Every file of the repository is one that a release makes, with what
    the release's key vouches for: an index with the sum that a signed
    index gives it, a package as verified, the newest of each package that
    adds the repositories at the top, the release's keys, and the signed
    manifest of them all, with the layout that only it lists."""
    copies = os.path.join(verified.scratch, "copies")
    vouched = {}
    for relative in ("InRelease", "Release", "Release.gpg"):
        relative = os.path.join(repository.DISTS, relative)
        vouched[relative] = sha256(os.path.join(copies, relative))
    with open(os.path.join(copies, repository.DISTS, "Release"), encoding="utf-8") as file:
        sums = re.search(r"^SHA256:\n((?: .*\n)+)", file.read(), re.M)
    for line in sums.group(1).splitlines():
        digest, _, name = line.split()
        vouched[os.path.join(repository.DISTS, name)] = digest
    repomd = repository.REPOMD
    if os.path.exists(os.path.join(copies, repomd)):
        for relative in (repomd, repomd + ".asc"):
            vouched[relative] = sha256(os.path.join(copies, relative))
        namespace = repository.RPM_NAMESPACES
        for data in ElementTree.parse(os.path.join(copies, repomd)).findall("repo:data", namespace):
            checksum = data.find("repo:checksum[@type='sha256']", namespace)
            location = data.find("repo:location", namespace)
            if checksum is not None and location is not None:
                vouched[os.path.join("rpm", location.get("href", ""))] = checksum.text
    for pool, packages in ((repository.DEB_POOL, verified.debs),
                           (os.path.join("rpm", "packages"), verified.rpms)):  # fmt: skip
        for name, path in packages.items():
            vouched[os.path.join(pool, name)] = sha256(path)
    for packages, pattern, name in (
        (verified.debs, repository.DEB_NAME, repository.KEYRING),
        (verified.rpms, repository.RPM_NAME, repository.RELEASE_PACKAGE),
    ):
        fields = {
            package: pattern.fullmatch(package).groups()
            for package in packages
            if pattern.fullmatch(package)[1] == name
        }
        if fields:
            chosen = repository.newest(fields, lambda package: "-".join(fields[package][1:-1]))
            vouched[name + os.path.splitext(chosen)[1]] = sha256(packages[chosen])
    keys = repository.signing_keys(settings)
    keyring = repository.KEYRING
    for suffix, armoured in ((".gpg", False), (".asc", True)):
        data = repository.exported(settings, keys, armoured)
        vouched[keyring + suffix] = hashlib.sha256(data).hexdigest()
    lines = "".join(f"{key}\n" for key in repository.fingerprints(settings, keys))
    vouched[keyring + ".fingerprint"] = hashlib.sha256(lines.encode()).hexdigest()
    found = {
        os.path.relpath(os.path.join(folder, name), verified.top)
        for folder, _, names in os.walk(verified.top)
        for name in names
    }
    # The manifest, signed by the release's key, lists every other file
    # with the sum vouched for above, and the layout, which only it lists.
    manifest = verified.copy(repository.MANIFEST)
    signature = verified.copy(repository.MANIFEST + ".asc")
    verified.verify_signature(repository.MANIFEST + ".asc", signature, manifest)
    vouched[repository.MANIFEST] = sha256(manifest)
    vouched[repository.MANIFEST + ".asc"] = sha256(signature)
    with open(manifest, encoding="utf-8", errors="replace") as file:
        listed = {
            name: digest
            for digest, name in re.findall(r"^([0-9a-f]{64})  (.+)$", file.read(), re.M)
        }
    if settings.get("VERIFIERS") and LAYOUT in listed:
        vouched[LAYOUT] = listed[LAYOUT]
    for relative in sorted(found | set(vouched)):
        path = os.path.join(verified.top, relative)
        if relative not in vouched:
            raise Refused(f"{path} is no file of a repository that the release makes")
        if relative not in found:
            raise Refused(f"{path} is missing, which the release's signed indexes list")
        if sha256(path) != vouched[relative]:
            raise Refused(f"{path} is not the file that the release's key vouches for")
    for relative in sorted(found - {repository.MANIFEST, repository.MANIFEST + ".asc"}):
        if listed.get(relative) != vouched[relative]:
            raise Refused(f"{verified.top}/{relative} is not as its {SUMS} lists it")


def signed_at(repository):
    """When the repository's Release index was signed, where it has one."""
    path = os.path.join(repository, RELEASE_INDEX)
    if not os.path.isfile(path) or os.path.islink(path):
        return None
    with open(path, encoding="utf-8", errors="replace") as file:
        found = re.search(r"^Date: (.+)$", file.read(1 << 20), re.M)
    try:
        return email.utils.parsedate_to_datetime(found[1]) if found else None
    except (TypeError, ValueError):
        return None


def check_replaced(settings, published, new):
    """The published repository is the one that the release kept; the new
    one holds every package of it, unchanged but for the signature of an
    .rpm that the release signed anew, and is signed no earlier."""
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
    ours = {os.path.relpath(path, new): path for path in packages_below(new)}
    theirs = set()
    for path in packages_below(published):
        name = os.path.relpath(path, published)
        theirs.add(name)
        if name not in ours or not unchanged(settings, path, ours[name]):
            raise Refused(
                f"{published}/{name} is not in the new repository as it is there: the "
                "published repository changed after the release kept it; release again"
            )
    # The same packages, signed before the published ones: a re-signing
    # published since would be undone. A release that adds packages may
    # have been signed before a re-signing of the one it keeps.
    then, now = signed_at(published), signed_at(new)
    if then and now and now < then and set(ours) == theirs:
        raise Refused(
            f"{new} was signed at {now}, before {published}, signed at {then}, which holds the "
            "same packages: publishing it would undo a later signing"
        )


def unchanged(settings, published, new):
    """Whether the new repository holds a published package unchanged: the
    same file, or an .rpm whose signature alone the release made anew (its
    header, which holds its payload's digest, the same)."""
    if sha256(published) == sha256(new):
        return True
    if not published.endswith(".rpm"):
        return False
    headers = {header_digest(settings, path) for path in (published, new)}
    return len(headers) == 1


def packages_below(repository):
    for pool in (os.path.join("deb", "pool"), os.path.join("rpm", "packages")):
        for top, _, names in os.walk(os.path.join(repository, pool)):
            yield from (os.path.join(top, name) for name in names)


def staged_beside(destination):
    return os.path.join(os.path.dirname(destination), f".{os.path.basename(destination)}.new")


def set_aside(destination):
    return os.path.join(os.path.dirname(destination), f".{os.path.basename(destination)}.old")


def stage(fill, destination):
    """A folder beside `destination`, made by `fill`."""
    staged = staged_beside(destination)
    shutil.rmtree(staged, ignore_errors=True)
    fill(staged)
    return staged


def replace(staged, destination):
    """Renames `staged` into the place of `destination`."""
    old = set_aside(destination)
    shutil.rmtree(old, ignore_errors=True)
    moved = False
    try:
        if os.path.lexists(destination):
            os.rename(destination, old)
            moved = True
        os.rename(staged, destination)
    except BaseException:
        if moved:
            os.rename(old, destination)
        raise
    shutil.rmtree(old, ignore_errors=True)


def copy_files(folder, names):
    """What fills a folder with the files `names` of `folder`."""

    def fill(staged):
        os.mkdir(staged)
        for name in names:
            shutil.copy2(os.path.join(folder, name), staged)

    return fill


def publish(settings, folder, scratch):
    top = settings["PUBLISH_DIR"]
    if settings.get("RELEASE", "").upper() not in ("ON", "TRUE", "YES", "Y", "1"):
        raise Refused(
            "this build is not configured for a release: publish what the release preset makes"
        )
    if not settings["SIGNING_KEY"]:
        raise Refused(f"{folder} is an unsigned release: make it with CLOCK_REPORT_SIGNING_KEY")
    # The folder may be reached through a link of the publisher's; below
    # it, nothing is.
    if top and os.path.isabs(top):
        top = os.path.realpath(top)
    if not top or not os.path.isabs(top) or not is_folder(top):
        raise Refused(
            f"CLOCK_REPORT_PUBLISH_DIR is not a folder: {top!r}: name the folder that the web "
            "server serves"
        )
    published = os.path.join(top, REPOSITORY)
    # A publishing that stopped between its renames set the old repository
    # aside: it is the published one until another replaces it.
    if not os.path.lexists(published) and is_folder(set_aside(published)):
        os.rename(set_aside(published), published)
        print(f"-- Put back {published}, which a publishing had set aside")
    if not is_folder(folder):
        raise Refused(f"{folder} is not there: make it first")
    new = os.path.join(folder, REPOSITORY)
    if not is_folder(new):
        raise Refused(f"{folder} has no {REPOSITORY}/ folder")
    verified = Verified(settings, new, scratch)
    check_whole(settings, verified)
    release = None
    if os.path.basename(folder.rstrip(os.sep)) != "resigned":
        names, listed = release_files(settings, folder)
        check_signed(verified, folder, [SUMS, f"clock-report-{settings['VERSION']}.tar.gz"])
        check_own_packages(verified, listed)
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
    check_replaced(settings, published, new)
    staged = []
    try:
        if release:
            os.makedirs(os.path.dirname(release), exist_ok=True)
            staged.append((stage(copy_files(folder, names), release), release))
        copy = functools.partial(shutil.copytree, new, symlinks=True)
        staged.append((stage(copy, published), published))
        for place, destination in staged:
            replace(place, destination)
            print(f"-- Published {destination}")
    finally:
        for place, _ in staged:
            shutil.rmtree(place, ignore_errors=True)


def main(settings_path, folder):
    with open(settings_path, encoding="utf-8") as file:
        settings = json.load(file)
    with tempfile.TemporaryDirectory() as scratch:
        try:
            publish(settings, folder, scratch)
        except SystemExit as stopped:
            # A tool of the shared check that failed, in its own words.
            raise Refused(str(stopped.code).removeprefix("make-repositories.py: ")) from None


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    try:
        main(*sys.argv[1:])
    except Refused as refusal:
        sys.exit(f"publish.py: {refusal}; nothing is published")
