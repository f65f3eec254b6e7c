# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""make-source-archive.py SOURCE_DIR TOP SOURCE_DATE OUTPUT
make-source-archive.py --source-date SOURCE_DIR FALLBACK
make-source-archive.py --files SOURCE_DIR

Makes the release's source archive OUTPUT (a .tar.gz) of the tree
SOURCE_DIR, under one top folder TOP: in a git checkout, the files that git
tracks, as they are in the tree; in a tree from such an archive, the files
that its RECORD names; in any other tree, its files but its build
folders'. Beside them it adds RECORD itself: the commit, the source date
and the files, which is what a build of the unpacked tree needs to find the
same source date, and the same files, without git.

The archive is reproducible: names sorted, every time SOURCE_DATE, owner
and group 0 with no names, modes 644 and 755 (executables), gzip with no
name or time. It is written whole or not at all.

With --source-date it prints the tree's source date, the time of every
file in every package built from it, on one line, and on the next where it
comes from: SOURCE_DATE_EPOCH where it is set, else the time of the last
commit of a git checkout whose top is SOURCE_DIR, else the source date
that the tree's RECORD holds, else FALLBACK. Whether the tree is the top of
its checkout is decided here alone: a tree unpacked inside another
project's checkout must take neither that project's files nor its history.

With --files it prints the paths of the files that the archive of
SOURCE_DIR holds, one a line: the project's own files, which the linters
read (tests/lint.cmake)."""

import gzip
import io
import os
import subprocess
import sys
import tarfile

RECORD = "RELEASE-SOURCE.txt"


def git(source, *args):
    """What git says of a checkout whose top is `source` (bytes), or None
    where it is no such checkout or git is missing."""
    try:
        top = subprocess.run(
            ["git", "-C", source, "rev-parse", "--show-toplevel"],
            capture_output=True,
            text=True,
            timeout=60,
            check=True,
        ).stdout
        if os.path.realpath(top.strip()) != os.path.realpath(source):
            return None
        return subprocess.run(
            ["git", "-C", source, *args], capture_output=True, timeout=60, check=True
        ).stdout
    except (OSError, subprocess.SubprocessError):
        return None


def git_files(source):
    """(commit, [(path, executable)]) of a git checkout whose top is
    `source`, or None."""
    commit = git(source, "rev-parse", "HEAD")
    listed = git(source, "ls-files", "--stage", "-z")
    if commit is None or listed is None:
        return None
    commit = commit.decode("utf-8").strip()
    files = []
    for entry in filter(None, listed.decode("utf-8").split("\0")):
        stage, path = entry.split("\t", 1)
        if path != RECORD:
            files.append((path, stage.split(" ")[0] == "100755"))
    return commit, files


def recorded_files(source):
    """(commit, [(path, executable)]) from the tree's RECORD."""
    commit = "unknown"
    files = []
    with open(os.path.join(source, RECORD), encoding="utf-8") as record:
        for line in record:
            key, _, value = line.rstrip("\n").partition(" ")
            if key == "commit":
                commit = value
            elif key == "file":
                files.append((value, os.access(os.path.join(source, value), os.X_OK)))
    return commit, files


def walked_files(source):
    """[(path, executable)] of a tree that is neither: every file in it but
    those of build folders (which hold a CMakeCache.txt), git's, Python's and
    npm's."""
    files = []
    for folder, subfolders, names in os.walk(source):
        subfolders[:] = sorted(
            name
            for name in subfolders
            if name not in (".git", "__pycache__", "node_modules")
            and not os.path.exists(os.path.join(folder, name, "CMakeCache.txt"))
        )
        for name in names:
            path = os.path.relpath(os.path.join(folder, name), source)
            if path != RECORD and os.path.isfile(os.path.join(folder, name)):
                files.append((path, os.access(os.path.join(folder, name), os.X_OK)))
    return files


def source_date(source, fallback):
    """(date, where it comes from) of the tree `source`."""
    if "SOURCE_DATE_EPOCH" in os.environ:
        return os.environ["SOURCE_DATE_EPOCH"], "SOURCE_DATE_EPOCH"
    committed = (git(source, "log", "-1", "--format=%ct") or b"").decode().strip()
    if committed.isdigit():
        return committed, "the last commit"
    if os.path.exists(os.path.join(source, RECORD)):
        with open(os.path.join(source, RECORD), encoding="utf-8") as record:
            for line in record:
                if line.startswith("source-date "):
                    return line.split(" ", 1)[1].strip(), f"the source archive's record, {RECORD}"
    return fallback, "the release, as the tree's history cannot be read and it has no record of it"


def tree_files(source):
    """(commit, [(path, executable)]) of the tree's own files: those of its
    checkout, of its RECORD, or of a walk, as the module's text says."""
    found = git_files(source)
    if found is None and os.path.exists(os.path.join(source, RECORD)):
        found = recorded_files(source)
    if found is None:
        found = ("unknown", walked_files(source))
    return found


def main():
    if sys.argv[1:2] == ["--source-date"]:
        print("\n".join(source_date(*sys.argv[2:4])))
        return
    if sys.argv[1:2] == ["--files"]:
        print("".join(f"{path}\n" for path, _ in sorted(tree_files(sys.argv[2])[1])), end="")
        return
    source, top, date, output = sys.argv[1:5]
    date = int(date)
    commit, files = tree_files(source)
    for path, _ in files:
        if "\n" in path or not os.path.isfile(os.path.join(source, path)):
            sys.exit(f"make-source-archive: {path!r} is listed but is not a file of {source}")
    files.sort()
    record = "".join(
        [
            "# The source of a clock-report release: its commit, its source date (the\n",
            "# time of every file in every package built from this tree) and its files.\n",
            f"commit {commit}\n",
            f"source-date {date}\n",
        ]
        + [f"file {path}\n" for path, _ in files]
    ).encode("utf-8")

    folders = {""}
    for path, _ in files + [(RECORD, False)]:
        parts = path.split("/")[:-1]
        folders.update("/".join(parts[:i]) for i in range(1, len(parts) + 1))
    entries = [(folder, None) for folder in folders]
    entries += [(path, executable) for path, executable in files]
    entries.append((RECORD, False))
    entries.sort(key=lambda entry: entry[0])

    def info(name, kind, mode, size=0):
        member = tarfile.TarInfo(f"{top}/{name}".rstrip("/"))
        member.type, member.mode, member.size, member.mtime = kind, mode, size, date
        member.uid = member.gid = 0
        member.uname = member.gname = ""
        return member

    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w", format=tarfile.USTAR_FORMAT) as archive:
        for name, executable in entries:
            if executable is None:
                archive.addfile(info(name, tarfile.DIRTYPE, 0o755))
                continue
            if name == RECORD:
                content = record
            else:
                with open(os.path.join(source, name), "rb") as file:
                    content = file.read()
            member = info(name, tarfile.REGTYPE, 0o755 if executable else 0o644, len(content))
            archive.addfile(member, io.BytesIO(content))
    partial = output + ".partial"
    try:
        with open(partial, "wb") as file:
            with gzip.GzipFile(
                filename="", mode="wb", fileobj=file, compresslevel=9, mtime=0
            ) as compressed:
                compressed.write(data.getvalue())
        os.replace(partial, output)
    finally:
        if os.path.exists(partial):
            os.remove(partial)


if __name__ == "__main__":
    main()
