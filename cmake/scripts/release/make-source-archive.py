"""make-source-archive.py SOURCE_DIR TOP SOURCE_DATE OUTPUT

Makes the release's source archive OUTPUT (a .tar.gz) of the tree
SOURCE_DIR, under one top folder TOP: in a git checkout, the files that git
tracks, as they are in the tree; in a tree from such an archive, the files
that its RECORD names; in any other tree, its files but its build
folders'. Beside them it adds RECORD itself: the commit, the source date
and the files, which is what a build of the unpacked tree needs to find the
same source date, and the same files, without git.

The archive is reproducible: names sorted, every time SOURCE_DATE, owner
and group 0 with no names, modes 644 and 755 (executables), gzip with no
name or time. It is written whole or not at all."""

import gzip
import io
import os
import subprocess
import sys
import tarfile

RECORD = "RELEASE-SOURCE.txt"


def git_files(source):
    """(commit, [(path, executable)]) of a git checkout whose top is
    `source`, or None where it is no such checkout or git is missing."""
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
        commit = subprocess.run(
            ["git", "-C", source, "rev-parse", "HEAD"],
            capture_output=True,
            text=True,
            timeout=60,
            check=True,
        ).stdout.strip()
        listed = subprocess.run(
            ["git", "-C", source, "ls-files", "--stage", "-z"],
            capture_output=True,
            timeout=60,
            check=True,
        ).stdout
    except (OSError, subprocess.SubprocessError):
        return None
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
    those of build folders (which hold a CMakeCache.txt), git's and Python's."""
    files = []
    for folder, subfolders, names in os.walk(source):
        subfolders[:] = sorted(
            name
            for name in subfolders
            if name not in (".git", "__pycache__")
            and not os.path.exists(os.path.join(folder, name, "CMakeCache.txt"))
        )
        for name in names:
            path = os.path.relpath(os.path.join(folder, name), source)
            if path != RECORD and os.path.isfile(os.path.join(folder, name)):
                files.append((path, os.access(os.path.join(folder, name), os.X_OK)))
    return files


def main():
    source, top, date, output = sys.argv[1:5]
    date = int(date)
    found = git_files(source)
    if found is None and os.path.exists(os.path.join(source, RECORD)):
        found = recorded_files(source)
    if found is None:
        found = ("unknown", walked_files(source))
    commit, files = found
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
