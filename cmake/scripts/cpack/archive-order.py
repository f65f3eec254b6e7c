# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""archive-order.py ARCHIVE

Run by cpack once it has made a .tar.gz or a .zip (cmake/scripts/cpack/
archive-order.cmake): writes the archive again with its members in the
order of their names, each as it is (name, mode, time, bytes) but for
its owner, which is root's. CPack adds them in the order in which the file
system lists its staged folder, which differs from one kind of file system
to another (a tmpfs TMPDIR lists the newest first), and names the owner of
the staged files, the user who builds; so the archive is the same bytes
wherever and by whoever it is made."""

import gzip
import io
import os
import struct
import sys
import tarfile
import zipfile


def tar_gz(path):
    with tarfile.open(path, "r:gz") as archive:
        members = [(member, archive.extractfile(member)) for member in archive.getmembers()]
        members = [(member, file.read() if file else None) for member, file in members]
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w", format=tarfile.PAX_FORMAT) as archive:
        for member, content in sorted(members, key=lambda entry: entry[0].name):
            member.uid = member.gid = 0
            member.uname = member.gname = "root"
            archive.addfile(member, io.BytesIO(content) if content is not None else None)
    # gzip with no name and no time, as CPack writes it.
    with open(path + ".sorted", "wb") as file, gzip.GzipFile(
        fileobj=file, mode="wb", compresslevel=9, filename="", mtime=0
    ) as compressed:
        compressed.write(data.getvalue())
    os.replace(path + ".sorted", path)


def root_owned(extra):
    """A zip entry's extra fields, with the owner of its Unix field (0x7875:
    a version, then the user's and the group's sizes and numbers) root's."""
    fields = b""
    while len(extra) >= 4:
        kind, size = struct.unpack("<HH", extra[:4])
        body, extra = extra[4 : 4 + size], extra[4 + size :]
        if kind == 0x7875 and body[:1] == b"\1":
            owner = body[1:]
            zeroed = b"\1"
            for _ in range(2):
                width = owner[0]
                zeroed += owner[:1] + bytes(width)
                owner = owner[1 + width :]
            body = zeroed
        fields += struct.pack("<HH", kind, len(body)) + body
    return fields + extra


def zip_file(path):
    with zipfile.ZipFile(path) as archive:
        members = [(info, archive.read(info)) for info in archive.infolist()]
    with zipfile.ZipFile(path + ".sorted", "w") as archive:
        for info, content in sorted(members, key=lambda entry: entry[0].filename):
            info.extra = root_owned(info.extra)
            archive.writestr(info, content, compress_type=info.compress_type, compresslevel=9)
    os.replace(path + ".sorted", path)


def main(path):
    if path.endswith(".tar.gz"):
        tar_gz(path)
    elif path.endswith(".zip"):
        zip_file(path)
    else:
        sys.exit(f"archive-order.py: {path} is neither a .tar.gz nor a .zip")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
