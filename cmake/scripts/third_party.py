# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""The code of others that a program may hold: the table of the libraries
that a link may take code from, with their licences, and what this
machine's package manager says of their files. The build's scripts that
name that code import it: link/notices.py (at link time),
configure/c-library-source.py (at configure time) and
release/c-library-sources.py (when a release is made)."""

import collections
import os
import platform
import re
import shutil
import subprocess
import sys
import tarfile

# Each library whose code a link may take, one row each:
#   key       the row's own name
#   name      what the notices call it
#   source    the name of its source package, as Debian calls it (a pattern)
#   files     the archives and objects that are its own (their names, as a
#             pattern): the link takes an archive's members, or a whole object
#   where     (optional) a pattern of the folder they lie in, where the name
#             alone is not enough: a folder that a row names holds that row's
#             files only (mingw-w64's; GCC's files for Windows lie in GCC's)
#   creator   who makes it, and its home page, as its SBOM component names them
#   cpe       (optional) "<vendor>:<product>" of its CPE name, which
#             vulnerability databases list its flaws under
#   license   the SPDX expression of what a program holds of it
#   condition what that licence asks of a program that holds it
#   texts     (optional) the texts to reproduce: keys of LICENSE_TEXTS, of
#             COPYRIGHT_FILES, or SOURCE_NOTICES (a file of its own source)
GLIBC_FILES = r"lib(c|m(-[0-9.]+)?|mvec|pthread|dl|rt|util|resolv|anl)\.a"
GLIBC_START = r"(|S|r|g|gr|M)crt1\.o|crt[in]\.o|libc_nonshared\.a"
MINGW_CRT = r"(dll)?crt[0-9u]*\.o|lib(mingw32|mingwex|moldname|msvcrt|ucrt|ucrtbase)\.a"
WINDOWS_IMPORT = (
    r"lib(kernel32|user32|gdi32|winspool|shell32|ole32|oleaut32|uuid|comdlg32" r"|advapi32)\.a"
)
GCC_RUNTIME = dict(
    source=r"gcc-[0-9]+",
    creator=("The GCC developers (the GNU Project)", "https://gcc.gnu.org/"),
    cpe="gnu:gcc",
    license="GPL-3.0-or-later WITH GCC-exception-3.1",
    condition="It is under the GNU General Public License, version 3 or later, with the GCC "
    "Runtime Library Exception 3.1, which lets a program compiled with GCC hold it "
    "under the program's own terms.",
)
LIBRARIES = [
    dict(
        key="mingw-w64",
        name="the mingw-w64 runtime",
        source="mingw-w64",
        creator=("The mingw-w64 project", "https://www.mingw-w64.org/"),
        files=rf"{MINGW_CRT}|{WINDOWS_IMPORT}",
        where=r"-w64-mingw32/lib$",
        license="ZPL-2.1 AND LicenseRef-public-domain",
        condition="Its start-up code and the import libraries of Windows' own libraries are in "
        "the public domain; the rest is under the Zope Public License 2.1, whose "
        "copyright notice, conditions and disclaimer follow, as its clause 2 asks.",
        texts=["mingw-w64"],
    ),
    dict(
        key="glibc",
        name="the GNU C Library (glibc)",
        source="glibc",
        creator=("The GNU C Library's developers", "https://www.gnu.org/software/libc/"),
        cpe="gnu:glibc",
        files=GLIBC_FILES,
        # The LGPL-2.1, and the terms of the code that it took from others,
        # which its LICENSES file holds and asks to go with every binary:
        # 4.4 BSD's, Sun RPC's, Intel's, the WIDE project's and if_ppp.h's
        # (BSD-3-Clause), DEC's resolver code (HPND), ISC's (ISC), the Inner
        # Net License (Inner-Net-2.0), fdlibm's (SunPro). Its Mach code is
        # the Hurd's, and the files of its tests are not in the library.
        license="LGPL-2.1-or-later AND BSD-3-Clause AND HPND AND ISC AND Inner-Net-2.0 "
        "AND SunPro",
        condition="It is under the GNU Lesser General Public License, version 2.1 or (at your "
        "option) any later version, whose text follows. Its complete source, of the "
        "version linked, is published with the program's release, and so is the "
        "program's own source, from which it can be linked again with a changed "
        "library (section 6 of that licence). The code that it took from others is "
        "under the terms of its LICENSES file, which asks to go with every binary "
        "and follows too.",
        texts=["LGPL-2.1", "glibc-LICENSES"],
    ),
    dict(
        key="glibc-start",
        name="the GNU C Library's start-up files",
        source="glibc",
        creator=("The GNU C Library's developers", "https://www.gnu.org/software/libc/"),
        cpe="gnu:glibc",
        files=GLIBC_START,
        license="LGPL-2.1-or-later WITH GCC-exception-2.0",
        condition="They are under the GNU Lesser General Public License, version 2.1 or later, "
        "with the exception that gives unlimited permission to link them with other "
        "programs and to distribute those programs without any restriction coming "
        "from their use.",
    ),
    dict(
        key="libgcc",
        name="GCC's runtime library (libgcc)",
        files=r"libgcc(_eh)?\.a|crt(begin|end)[ST]?\.o|crtfastmath\.o",
        **GCC_RUNTIME,
    ),
    dict(
        key="libstdc++",
        name="GCC's C++ library (libstdc++)",
        files=r"lib(stdc\+\+|supc\+\+)\.a",
        **GCC_RUNTIME,
    ),
]
PROJECT_LICENSE = "MIT"
LTO_OBJECT = r"/cc[^/]*\.(ltrans[0-9]+\.ltrans|debug\.temp)\.o$"
GLIBC_SOURCE_FOLDER = "/usr/src/glibc"
LICENSE_TEXTS = {
    "LGPL-2.1": ["/usr/share/common-licenses/LGPL-2.1", "/usr/share/licenses/glibc/COPYING.LIB"],
}
COPYRIGHT_FILES = {"mingw-w64": ["/usr/share/doc/mingw-w64-common/copyright"]}
# A text of a library's own source archive, read from the archive of the
# version linked, which the release carries: {key: (library, file in its
# top folder)}.
SOURCE_NOTICES = {"glibc-LICENSES": ("glibc", "LICENSES")}


def fail(message):
    sys.exit(f"{os.path.basename(sys.argv[0])}: {message}")


def library_of(path):
    """The row of the library whose file the path is, or None."""
    folder, name = os.path.split(path)
    claimed = [
        library
        for library in LIBRARIES
        if library.get("where") and re.search(library["where"], folder)
    ]
    for library in claimed or [library for library in LIBRARIES if not library.get("where")]:
        if re.fullmatch(library["files"], name):
            return library
    return None


# A Debian package that holds a file, as dpkg-query says of it.
Package = collections.namedtuple(
    "Package", "name version source source_version built_using architecture"
)


def packages_of(paths):
    """{path: Package} for the paths that dpkg knows, {} without dpkg."""
    if not shutil.which("dpkg") or not paths:
        return {}
    candidates = {}
    for path in paths:
        candidates[path] = path
        real = os.path.realpath(path)
        candidates.setdefault(real, path)
        # dpkg knows a file of /bin or /lib by that name, though they are
        # /usr/bin and /usr/lib.
        if re.match(r"^/usr/(s?bin|lib[^/]*)/", real):
            candidates.setdefault(real[len("/usr") :], path)
    said = subprocess.run(
        ["dpkg", "-S", *sorted(candidates)], capture_output=True, text=True, check=False
    ).stdout
    owner = {}
    for line in said.splitlines():
        found = re.match(r"^([^:, ]+)(:[^:, ]+)?(, [^:]+)?: (/.*)$", line)
        if found and found.group(4) in candidates:
            owner.setdefault(candidates[found.group(4)], found.group(1) + (found.group(2) or ""))
    if not owner:
        return {}
    fields = (
        "${Package}\t${Version}\t${source:Package}\t${source:Version}\t${Built-Using}"
        "\t${Architecture}\n"
    )
    said = subprocess.run(
        ["dpkg-query", "-W", "-f", fields, *sorted(set(owner.values()))],
        capture_output=True,
        text=True,
        check=False,
    ).stdout
    facts = {}
    for line in said.splitlines():
        cells = line.split("\t")
        if len(cells) == 6:
            facts[cells[0]] = Package(*cells)
    return {
        path: facts[package.split(":")[0]]
        for path, package in owner.items()
        if package.split(":")[0] in facts
    }


def distribution():
    """{"id", "version_id", "name", "home_url"} of the distribution whose
    package manager said where the libraries' files come from, as its
    os-release names it, or None where it says nothing."""
    try:
        fields = platform.freedesktop_os_release()
    except OSError:
        return None
    if "ID" not in fields or "VERSION_ID" not in fields:
        return None
    return {
        "id": fields["ID"],
        "version_id": fields["VERSION_ID"],
        "name": fields.get("NAME", fields["ID"]),
        "home_url": fields.get("HOME_URL", ""),
    }


def source_of(library, package):
    """(name, version) of the library's source package that the package was
    built from: its own source, or the one its Built-Using names (a cross
    library); (None, None) where no package is known."""
    if package is None:
        return None, None
    if re.fullmatch(library["source"], package.source):
        return package.source, package.source_version
    for name, version in re.findall(r"([^ ,()]+) \(= ([^)]+)\)", package.built_using):
        if re.fullmatch(library["source"], name):
            return name, version
    return package.source, package.version


def upstream(version):
    return re.sub(r"-[^-]*$", "", re.sub(r"^[0-9]+:", "", version))


def glibc_source_here(version):
    """glibc-source's folder, where the installed one is of that version."""
    if version is None or not shutil.which("dpkg-query"):
        return None
    said = subprocess.run(
        ["dpkg-query", "-W", "-f", "${Version}", "glibc-source"],
        capture_output=True,
        text=True,
        check=False,
    )
    archive = os.path.join(GLIBC_SOURCE_FOLDER, f"glibc-{upstream(version)}.tar.xz")
    if (
        said.returncode == 0
        and said.stdout == version
        and os.path.isfile(archive)
        and os.path.isdir(os.path.join(GLIBC_SOURCE_FOLDER, "debian"))
    ):
        return GLIBC_SOURCE_FOLDER
    return None


def source_archive_names(version):
    """The release's archives of glibc-source of that version: its source
    tree, and its Debian folder."""
    return [f"glibc-{version}.tar.xz", f"glibc-{version}-debian.tar.xz"]


def glibc_source_file(version, name):
    """The text of the file `name` at the top of glibc's source archive of
    that version, as glibc-source installs it; None where there is none.
    The archive is read as a stream up to that file, which lies near its
    start."""
    folder = glibc_source_here(version)
    if folder is None:
        return None
    top = f"glibc-{upstream(version)}"
    with tarfile.open(os.path.join(folder, f"{top}.tar.xz"), "r|xz") as archive:
        for member in archive:
            if member.name == f"{top}/{name}" and member.isfile():
                return archive.extractfile(member).read().decode("utf-8")
    return None
