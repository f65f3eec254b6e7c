# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""The Debian root that a release is built in, as its provenance records
it and as a rebuild checks it.

`record(paths)` names what a root needs to make the release again: the
packages that own `paths` (the tools that the release runs and the files
that its programs hold), with every package that they depend on and the
root's own essential set and apt, each at the version, architecture and
.deb SHA-256 that this machine has; and the Debian release, the suites
those packages came from, the build architecture and a snapshot time, the
newest of those suites' dates, at which every recorded version was one
that the archive served. A path that no Debian package owns, or a package
that no package source offers at its version, is a gap of the record, which
it names: no one else could make that root.

`differences(packages, admindir)` says how a root's packages differ from a
record's."""

import datetime
import email.utils
import glob
import os
import re
import shutil
import subprocess

HELPER = "/usr/lib/apt/apt-helper"


def query(*args, admindir=None):
    command = ["dpkg-query", *(["--admindir", admindir] if admindir else []), *args]
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def installed(admindir=None):
    """{(name, architecture): fields} of the packages installed."""
    fields = "Package Architecture Version Essential Pre-Depends Depends Provides"
    said = query(
        "-W",
        "-f",
        "\t".join(f"${{{field}}}" for field in fields.split()) + "\t${db:Status-Abbrev}\n",
        admindir=admindir,
    )
    packages = {}
    for line in said.splitlines():
        cells = line.split("\t")
        if len(cells) == 8 and cells[7].startswith("ii"):
            packages[(cells[0], cells[1])] = dict(zip(fields.lower().split(), cells))
    return packages


def names_of(relation):
    """[[alternative, ...], ...] of a Depends field: each a name, with the
    architecture qualifier it asks for (or None)."""
    needs = []
    for part in filter(None, (part.strip() for part in relation.split(","))):
        alternatives = []
        for each in part.split("|"):
            found = re.match(r"\s*([^\s(:]+)(?::(\S+))?", each)
            if found:
                alternatives.append((found.group(1), found.group(2)))
        needs.append(alternatives)
    return needs


def closure(packages, wanted, native):
    """The installed packages that `wanted` ((name, architecture) keys)
    need, with them: through Pre-Depends and Depends, an alternative taken
    as the first one installed, a virtual package as an installed one that
    provides it."""
    providers = {}
    for key, fields in packages.items():
        for name, _ in sum(names_of(fields["provides"]), []):
            providers.setdefault(name, []).append(key)

    def resolve(name, architecture):
        for arch in (architecture, "all", native):
            if (name, arch) in packages:
                return (name, arch)
        for key in sorted(packages):
            if key[0] == name:
                return key
        for key in sorted(providers.get(name, [])):
            if key[1] in (architecture, "all", native):
                return key
        return None

    taken = set()
    todo = list(wanted)
    while todo:
        key = todo.pop()
        if key in taken:
            continue
        taken.add(key)
        fields = packages[key]
        for needed in names_of(fields["pre-depends"]) + names_of(fields["depends"]):
            for name, _ in needed:
                found = resolve(name, key[1])
                if found:
                    todo.append(found)
                    break
    return taken


def offered():
    """{(name, version, architecture): (sha256, codename)} of what this
    machine's package sources offer, and {codename: date} of their
    indexes."""
    targets = subprocess.run(
        [
            "apt-get",
            "indextargets",
            "--format",
            "$(FILENAME)\t$(CODENAME)",
            "Identifier: Packages",
        ],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    offers = {}
    for line in targets.splitlines():
        path, codename = line.split("\t")
        if not os.path.exists(path):
            continue
        text = subprocess.run(
            [HELPER, "cat-file", path], capture_output=True, text=True, check=True
        ).stdout
        for paragraph in text.split("\n\n"):
            fields = dict(re.findall(r"^([\w-]+): (.*)$", paragraph, re.M))
            if "SHA256" in fields:
                key = (fields["Package"], fields["Version"], fields["Architecture"])
                offers.setdefault(key, (fields["SHA256"], codename))
    dates = {}
    for path in glob.glob("/var/lib/apt/lists/*InRelease"):
        with open(path, encoding="utf-8", errors="replace") as file:
            head = file.read(4096)
        codename = re.search(r"^Codename: (\S+)", head, re.M)
        date = re.search(r"^Date: (.+)$", head, re.M)
        if codename and date:
            dates[codename.group(1)] = email.utils.parsedate_to_datetime(date.group(1))
    return offers, dates


def record(paths):
    """The record of the root that holds `paths`, as the docstring above
    says."""
    if not shutil.which("dpkg-query") or not shutil.which("apt-get"):
        return {"packages": [], "gaps": ["this machine has no dpkg and apt, which name the root"]}
    native = subprocess.run(
        ["dpkg", "--print-architecture"], capture_output=True, text=True, check=True
    ).stdout.strip()
    packages = merged_usr(installed())
    owners, unowned = owners_of(paths, packages)
    gaps = [f"no Debian package owns {path}" for path in unowned]
    essential = {
        key
        for key, fields in packages.items()
        if fields["essential"] == "yes" and key[1] in (native, "all")
    }
    wanted = owners | essential | {key for key in packages if key == ("apt", native)}
    offers, dates = offered()
    listed = []
    suites = set()
    missing = []
    for name, architecture in sorted(closure(packages, wanted, native)):
        version = packages[(name, architecture)]["version"]
        offer = offers.get((name, version, architecture))
        if not offer:
            missing.append(f"{name}:{architecture} {version}")
            continue
        suites.add(offer[1])
        listed.append(
            {"name": name, "version": version, "architecture": architecture, "sha256": offer[0]}
        )
    gaps += [f"no package source offers {package}" for package in missing]
    release = {}
    with open("/etc/os-release", encoding="utf-8") as file:
        for line in file:
            found = re.match(r'^(\w+)="?([^"\n]*)"?$', line)
            if found:
                release[found.group(1)] = found.group(2)
    snapshot = max((dates[suite] for suite in suites if suite in dates), default=None)
    return {
        "distribution": release.get("ID", ""),
        "release": release.get("VERSION_ID", ""),
        "codename": release.get("VERSION_CODENAME", ""),
        "suites": sorted(suites),
        "architecture": native,
        "snapshot": snapshot.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
        if snapshot
        else "",
        "packages": listed,
        "gaps": gaps,
    }


def merged_usr(packages):
    """`packages` with a /usr that usrmerge merged recorded as one that
    usr-is-merged marks, at the same version of the same source: the tree
    is the same, and usr-is-merged's is the merge that mmdebstrap's hook
    makes in any root, where usrmerge's conversion, and the Perl it runs,
    may fail."""
    merged_by = packages.get(("usrmerge", "all"))
    if not merged_by:
        return packages
    marked = {key: fields for key, fields in packages.items() if key != ("usrmerge", "all")}
    marked.setdefault(
        ("usr-is-merged", "all"),
        {
            **{field: "" for field in merged_by},
            "package": "usr-is-merged",
            "architecture": "all",
            "version": merged_by["version"],
        },
    )
    return marked


def owners_of(paths, packages):
    """The (name, architecture) keys of the packages that own `paths`, and
    the paths that no package owns."""
    candidates = {}
    for path in paths:
        # Each link on the way to the file, which may be another package's
        # (g++'s /usr/bin/g++ leads to g++-12's program), or an
        # alternative's, which a package's own scripts make.
        hops = [path]
        while os.path.islink(hops[-1]) and len(hops) < 40:
            hops.append(os.path.join(os.path.dirname(hops[-1]), os.readlink(hops[-1])))
        for hop in [*hops, os.path.realpath(path)]:
            hop = os.path.normpath(hop)
            candidates.setdefault(hop, path)
            # dpkg knows a file of /bin or /lib by that name, though it is
            # /usr/bin's or /usr/lib's.
            if re.match(r"^/usr/(s?bin|lib[^/]*)/", hop):
                candidates.setdefault(hop[len("/usr") :], path)
    said = subprocess.run(
        ["dpkg-query", "-S", *sorted(candidates)], capture_output=True, text=True, check=False
    ).stdout
    owned = {}
    for line in said.splitlines():
        found = re.match(r"^([^/]+): (/.*)$", line)
        if not found or found.group(2) not in candidates:
            continue
        for owner in found.group(1).split(", "):
            name, _, architecture = owner.partition(":")
            matches = [key for key in packages if key[0] == name and architecture in ("", key[1])]
            owned.setdefault(candidates[found.group(2)], set()).update(matches)
    unowned = sorted({path for path in paths if not owned.get(path)})
    return set().union(*owned.values()), unowned


def differences(recorded, admindir=None):
    """How the packages installed differ from `recorded` (the record's
    "packages"): each a line naming the package."""
    have = {
        (name, architecture): fields["version"]
        for (name, architecture), fields in merged_usr(installed(admindir)).items()
    }
    want = {(entry["name"], entry["architecture"]): entry["version"] for entry in recorded}
    said = []
    for key in sorted(set(have) | set(want)):
        name = f"{key[0]}:{key[1]}"
        if key not in have:
            said.append(f"{name} {want[key]} is recorded, and not installed")
        elif key not in want:
            said.append(f"{name} {have[key]} is installed, and not recorded")
        elif have[key] != want[key]:
            said.append(f"{name} is {have[key]}, and the record says {want[key]}")
    return said
