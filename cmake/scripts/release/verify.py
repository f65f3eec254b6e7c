# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""The checks that stand between a folder that may have come back from the
web server and what the release signs: the kept repository, verified
before anything of it is used, and each package, which may reach no
package but the project's own.

Nothing in the folder is trusted until it is verified against what the
release's key signed: its indexes' signatures, with the key from the
publisher's keyring (never a key from the folder); the sums that chain
from them to each package; and each package's own fields. The folder is
read within bounds: no link is followed in any component of a path, no
pipe is waited on, no file is read past the size its index gives it, and
every fault is one line that names the file."""

import gzip
import hashlib
import lzma
import os
import re
import stat
import subprocess
import tempfile
import zlib
import xml.etree.ElementTree as ElementTree

from repository import (
    COMPONENT,
    DEB_NAME,
    DEB_POOL,
    DISTS,
    PACKAGES,
    REPOMD,
    RPM_NAME,
    RPM_NAMESPACES,
    exported,
    fail,
    fingerprints,
    makes_rpms,
    retired_keys,
    run,
    signing_keys,
)

# No index or signature of this project's comes near this size; a package
# is read no further than its index says.
MOST = 64 << 20
# The fields of a .deb that reach other packages.
DEB_REACH = ("Conflicts", "Breaks", "Replaces", "Provides")
# How many folders deep the kept folder's layout goes, at the most.
DEPTH = 8
# What an .rpm may name in its Provides, beside a package of the project's
# (its architecture's form, and the config() that rpm adds for a %config).
OWN_PROVIDES = re.compile(r"config\(([a-z][a-z0-9-]*)\)|([a-z][a-z0-9-]*)\([a-z0-9_-]+\)")


class Kept:
    """The kept repository folder, verified: `debs` and `rpms` map each of
    its packages' names to a private copy, once its signatures, sums and
    fields have been checked. Any fault stops the release, naming the
    file. Where `resigning`, the folder must hold this build's own version
    and revision (that which it was configured for), so that an older
    folder cannot be handed to it to be signed anew."""

    def __init__(self, settings, top, scratch, resigning=False):
        self.settings = settings
        self.top = top
        self.scratch = scratch
        self.reading = "."
        # The kept .rpm packages that the key that signs the release's own
        # does not sign: those of a key that the release retires, which it
        # signs anew, so that users who trust its keys alone take them.
        self.signed_before = set()
        # Each package's SHA-256, as the signed index gives it and its copy has.
        self.digests = {}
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
        try:
            self.no_links_below()
            self.debs = self.verified_debs()
            self.rpms = self.verified_rpms()
            self.holds_what_was_published(resigning)
        except (
            OSError,
            ValueError,
            LookupError,
            AttributeError,
            TypeError,
            EOFError,
            RecursionError,
            zlib.error,
            lzma.LZMAError,
            subprocess.TimeoutExpired,
        ) as error:
            # A malformed index, named with what could not be read in it.
            self.refuse(self.reading, f"cannot be read ({error.__class__.__name__}: {error})")
        except ElementTree.ParseError as error:
            self.refuse(self.reading, f"is not an index that can be read ({error})")

    def refuse(self, relative, what):
        # A name that holds a line break or another control is shown quoted,
        # so that it cannot write lines of its own into the message.
        shown = relative if relative.isprintable() else ascii(relative)
        fail(f"the kept repository {self.top} cannot be used: {shown}: {what}")

    def no_links_below(self):
        """Only folders and regular files: a link or a device would publish
        whatever it points at. The walk holds each folder open, so that
        none can be swapped for a link while it is read."""
        for folder, folders, files, descriptor in os.fwalk(self.top, follow_symlinks=False):
            # The layout is a few folders deep: a deeper one is no repository.
            if folder.count(os.sep) - self.top.count(os.sep) > DEPTH:
                self.refuse(
                    os.path.relpath(folder, self.top), "is deeper than a repository's folders"
                )
            for name in folders + files:
                mode = os.stat(name, dir_fd=descriptor, follow_symlinks=False).st_mode
                if not (stat.S_ISDIR(mode) or stat.S_ISREG(mode)):
                    what = "a symbolic link" if stat.S_ISLNK(mode) else "not a regular file"
                    self.refuse(os.path.relpath(os.path.join(folder, name), self.top), f"is {what}")

    def open(self, relative, folder=False, top=None):
        """A descriptor of a file (or a folder) of the kept folder (or of the
        folder `top`), opened one component at a time, none of them
        followed where it is a link and none waited on where it is a pipe."""
        shown = relative if top is None else os.path.join(top, relative)
        self.reading = shown
        parts = relative.split(os.sep)
        below = os.open(top or self.top, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for number, part in enumerate(parts, 1):
                flags = os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK
                if number < len(parts) or folder:
                    flags |= os.O_DIRECTORY
                try:
                    inner = os.open(part, flags, dir_fd=below)
                except OSError as error:
                    self.refuse(shown, why_not_opened(below, parts[:number], relative, error))
                os.close(below)
                below = inner
            mode = os.fstat(below).st_mode
            if not (stat.S_ISDIR(mode) if folder else stat.S_ISREG(mode)):
                self.refuse(shown, "is not a folder" if folder else "is not a regular file")
        except BaseException:
            os.close(below)
            raise
        return below

    def listing(self, relative, top=None):
        """The names in a folder of the kept folder (or of the folder `top`);
        none where it is not there."""
        try:
            os.lstat(os.path.join(top or self.top, relative))
        except FileNotFoundError:
            return []
        descriptor = self.open(relative, folder=True, top=top)
        try:
            return sorted(os.listdir(descriptor))
        finally:
            os.close(descriptor)

    def copy(self, relative, size=None, digest=None, top=None):
        """A private copy of a file of the kept folder, which the checks and
        the new repository read: what is checked is what is used. Where the
        signed index gives its size and SHA-256, the file must have them:
        its size is compared before a byte is read, and it is hashed as it
        is copied."""
        descriptor = self.open(relative, top=top)
        shown = self.reading
        with os.fdopen(descriptor, "rb") as source:
            found = os.fstat(source.fileno()).st_size
            limit = MOST if size is None else int(size)
            if found > limit:
                said = "the signed index lists" if size is not None else "an index may be"
                self.refuse(shown, f"is {found} bytes, more than the {limit} that {said}")
            if size is not None and found != limit:
                self.refuse(shown, f"is {found} bytes, where the signed index lists {limit}")
            path = os.path.join(self.scratch, "copies" if top is None else "published", relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            hashed = hashlib.sha256()
            copied = 0
            with open(path, "wb") as target:
                # One byte past the limit shows a file that grew meanwhile.
                for block in iter(lambda: source.read(min(1 << 20, limit + 1 - copied)), b""):
                    hashed.update(block)
                    target.write(block)
                    copied += len(block)
                    if copied > limit:
                        break
        if copied != found or (digest is not None and hashed.hexdigest() != digest):
            self.refuse(shown, "is not the file that the signed index lists (its SHA-256)")
        return path

    def signers_of(self, *signed):
        """gpgv's check of a signature, with the release's keys and the
        retired ones: the fingerprints of the keys whose signatures are
        good (none where any is bad), and what gpgv said."""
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
        if "[GNUPG:] BADSIG " in result.stdout:
            valid = set()
        return valid, " ".join(result.stderr.split())

    def verify_signature(self, relative, *signed):
        """A signature that must be good, and by one of the release's keys
        (another signature beside it may be by a retired key)."""
        valid, said = self.signers_of(*signed)
        if not valid & self.signers:
            self.refuse(relative, f"is not signed by the release's key ({said})")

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
        self.reading = os.path.join(DISTS, "Release")
        with open(release, encoding="utf-8") as file:
            fields = file.read()
        sums = re.search(r"^SHA256:\n((?: .*\n)+)", fields, re.M)
        if not sums:
            self.refuse(os.path.join(DISTS, "Release"), "lists no SHA-256 sums")
        listed = {}
        for line in sums.group(1).splitlines():
            digest, size, name = line.split()
            if re.fullmatch(rf"{COMPONENT}/binary-[a-z0-9]+/Packages", name):
                listed[name] = self.copy(os.path.join(DISTS, name), size, digest)
        entries = {}
        for name, path in listed.items():
            self.reading = os.path.join(DISTS, name)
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
        debs = {}
        for name, relative, entry in self.listed_files(DEB_POOL, DEB_NAME, entries):
            path = self.copy(relative, entry["Size"], entry["SHA256"])
            self.digests[name] = entry["SHA256"]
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
            check_reach(self.settings, path, lambda what, at=relative: self.refuse(at, what))
            debs[name] = path
        return debs

    def verified_rpms(self):
        """The .rpm packages of the kept folder, each listed by the signed
        primary index, with its size and sum, and signed by the release's
        key. A release that makes .rpm packages keeps a dnf repository: a
        kept folder without one would publish none, and a copy of it to
        the web server would remove the one that users have."""
        if not self.listing("rpm"):
            if makes_rpms(self.settings):
                self.refuse(
                    "rpm",
                    "is missing: the release makes a dnf repository, and the "
                    "kept folder holds none (it is not the repository last published)",
                )
            return {}
        if not makes_rpms(self.settings):
            # Kept unchanged by a build that cannot index them, it would drop them.
            self.refuse(
                "rpm",
                "is a dnf repository, and this build makes none (rpmbuild "
                "or createrepo_c not found)",
            )
        repomd_relative = REPOMD
        repomd = self.copy(repomd_relative)
        self.verify_signature(repomd_relative + ".asc", self.copy(repomd_relative + ".asc"), repomd)
        self.reading = repomd_relative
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
        path = self.copy(relative, size.text, checksum.text)
        self.reading = relative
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
        rpm_keys = self.rpm_database(signing_keys(self.settings) + retired_keys(self.settings))
        current = self.rpm_database(signing_keys(self.settings)[:1])
        rpms = {}
        packages = os.path.join("rpm", "packages")
        for name, relative, entry in self.listed_files(packages, RPM_NAME, entries):
            if entry["type"] != "sha256":
                self.refuse(relative, "has no SHA-256 sum in the signed index")
            path = self.copy(relative, entry["size"], entry["sha256"])
            self.digests[name] = entry["sha256"]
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
            signed, said = self.rpm_signature(path, rpm_keys)
            if not signed:
                self.refuse(relative, f"is not signed by the release's key ({said})")
            if not self.rpm_signature(path, current)[0]:
                self.signed_before.add(name)
            check_reach(self.settings, path, lambda what, at=relative: self.refuse(at, what))
            # The time that the index records, which the new one keeps.
            os.utime(path, (entry["time"], entry["time"]))
            rpms[name] = path
        return rpms

    def listed_files(self, folder, pattern, entries):
        """Each file of `folder`, its path and its entry in the signed index
        (`entries`, by name): one not named as the project's packages are,
        or that the index does not list, is refused, and so, once all are
        given, is one that the index lists and the folder lacks."""
        found = self.listing(folder)
        for name in found:
            relative = os.path.join(folder, name)
            self.check_name(relative, pattern, name)
            entry = entries.get(name)
            if entry is None:
                self.refuse(relative, "is not in the signed index")
            yield name, relative, entry
        for name in sorted(set(entries) - set(found)):
            self.refuse(os.path.join(folder, name), "is listed by the signed index, and missing")

    def rpm_signature(self, path, rpm_keys):
        """Whether rpm's check of the package's signature, with the keys of
        `rpm_keys` and nothing else, finds one that they verify; and what
        rpm said."""
        checked = subprocess.run(
            [self.settings["RPM"], "--dbpath", rpm_keys, "--checksig", "--verbose", path],
            capture_output=True,
            text=True,
            timeout=120,
            check=False,
        )
        said = " ".join((checked.stdout + checked.stderr).split())
        signed = (
            checked.returncode == 0
            and re.search(r"Signature, key ID [0-9a-f]+: OK", said)
            and not re.search(r"NOT OK|NOKEY|NOTTRUSTED", said)
        )
        return bool(signed), said

    def rpm_database(self, keys):
        """An RPM database that trusts `keys`, and nothing else."""
        database = tempfile.mkdtemp(dir=self.scratch)
        armoured = os.path.join(database, "keys.asc")
        with open(armoured, "wb") as file:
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

    def holds_what_was_published(self, resigning):
        """A folder older than what this build knows was published is not
        signed anew: it must hold every package of each release in the
        publisher's folder whose sums a key of this release's signed, and,
        to be signed anew, this build's own version and revision."""
        kept = {"deb": self.debs, "rpm": self.rpms}
        publisher = self.settings.get("PUBLISH_DIR") or ""
        releases = self.listing("releases", top=publisher) if publisher else []
        for release in releases:
            # A release whose sums no key of this release's signed (one of a
            # compromised key's, say) tells nothing.
            sums = os.path.join("releases", release, "SHA256SUMS")
            if not os.path.lexists(os.path.join(publisher, sums + ".asc")):
                continue
            copies = [self.copy(sums, top=publisher), self.copy(sums + ".asc", top=publisher)]
            if not self.signers_of(copies[1], copies[0])[0]:
                continue
            with open(copies[0], encoding="utf-8", errors="replace") as file:
                listed = re.findall(r"^([0-9a-f]{64})  (\S+\.(deb|rpm))$", file.read(), re.M)
            for digest, name, kind in listed:
                if kind == "rpm" and not makes_rpms(self.settings):
                    continue
                held = kept[kind].get(name)
                if held is not None and self.digests[name] == digest:
                    continue
                if held is not None and kind == "rpm":
                    # Signed anew after a change of keys: its header, which
                    # holds its payload's digest, is the published one's.
                    relative = os.path.join("releases", release, name)
                    published = self.copy(relative, digest=digest, top=publisher)
                    if header_digest(self.settings, held) == header_digest(
                        self.settings, published
                    ):
                        continue
                self.refuse(
                    os.path.join(DEB_POOL if kind == "deb" else "rpm/packages", name),
                    f"is not the {name} of the published release {release}: the folder "
                    "is older than what was published",
                )
        if not resigning:
            return
        wanted = [("deb", self.settings["DEB_VERSION"], DEB_NAME)]
        if makes_rpms(self.settings):
            revision = f"{self.settings['VERSION']}-{self.settings['PACKAGE_REVISION']}"
            wanted.append(("rpm", revision, RPM_NAME))
        for kind, version, pattern in wanted:
            versions = {
                "-".join(found.groups()[1:-1])
                for found in map(pattern.fullmatch, kept[kind])
                if found.group(1) == "clock-report"
            }
            if version not in versions:
                self.refuse(
                    os.path.join("deb", "dists") if kind == "deb" else "rpm/repodata",
                    f"lists no clock-report {version}, the version and revision that this build "
                    "is configured for: it is older than this build, and is not signed anew",
                )


def header_digest(settings, rpm):
    """The digest of an .rpm's header, which its signature covers and which
    holds its payload's digest: the same whoever signed it."""
    return run(settings["RPM"], "-qp", "--nosignature", "--qf", "%{SHA256HEADER}", rpm)


def why_not_opened(below, parts, relative, error):
    """What is wrong with the path, whose component `parts[-1]`, in the
    folder `below`, could not be opened."""
    try:
        mode = os.stat(parts[-1], dir_fd=below, follow_symlinks=False).st_mode
    except FileNotFoundError:
        mode = None
    where = os.sep.join(parts)
    if where != relative:
        if mode is None:
            return f"is missing: there is no {where}"
        if stat.S_ISLNK(mode):
            return f"a folder of its path is a symbolic link: {where}"
        if not stat.S_ISDIR(mode):
            return f"a folder of its path is not a folder: {where}"
    elif mode is None:
        return "is missing"
    elif stat.S_ISLNK(mode):
        return "is a symbolic link"
    return f"cannot be read: {error.strerror}"


def check_reach(settings, package, refuse):
    """A package may name no package but the project's own in what closes
    over other packages: an Obsoletes, a Conflicts or a Breaks that names
    another package would remove it, a Replaces take its files, and a
    Provides stand in for it."""
    if package.endswith(".deb"):
        said = run(settings["DPKG_DEB"], "--field", package, *DEB_REACH, "Package")
        reached = [
            (kind.lower(), re.split(r"[\s(:]", name.strip())[0])
            for kind, names in re.findall(r"^([A-Za-z]+): (.*)$", said, re.M)
            if kind in DEB_REACH
            for name in re.split(r"[,|]", names)
        ]
    else:
        said = run(
            settings["RPM"],
            "-qp",
            "--nosignature",
            "--qf",
            "[obsoletes %{OBSOLETENAME}\n][conflicts %{CONFLICTNAME}\n][provides %{PROVIDENAME}\n]",
            package,
        )
        reached = [tuple(line.split(" ", 1)) for line in said.splitlines()]
    for kind, name in reached:
        own = OWN_PROVIDES.fullmatch(name) if kind == "provides" else None
        if name not in PACKAGES and not (own and (own[1] or own[2]) in PACKAGES):
            refuse(f"{kind} {name}, which is not one of the project's packages")
