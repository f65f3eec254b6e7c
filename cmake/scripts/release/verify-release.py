# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""verify-release.py --key FINGERPRINT --keyring FILE [--work DIR] [--debs DIR]
                  [--repository DIR] [--rebuilt DIR]
                  [--verdicts DIR --verdicts-key FINGERPRINT] RELEASE

Checks a published release from its own files alone, as docs/rebuilding.md
says: that SHA256SUMS.asc is a signature of the key whose full fingerprint
you give (FILE holds it, as the README's Install makes compared.gpg) over
SHA256SUMS, and that SHA256SUMS lists every file of the folder RELEASE with
its sum; then makes a new Debian root of exactly the packages that the
release's provenance records, at their versions and .deb sums, from this
machine's Debian package sources (or from the .deb files of DIR, each
checked against the record first), rebuilds the release there from its
source archive with its recorded settings, taking each published signature
into the rebuilt file it signs, and compares every file byte for byte.

It says, for each file, "identical" or "DIFFERENT", with diffoscope's
report of how (in WORK/reports/), and exits 0 only when every file is
identical; 1 when a file differs; 2 when the release cannot be checked
(the signature, a sum, the root or the rebuild), saying why. WORK (a new
folder in TMPDIR unless given) keeps the root, the rebuilt release and the
reports. With --repository, it checks the published repository/ folder DIR
too: that its SHA256SUMS.asc is the key's signature over its SHA256SUMS,
which lists every file of it with its sum; and, once the release is
rebuilt, makes the repository again in the root, from the rebuilt packages
and the others that DIR holds, at its published signing times, and gives
each file its verdict: a signature is identical where it is the key's over
the rebuilt bytes; a package of an earlier release is "kept" (that
release's own verifier rebuilds it), the layout "signed" (the publisher's
word on whom to trust, which no rebuild makes). With --rebuilt, it
compares the release with the rebuild in DIR (WORK/rebuilt of an earlier
run, maybe another machine's) instead of rebuilding it. With --verdicts,
once every file is identical, it signs with the verifier's own OpenPGP key
(--verdicts-key, of gpg's keyring) an in-toto link for the .deb packages
it reproduced, in DIR as a rebuilder serves them (verdicts.py), which a
user's apt can count (in-toto-run, package in-toto). Run it as root on a
Debian machine with mmdebstrap, gpg, osslsigncode and diffoscope (packages
mmdebstrap, gpg, gpg-agent, gpgv, osslsigncode, diffoscope-minimal). The rebuild
runs the release's own build as nobody, with no network, given the source
archive and the release's signatures alone."""

import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile
import traceback

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from debian_root import differences, offered  # noqa: E402
from repository import (  # noqa: E402
    DEB_NAME,
    DISTS,
    MANIFEST,
    RELEASE_INDEX,
    REPOMD,
    RPM_NAME,
    sha256,
)
from signatures import signature_end  # noqa: E402
from verdicts import LAYOUT  # noqa: E402

SUMS = "SHA256SUMS"
# What the rebuild runs in the new root, as a user of it would, and as whom.
ROOT_ENV = ["PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/verify/home", "LC_ALL=C.UTF-8"]
NOBODY = "65534:65534"
# The publisher's code's own namespaces: no network, and its own processes,
# System V IPC and /proc, which mmdebstrap mounts of the machine's otherwise:
# there /proc/<pid>/root of any process of the machine's nobody is the
# machine's own root, open to nobody in the root.
# Its mounts are kept from the machine's (private) where the machine's root
# can be so marked; in a chroot, whose root is no mount point, they are left
# as they are (unchanged), where a chroot's machine marks none shared.
PROPAGATION = "propagation=private; unshare --mount true 2>/dev/null || propagation=unchanged; "
SANDBOX = (
    'unshare --net --ipc --mount --propagation "$propagation" --pid --fork --kill-child '
    '--mount-proc="$1"/proc'
)
AS_NOBODY = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups --no-new-privs"
# The ways in which a check can end.
DIFFERENT, UNCHECKED = 1, 2


class Unchecked(Exception):
    pass


def run(*command, **kwargs):
    said = subprocess.run(command, capture_output=True, text=True, check=False, **kwargs)
    if said.returncode:
        tail = "\n".join((said.stdout + said.stderr).strip().splitlines()[-25:])
        raise Unchecked(f"{shlex.join(command[:3])} failed:\n{tail}")
    return said.stdout


def umask():
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def deb_name(entry):
    """apt's name of a package's .deb in its cache: an epoch's colon as %3a."""
    version = entry["version"].replace(":", "%3a")
    return f"{entry['name']}_{version}_{entry['architecture']}.deb"


def stop_agent(home):
    """gpg starts an agent for a folder that it imports into, which would
    outlive the verifier."""
    subprocess.run(
        ["gpgconf", "--homedir", home, "--kill", "gpg-agent"], capture_output=True, check=False
    )


def signed_by(key_file, key, signature, signed, output=None):
    """Whether `signature` holds a good signature of `key` (a fingerprint
    of the key file's) over `signed`, and none that is bad; a clear-signed
    message's text is written to `output`."""
    status = subprocess.run(
        [
            "gpgv",
            "--status-fd",
            "1",
            "--keyring",
            key_file,
            *(["--output", output] if output else []),
            signature,
            *([signed] if signed else []),
        ],
        capture_output=True,
        text=True,
        check=False,
    ).stdout
    valid = re.findall(r"^\[GNUPG:\] VALIDSIG (?:\S+ ){9}([0-9A-F]+)$", status, re.M)
    return key in valid and "[GNUPG:] BADSIG " not in status


def signed_sums(release, key, keyring, work):
    """{name: sum} of SHA256SUMS, once its signature is the key's, the key
    file of that key alone, and its fingerprint as gpg writes it: the key
    is taken from the keyring by its full fingerprint alone."""
    key = key.upper().removeprefix("0X")
    if not re.fullmatch(r"[0-9A-F]{40}|[0-9A-F]{64}", key):
        raise Unchecked(f"--key {key}: not a full fingerprint (40 or 64 hexadecimal digits)")
    with tempfile.TemporaryDirectory(dir=work) as home:
        gpg = ["gpg", "--batch", "--quiet", "--homedir", home]
        try:
            run(*gpg, "--import", keyring)
            exported = subprocess.run(
                [*gpg, "--export", f"0x{key}"], capture_output=True, check=False
            ).stdout
            listed = subprocess.run(
                [*gpg, "--with-colons", "--list-keys", f"0x{key}"],
                capture_output=True,
                text=True,
                check=False,
            ).stdout
        finally:
            stop_agent(home)
    if not exported:
        raise Unchecked(f"{keyring} holds no key of the fingerprint {key}")
    # gpg takes a subkey's fingerprint for its primary key, which signs as
    # that primary key: the fingerprint that the signature names.
    primary = re.search(r"^pub:[^\n]*\nfpr:(?:[^:]*:){8}([0-9A-F]+):", listed, re.M)
    if primary and primary.group(1) != key:
        raise Unchecked(
            f"--key {key} is a subkey's fingerprint: give its primary key's, {primary.group(1)}"
        )
    own = os.path.join(work, "key.gpg")
    with open(own, "wb") as file:
        file.write(exported)
    # gpg's folder of the rebuild, which holds that key alone.
    home = os.path.join(work, "gnupg")
    shutil.rmtree(home, ignore_errors=True)
    os.mkdir(home, 0o700)
    try:
        run("gpg", "--batch", "--quiet", "--homedir", home, "--import", own)
    finally:
        stop_agent(home)
    if not signed_by(own, key, *(os.path.join(release, name) for name in (SUMS + ".asc", SUMS))):
        raise Unchecked(f"{SUMS}.asc is not a good signature of the key {key} over {SUMS}")
    sums = {}
    with open(os.path.join(release, SUMS), "rb") as file:
        for line in file:
            try:
                found = re.fullmatch(r"([0-9a-f]{64})  ([^/\n]+)\n", line.decode("utf-8"))
            except UnicodeDecodeError:
                found = None
            if not found:
                raise Unchecked(f"{SUMS}: not a line of sha256sum's: {line!r}")
            sums[found.group(2)] = found.group(1)
    for name, digest in sorted(sums.items()):
        path = os.path.join(release, name)
        if os.path.islink(path) or not os.path.isfile(path):
            raise Unchecked(f"{name}: listed in {SUMS}, and not in {release}")
        if sha256(path) != digest:
            raise Unchecked(f"{name}: its SHA-256 is not the one that {SUMS} lists")
    return sums, own, key


# What a recorded field may be, as Debian spells it: the provenance is the
# publisher's word, which is what a verifier checks, so none of it reaches a
# path or a command of this machine's without being one of these.
FIELDS = {
    "name": r"[a-z0-9][a-z0-9+.-]+",
    "version": r"(?:[0-9]+:)?[0-9][A-Za-z0-9.+~-]*",
    "architecture": r"[a-z0-9-]+",
    "sha256": r"[0-9a-f]{64}",
    "suite": r"[a-z0-9][a-z0-9.-]*",
    "setting": r"[A-Z][A-Z0-9_]*",
}


def recorded(kind, value, provenance):
    if not isinstance(value, str) or not re.fullmatch(FIELDS[kind], value):
        raise Unchecked(f"{provenance}: {value!r} is not a {kind} as Debian writes one")
    return value


def recipe(release, sums):
    """The provenance's name and build definition, which SHA256SUMS vouches
    for, each field checked to be what it says."""
    names = [name for name in sums if name.endswith(".intoto.jsonl")]
    if len(names) != 1:
        raise Unchecked(f"{SUMS} lists {len(names)} provenances (.intoto.jsonl), not one")
    (name,) = names
    try:
        with open(os.path.join(release, name), encoding="utf-8") as file:
            definition = json.loads(file.readline())["predicate"]["buildDefinition"]
        root = definition["internalParameters"]["root"]
        if not root or root.get("gaps"):
            raise Unchecked(
                f"{name} records a root that no one can make again: "
                + "; ".join(root.get("gaps") or ["it records none"])
            )
        recorded("suite", root["codename"], name)
        if not isinstance(root["snapshot"], str):
            raise TypeError("the snapshot is not a time")
        for suite in root["suites"]:
            recorded("suite", suite, name)
        packages = []
        for entry in definition["resolvedDependencies"]:
            if not entry["uri"].startswith("pkg:deb/"):
                continue
            package = {
                "name": entry["name"],
                "version": entry["annotations"]["version"],
                "architecture": entry["annotations"]["architecture"],
                "sha256": entry["digest"]["sha256"],
            }
            packages.append({kind: recorded(kind, value, name) for kind, value in package.items()})
        parameters = definition["externalParameters"]
        settings = {**parameters["configuration"], **parameters["signing"]}
        for setting, value in settings.items():
            recorded("setting", setting, name)
            if not isinstance(value, str) or "\n" in value or "\0" in value:
                raise Unchecked(f"{name}: the setting {setting} is not one line")
        source = parameters["source"]["uri"]
    except (KeyError, TypeError, AttributeError, ValueError, RecursionError) as error:
        raise Unchecked(f"{name} is not a provenance of this project's: {error!r}") from None
    if source not in sums or not re.fullmatch(r"clock-report-[0-9A-Za-z.+~-]+\.tar\.gz", source):
        raise Unchecked(f"{name}: its source {source!r} is not a source archive of {SUMS}'s")
    return name, root, packages, settings, source


def sources(root):
    """The lines of this machine's package sources for the recorded suites."""
    said = run(
        "apt-get",
        "indextargets",
        "--format",
        "deb $(REPO_URI) $(RELEASE) $(COMPONENT)",
        "Identifier: Packages",
    )
    lines = sorted({line for line in said.splitlines() if line.split()[2] in root["suites"]})
    if {line.split()[2] for line in lines} != set(root["suites"]):
        raise Unchecked(
            "this machine's package sources lack suites that the release's root came from: "
            f"it names {', '.join(root['suites'])} (snapshot {root['snapshot']})"
        )
    return lines


def signatures_of(release, sums, folder):
    """The release's signatures, as the rebuild takes them: each .rpm's lead
    and signature header, named as the .rpm; each Windows installer's and
    each zip's program's Authenticode signature, in <installer>.sig and
    <zip without .zip>.exe.sig (none where it is unsigned); and each .asc."""
    os.makedirs(folder)
    for name in sorted(sums):
        path = os.path.join(release, name)
        if name.endswith(".rpm"):
            with open(path, "rb") as file:
                data = file.read()
            with open(os.path.join(folder, name), "wb") as file:
                end = signature_end(data)
                if end is None:
                    raise Unchecked(f"{name} is not an .rpm")
                file.write(data[:end])
        elif re.search(r"-win(32|64)\.(zip|msi)$", name):
            signed = path
            if name.endswith(".zip"):
                signed = os.path.join(folder, "program.exe")
                member = f"{name.removesuffix('.zip')}/clock-report.exe"
                try:
                    with zipfile.ZipFile(path) as archive, open(signed, "wb") as file:
                        file.write(archive.read(member))
                except (KeyError, zipfile.BadZipFile) as error:
                    raise Unchecked(f"{name}: no {member} in it: {error}") from None
            output = os.path.join(
                folder, name.removesuffix(".zip") + (".exe.sig" if signed != path else ".sig")
            )
            if not shutil.which("osslsigncode"):
                raise Unchecked(
                    "osslsigncode (package osslsigncode), which takes the Windows "
                    "programs' signatures out, cannot be found"
                )
            subprocess.run(
                ["osslsigncode", "extract-signature", "-in", signed, "-out", output],
                capture_output=True,
                check=False,
            )
            if signed != path:
                os.remove(signed)
        if os.path.isfile(path + ".asc") and not os.path.islink(path + ".asc"):
            shutil.copyfile(path + ".asc", os.path.join(folder, name + ".asc"))
    shutil.copyfile(os.path.join(release, SUMS + ".asc"), os.path.join(folder, SUMS + ".asc"))


# A path of the repository's SHA256SUMS: folders and names of its own, none
# of them "." or "..".
REPOSITORY_PATH = re.compile(
    r"(?:[A-Za-z0-9][A-Za-z0-9_+~-]*(?:\.[A-Za-z0-9_+~-]+)*/)*"
    r"[A-Za-z0-9][A-Za-z0-9_+~-]*(?:\.[A-Za-z0-9_+~-]+)*"
)
# The repository's signatures, each of the file beside it; InRelease is
# Release, clear-signed.
SIGNATURES = {
    os.path.join(DISTS, "InRelease"): RELEASE_INDEX,
    RELEASE_INDEX + ".gpg": RELEASE_INDEX,
    REPOMD + ".asc": REPOMD,
    MANIFEST + ".asc": MANIFEST,
}


def repository_sums(repository, key_file, key):
    """{path: sum} of the repository's SHA256SUMS, once its signature is
    the key's; and the files of the folder that it does not list."""
    manifest, signature = (os.path.join(repository, name) for name in (MANIFEST, MANIFEST + ".asc"))
    if not all(map(regular, (manifest, signature))) or not signed_by(
        key_file, key, signature, manifest
    ):
        raise Unchecked(f"{signature} is not a good signature of the key {key} over {manifest}")
    found = set()
    for folder, folders, names in os.walk(repository):
        for name in folders + names:
            path = os.path.join(folder, name)
            if os.path.islink(path) or not (os.path.isdir(path) or os.path.isfile(path)):
                raise Unchecked(f"{path}: a link, or not a regular file")
        found |= {os.path.relpath(os.path.join(folder, name), repository) for name in names}
    sums = {}
    with open(manifest, "rb") as file:
        for line in file:
            found_line = re.fullmatch(rb"([0-9a-f]{64})  (\S+)\n", line)
            path = found_line and found_line.group(2).decode("ascii", "replace")
            if not path or not REPOSITORY_PATH.fullmatch(path):
                raise Unchecked(f"{manifest}: not a line of sha256sum's of a path: {line!r}")
            sums[path] = found_line.group(1).decode()
    for path, digest in sorted(sums.items()):
        if path not in found or sha256(os.path.join(repository, path)) != digest:
            raise Unchecked(f"{path}: listed in {manifest}, and not there with its sum")
    return sums, sorted(found - set(sums) - {MANIFEST, MANIFEST + ".asc"})


def signing_times(repository, sums):
    """What the repository's make takes of its signing: the Release's Date,
    Valid-Until and Description, and repomd.xml's revision, each checked to
    be what it says."""
    if RELEASE_INDEX not in sums:
        raise Unchecked(f"the repository's {MANIFEST} lists no {RELEASE_INDEX}")
    with open(os.path.join(repository, RELEASE_INDEX), encoding="utf-8", errors="replace") as file:
        text = file.read()
    times = {}
    for field, form in (
        ("Date", r"[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} (?:UTC|[+]0000)"),
        (
            "Valid-Until",
            r"[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} (?:UTC|[+]0000)",
        ),
        ("Description", r"[A-Za-z0-9 '.,:;()<>@_+-]+"),
    ):
        found = re.search(rf"^{field}: ({form})$", text, re.M)
        if not found:
            raise Unchecked(f"{RELEASE_INDEX}: no {field} of the form that the release writes")
        times[field] = found.group(1)
    times["revision"] = 0
    if REPOMD in sums:
        with open(os.path.join(repository, REPOMD), encoding="utf-8", errors="replace") as file:
            found = re.search(r"<revision>([0-9]{1,12})</revision>", file.read())
        if not found:
            raise Unchecked(f"{REPOMD}: no revision of the form that the release writes")
        times["revision"] = int(found.group(1))
    return times


def source_date_of(archive):
    """The source date that the source archive's record gives, the one its
    build takes."""
    with tarfile.open(archive) as tar:
        top = tar.getnames()[0].split("/")[0]
        said = tar.extractfile(f"{top}/RELEASE-SOURCE.txt").read().decode("utf-8", "replace")
    found = re.search(r"^source-date ([0-9]{1,12})$", said, re.M)
    if not found:
        raise Unchecked(f"{archive} records no source date")
    return int(found.group(1)), top


def given_repository(repository, sums, archive, key, work, has_rpms):
    """What the make of the repository is given, in the root, once the
    release is rebuilt: the published repository's listed files, the
    release's own scripts from its source archive, the verifier's settings
    (this root's tools, the key, the published signing times), gpg's
    folder of the key alone, and the script that takes the rebuilt
    packages in."""
    given = os.path.join(work, "given-repository")
    shutil.rmtree(given, ignore_errors=True)
    for path in [*sums, MANIFEST, MANIFEST + ".asc"]:
        os.makedirs(os.path.dirname(os.path.join(given, "published", path)), exist_ok=True)
        shutil.copyfile(os.path.join(repository, path), os.path.join(given, "published", path))
    source_date, top = source_date_of(archive)
    scripts = f"{top}/cmake/scripts/release/"
    with tarfile.open(archive) as tar:
        for member in tar.getmembers():
            if member.isfile() and member.name.startswith(scripts) and member.name.endswith(".py"):
                name = member.name[len(scripts) :]
                if "/" not in name:
                    os.makedirs(os.path.join(given, "scripts"), exist_ok=True)
                    with open(os.path.join(given, "scripts", name), "wb") as file:
                        file.write(tar.extractfile(member).read())
    published = "/verify-repository/published"
    settings = {
        "GPG": "/usr/bin/gpg",
        "GPGV": "/usr/bin/gpgv",
        "DPKG_DEB": "/usr/bin/dpkg-deb",
        "APT_FTPARCHIVE": "/usr/bin/apt-ftparchive",
        "CREATEREPO": "/usr/bin/createrepo_c" if has_rpms else "",
        "RPMBUILD": "/usr/bin/rpmbuild" if has_rpms else "",
        "RPM": "/usr/bin/rpm",
        "SIGNING_KEY": key,
        "RETIRED_KEYS": "",
        "REPOSITORY": published,
        "PUBLISH_DIR": "",
        "REINDEX": {
            **signing_times(repository, sums),
            "layout": f"{published}/{LAYOUT}" if LAYOUT in sums else "",
        },
    }
    with open(os.path.join(given, "settings.json"), "w", encoding="utf-8") as file:
        json.dump(settings, file)
    shutil.copytree(os.path.join(work, "gnupg"), os.path.join(given, "home", ".gnupg"))
    os.mkdir(os.path.join(given, "release"))
    # What takes the rebuilt packages into release/, in the root.
    with open(os.path.join(given, "take.sh"), "w", encoding="utf-8") as file:
        file.write(
            "set -eu\n"
            "for made in /verify/build/packages/*.deb /verify/build/packages/*.rpm; do\n"
            '  if [ -f "$made" ] && [ ! -L "$made" ]; then\n'
            '    cp "$made" /verify-repository/release/\n'
            "  fi\n"
            "done\n"
        )
    # Root's, and readable by nobody, who makes the repository, whatever
    # the verifier's umask.
    for folder, _, names in os.walk(given):
        os.chmod(folder, 0o755)
        for name in names:
            os.chmod(os.path.join(folder, name), 0o644)
    os.chmod(os.path.join(given, "home", ".gnupg"), 0o700)
    return given, source_date


def older(version, than):
    """Whether dpkg orders `version` before `than`."""
    return (
        subprocess.run(
            ["dpkg", "--compare-versions", version, "lt", than], check=False, timeout=60
        ).returncode
        == 0
    )


def package_fault(path, name, digest, own):
    """What is wrong with a package of the repository, given the release's
    files and sums `own`; None where nothing is. One of the release's names
    must be the release's file; one of the top, the release's file of its
    kind; any other, of a version older than every one of the release's
    packages of its name: a newer one, which apt would take in their place,
    is rebuilt by no verifier of this release."""
    if name in own:
        return None if digest == own[name] else f"not the release's {name}"
    if "/" not in path:
        return None if digest in own.values() else "not one of the release's packages"
    pattern = DEB_NAME if name.endswith(".deb") else RPM_NAME
    found = pattern.fullmatch(name)
    if not found:
        return "not named as the project's packages are"
    ours = [
        "-".join(groups[1:-1])
        for groups in (
            pattern.fullmatch(other).groups() for other in own if pattern.fullmatch(other)
        )
        if groups[0] == found.group(1)
    ]
    version = "-".join(found.groups()[1:-1])
    if not ours or not all(older(version, than) for than in ours):
        return (
            f"of version {version}, not older than the release's "
            f"{found.group(1)} ({', '.join(sorted(set(ours))) or 'none'}): no verifier of this "
            "release rebuilds it"
        )
    return None


def compare_repository(repository, rebuilt, sums, unlisted, own, key_file, key, work):
    """Each file's verdict of the repository, against the one made again
    and, for a package, against the release's files and sums `own`; the
    names that differ."""
    reports = os.path.join(work, "reports", "repository")
    os.makedirs(reports, exist_ok=True)
    differ, kept, signed = [], 0, 0
    for path in sorted(set(sums) | {MANIFEST, MANIFEST + ".asc"}):
        name = os.path.basename(path)
        published, made = os.path.join(repository, path), os.path.join(rebuilt, path)
        shown = f"repository/{path}"
        if path in SIGNATURES:
            signed_file = os.path.join(rebuilt, SIGNATURES[path])
            text = os.path.join(work, "clear-signed")
            clear = path.endswith("InRelease")
            good = regular(signed_file) and signed_by(
                key_file, key, published, None if clear else signed_file, text if clear else None
            )
            if good and clear:
                with open(text, "rb") as file, open(signed_file, "rb") as other:
                    good = file.read() == other.read()
            if os.path.exists(text):
                os.remove(text)
            print(
                f"identical  {shown}"
                if good
                else f"DIFFERENT  {shown}: not the key's signature of the rebuilt "
                f"{SIGNATURES[path]}"
            )
            differ += [] if good else [shown]
            continue
        if path == LAYOUT:
            print(
                f"signed     {shown}: the publisher's layout, which the signed {MANIFEST} lists "
                "(its own signature is apt's to check)"
            )
            signed += 1
            continue
        if name.endswith((".deb", ".rpm")):
            # Judged against the release, which the rebuild made again, and
            # not against the repository made again alone: that is made by
            # the release's own scripts, which are given the published one.
            wrong = package_fault(path, name, sums[path], own)
            if wrong:
                print(f"DIFFERENT  {shown}: {wrong}")
                differ.append(shown)
                continue
            if name not in own and "/" in path:
                print(f"kept       {shown}: an earlier release's, which its own verifier rebuilds")
                kept += 1
                continue
        if not regular(made):
            print(f"DIFFERENT  {shown}: the rebuild made no such file")
        elif sha256(made) == (sums[path] if path in sums else sha256(published)):
            print(f"identical  {shown}")
            continue
        else:
            report = os.path.join(reports, path.replace("/", "_") + ".txt")
            print(f"DIFFERENT  {shown}: {reported(published, made, report)}")
        differ.append(shown)
    for path in unlisted:
        print(f"DIFFERENT  repository/{path}: published, and not listed in its {MANIFEST}")
        differ.append(f"repository/{path}")
    total = len(sums) + 2 + len(unlisted)
    print(
        f"repository/: {total - len(differ) - kept - signed} of {total} files identical, "
        f"{kept} kept, {signed} signed"
    )
    return differ


def check_root(folder, packages):
    """The root holds exactly the recorded packages, each from a .deb of
    the recorded sum."""
    said = differences(packages, admindir=os.path.join(folder, "var/lib/dpkg"))
    cache = os.path.join(folder, "var/cache/apt/archives")
    for entry in packages:
        path = os.path.join(cache, deb_name(entry))
        if os.path.exists(path) and sha256(path) != entry["sha256"]:
            said.append(f"{deb_name(entry)} is not the .deb that the record names")
        elif not os.path.exists(path):
            said.append(f"{deb_name(entry)} was not installed from a .deb here")
    return said


def main():
    # The check of a root, which the rebuild runs on the root it has made.
    if sys.argv[1:2] == ["--check-root"] and len(sys.argv) == 4:
        with open(sys.argv[3], encoding="utf-8") as file:
            said = check_root(sys.argv[2], json.load(file))
        for line in said:
            print(f"verify-release: the root differs from the record: {line}", file=sys.stderr)
        return UNCHECKED if said else 0
    parser = argparse.ArgumentParser(
        usage=__doc__.split("\n\n")[0], description=__doc__.split("\n\n", 1)[1]
    )
    parser.add_argument("release")
    parser.add_argument("--key", required=True)
    parser.add_argument("--keyring", required=True)
    parser.add_argument("--work")
    parser.add_argument("--debs")
    parser.add_argument("--rebuilt")
    parser.add_argument("--repository")
    parser.add_argument("--verdicts")
    parser.add_argument("--verdicts-key")
    options = parser.parse_args()
    if bool(options.verdicts) != bool(options.verdicts_key):
        parser.error("--verdicts and --verdicts-key go together")
    release = os.path.abspath(options.release)
    work = os.path.abspath(options.work or tempfile.mkdtemp(prefix="clock-report-verify."))
    os.makedirs(work, exist_ok=True)
    try:
        return verify(release, options, work)
    except Unchecked as error:
        print(f"verify-release: {error}", file=sys.stderr)
    except Exception:
        # A fault of the verifier's own, which must not end in the status
        # of a file that differs, nor in that of a release found identical.
        traceback.print_exc()
    print(f"verify-release: {release} could not be checked", file=sys.stderr)
    return UNCHECKED


def verify(release, options, work):
    sums, key_file, fingerprint = signed_sums(release, options.key, options.keyring, work)
    print(f"{SUMS}.asc: a good signature of {fingerprint}; every file has its sum")
    provenance, root, packages, settings, source = recipe(release, sums)
    listed = set(sums) | {SUMS, SUMS + ".asc"}
    listed |= {
        name + ".asc" for name in sums if os.path.exists(os.path.join(release, name + ".asc"))
    }
    unlisted = sorted(set(os.listdir(release)) - listed)

    if options.repository:
        repository = os.path.abspath(options.repository)
        repository_listed, repository_unlisted = repository_sums(repository, key_file, fingerprint)
        print(f"repository/{MANIFEST}.asc: a good signature of the key; every file has its sum")

    def verdicts(rebuilt):
        status = compare(release, rebuilt, sorted(listed), unlisted, work)
        if options.repository and compare_repository(
            repository,
            os.path.join(rebuilt, "repository"),
            repository_listed,
            repository_unlisted,
            sums,
            key_file,
            fingerprint,
            work,
        ):
            status = DIFFERENT
        return signed_verdicts(status, release, options)

    if options.rebuilt:
        if options.repository and not os.path.isdir(os.path.join(options.rebuilt, "repository")):
            raise Unchecked(
                f"{options.rebuilt} holds no repository/: it is a rebuild made without "
                "--repository"
            )
        return verdicts(options.rebuilt)
    rebuilt = os.path.join(work, "rebuilt")
    shutil.rmtree(rebuilt, ignore_errors=True)
    repository_hooks = []
    if options.repository:
        given_repo, source_date = given_repository(
            repository,
            repository_listed,
            os.path.join(release, source),
            fingerprint,
            work,
            any(name.endswith(".rpm") for name in sums),
        )
        # Once the build has ended, and every process of it with it: the
        # rebuilt packages, and the repository made again of them and the
        # published others, by the release's scripts as its source archive
        # holds them, with the verifier's own settings.
        repository_hooks = [
            "--customize-hook",
            f'cp -a {shlex.quote(given_repo)} "$1"/verify-repository && '
            'chroot "$1" sh /verify-repository/take.sh && '
            f'chown -R {NOBODY} "$1"/verify-repository/release "$1"/verify-repository/home',
            "--customize-hook",
            f"{PROPAGATION}{SANDBOX} "
            f'chroot "$1" {AS_NOBODY} '
            "/usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/verify-repository/home "
            "LC_ALL=C.UTF-8 GNUPGHOME=/verify-repository/home/.gnupg /usr/bin/python3 "
            "/verify-repository/scripts/make-repositories.py /verify-repository/settings.json "
            f"/verify-repository/release {source_date}",
            "--customize-hook",
            "sync-out /verify-repository/release/repository "
            + shlex.quote(os.path.join(rebuilt, "repository")),
        ]
    record = os.path.join(work, "packages.json")
    with open(record, "w", encoding="utf-8") as file:
        json.dump(packages, file)
    with open(os.path.join(work, "sources.list"), "w", encoding="utf-8") as file:
        file.write("\n".join(sources(root)) + "\n")
    folder = os.path.join(work, "root")
    # An earlier run's root, which an interruption may have left with the
    # machine's /dev or /proc mounted in it: never into those.
    subprocess.run(["rm", "-rf", "--one-file-system", folder], check=False)
    hooks = []
    if options.debs:
        # The .deb files given, those of the record alone and each of its sum.
        staged = os.path.join(work, "debs")
        shutil.rmtree(staged, ignore_errors=True)
        os.mkdir(staged)
        for entry in packages:
            path = os.path.join(options.debs, deb_name(entry))
            if os.path.isfile(path) and sha256(path) == entry["sha256"]:
                shutil.copyfile(path, os.path.join(staged, deb_name(entry)))
        hooks += [
            "--setup-hook",
            'mkdir -p "$1"/var/cache/apt/archives',
            "--setup-hook",
            f"sync-in {shlex.quote(staged)} /var/cache/apt/archives",
        ]
    # What the rebuild is given of the release: its source archive, and the
    # signatures and root's record that the verifier takes out of its
    # files, never the files themselves, which a build could copy.
    given = os.path.join(work, "given")
    shutil.rmtree(given, ignore_errors=True)
    os.makedirs(os.path.join(given, "home"))
    shutil.copyfile(os.path.join(release, source), os.path.join(given, source))
    signatures_of(release, sums, os.path.join(given, "signatures"))
    with open(os.path.join(given, "signatures", "root.json"), "w", encoding="utf-8") as file:
        json.dump({"root": root, "packages": packages}, file)
    shutil.copytree(os.path.join(work, "gnupg"), os.path.join(given, "home", ".gnupg"))
    configure = [f"-D{name}={value}" for name, value in sorted(settings.items())]
    script = "\n".join(
        [
            "set -eu",
            f"umask {umask():03o}",
            "cd /verify",
            f"tar -xzf {shlex.quote(source)}",
            f"top={shlex.quote(source.removesuffix('.tar.gz'))}",
            'cmake -S "$top" -B build -DCLOCK_REPORT_REBUILD_OF=/verify/signatures '
            + shlex.join(configure),
            'cmake --build build --parallel "$(nproc)" --target packages',
        ]
    )
    with open(os.path.join(given, "rebuild.sh"), "w", encoding="utf-8") as file:
        file.write(script + "\n")
    # Each package at its version from the package sources; one that they
    # offer no more (a security update since), from its checked .deb of
    # --debs, which the hook below makes a path of the root's too.
    offers = offered()[0]
    names, paths = [], []
    for entry in packages:
        staged = os.path.join(work, "debs", deb_name(entry))
        if (entry["name"], entry["version"], entry["architecture"]) in offers or not (
            options.debs and os.path.exists(staged)
        ):
            names.append(f"{entry['name']}:{entry['architecture']}={entry['version']}")
        else:
            paths.append(f"--include={staged}")
    if paths:
        hooks += ["--hook-dir=/usr/share/mmdebstrap/hooks/file-mirror-automount"]
    # A root's /usr is merged by usr-is-merged, which mmdebstrap's hook sets
    # up before the essential packages (a record names it for a root that
    # usrmerge merged, too).
    merged_usr = []
    if any(entry["name"] == "usr-is-merged" for entry in packages):
        merged_usr = ["--hook-dir=/usr/share/mmdebstrap/hooks/merged-usr"]
    print(f"Making a root of the {len(packages)} packages recorded, and rebuilding in it")
    log = os.path.join(work, "rebuild.log")
    with open(log, "w", encoding="utf-8") as output:
        made = subprocess.run(
            [
                "mmdebstrap",
                "--variant=apt",
                *merged_usr,
                f"--include={','.join(names)}",
                *paths,
                "--skip=cleanup/apt/cache,essential/unlink",
                *hooks,
                "--customize-hook",
                f"{shlex.quote(sys.executable)} {shlex.quote(os.path.abspath(__file__))} "
                f'--check-root "$1" {shlex.quote(record)}',
                "--customize-hook",
                f'cp -a {shlex.quote(given)} "$1"/verify && chown -R {NOBODY} "$1"/verify',
                # The publisher's code, run as nobody, with no network and
                # no way to more rights: it can write only its own folder.
                # /dev/shm, where faketime keeps its semaphores, is one that
                # nobody may write, as a machine's is.
                "--customize-hook",
                # Its own process namespace: when it ends, every process that
                # it left is ended too, before anything else runs in the root.
                f'{PROPAGATION}mkdir -p "$1"/dev/shm && chmod 1777 "$1"/dev/shm && '
                f"{SANDBOX} "
                f'chroot "$1" {AS_NOBODY} '
                "/usr/bin/env -i " + " ".join(ROOT_ENV) + " sh /verify/rebuild.sh",
                "--customize-hook",
                f"sync-out /verify/build/packages {shlex.quote(rebuilt)}",
                *repository_hooks,
                root["codename"],
                folder,
                os.path.join(work, "sources.list"),
            ],
            stdout=output,
            stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL,
            check=False,
        )
    if made.returncode:
        with open(log, encoding="utf-8", errors="replace") as file:
            said = file.read().strip().splitlines()
        differs = [line for line in said if line.startswith("verify-release: the root differs")]
        if differs:
            raise Unchecked("\n".join(differs))
        if not any("running --customize-hook" in line for line in said):
            raise Unchecked(
                f"the root that {provenance} records cannot be made from this machine's "
                f"package sources (snapshot {root['snapshot']}; the log: {log}):\n"
                + "\n".join(line for line in said if line.startswith("E: "))
            )
        raise Unchecked(f"the rebuild failed (its log: {log}):\n" + "\n".join(said[-30:]))
    # What the rebuild said of the published signatures it could not take.
    with open(log, encoding="utf-8", errors="replace") as file:
        for line in sorted(set(re.findall(r"signatures\.py: warning: .*", file.read()))):
            print(line)
    return verdicts(rebuilt)


def signed_verdicts(status, release, options):
    """The verifier's signed word that it reproduced the release's .deb
    packages, where asked for and where every file is identical."""
    if status or not options.verdicts:
        return status
    import verdicts

    debs = sorted(
        os.path.join(release, name) for name in os.listdir(release) if name.endswith(".deb")
    )
    home = os.environ.get("GNUPGHOME", os.path.expanduser("~/.gnupg"))
    for path in verdicts.links(home, options.verdicts_key, options.verdicts, debs):
        print(f"Signed {path}")
    return status


def regular(path):
    """Whether `path` is a file of its own: a link (which the rebuild, the
    publisher's code, may make to the published file) or a device or pipe is
    none."""
    return not os.path.islink(path) and os.path.isfile(path)


def reported(published, made, report):
    """diffoscope's report of how two files differ, in `report`."""
    with open(report, "w", encoding="utf-8") as file:
        subprocess.run(
            ["diffoscope", "--no-progress", "--text", "-", published, made],
            stdout=file,
            stderr=subprocess.STDOUT,
            check=False,
            timeout=900,
        )
    return report


def compare(release, rebuilt, names, unlisted, work):
    """Each file's verdict; the status of the whole."""
    reports = os.path.join(work, "reports")
    os.makedirs(reports, exist_ok=True)
    differ = []
    for name in names:
        published, made = os.path.join(release, name), os.path.join(rebuilt, name)
        if not os.path.lexists(published):
            continue
        if not os.path.lexists(made):
            print(f"DIFFERENT  {name}: the rebuild made no such file")
        elif not regular(published) or not regular(made):
            print(f"DIFFERENT  {name}: a link, or not a regular file, published or rebuilt")
        elif sha256(made) == sha256(published):
            print(f"identical  {name}")
            continue
        else:
            report = os.path.join(reports, name + ".txt")
            print(f"DIFFERENT  {name}: {reported(published, made, report)}")
        differ.append(name)
    for name in unlisted:
        print(f"DIFFERENT  {name}: published, and not listed in {SUMS}")
        differ.append(name)
    for name in sorted(set(os.listdir(rebuilt)) - set(names) - {"repository"}):
        print(f"DIFFERENT  {name}: made by the rebuild, and not published")
        differ.append(name)
    checked = len(names) - len(differ)
    print(f"{checked} of {checked + len(differ)} files identical")
    return DIFFERENT if differ else 0


if __name__ == "__main__":
    sys.exit(main())
