#!/usr/bin/env python3
"""The code of others that a program holds, read from its link.

  third-party.py c-library-source LIBC_A
      The source of the C library archive LIBC_A on this machine: prints
      "<source package> <version> <folder>" where Debian's glibc-source of
      the version that LIBC_A was built from is installed, else
      "<source package> <version> -" (the version "-" where no package
      manager knows LIBC_A). The build links static only where the release
      can carry that source.

  third-party.py notices MAP BUILD_DIR TITLE NOTICES FACTS
      From the linker's map MAP (-Wl,-Map) of a link run in BUILD_DIR: every
      library that the linker took code from into the program, in NOTICES,
      with its version, its licence and the texts that licence asks a
      program's distributor to reproduce; and in FACTS, for the packaging,
      one line each of
        license <SPDX expression of everything the program holds>
        built-using <source package> (= <version>)     [a library whose
                                     licence asks for its source with it]
        source glibc <version or -> <archive>...
                                     [the C library, whose source the
                                     release must carry in those archives]
      A file of the link that no library below is known for stops it: its
      licence would go unnamed.

  third-party.py source-archives VERSION OUTPUT_DIR
      Copies the installed glibc-source, which must be of that VERSION, to
      the release's archives of it in OUTPUT_DIR: its source tree's own
      archive, as it is, and its debian/ folder, made the same way wherever
      it is made; fails, saying why, where there is no such source.

  third-party.py built-using DEB FACTS
      Adds the Built-Using field that FACTS names, if any, to the control
      file of the Debian package DEB, in place.
"""

import gzip
import io
import lzma
import os
import re
import shutil
import subprocess
import sys
import tarfile
import textwrap

# Each library whose code a link may take, one row each:
#   key       the row's own name
#   name      what the notices call it
#   source    the name of its source package, as Debian calls it (a pattern)
#   files     the archives and objects that are its own (their names, as a
#             pattern): the link takes an archive's members, or a whole object
#   where     (optional) a pattern of the folder they lie in, where the name
#             alone is not enough: a folder that a row names holds that row's
#             files only (mingw-w64's; GCC's files for Windows lie in GCC's)
#   license   the SPDX expression of what a program holds of it
#   condition what that licence asks of a program that holds it
#   text      (optional) the licence text to reproduce: LICENSE_TEXTS or
#             COPYRIGHT_FILES
GLIBC_FILES = r"lib(c|m(-[0-9.]+)?|mvec|pthread|dl|rt|util|resolv|anl)\.a"
GLIBC_START = r"(|S|r|g|gr|M)crt1\.o|crt[in]\.o|libc_nonshared\.a"
MINGW_CRT = r"(dll)?crt[0-9u]*\.o|lib(mingw32|mingwex|moldname|msvcrt|ucrt|ucrtbase)\.a"
WINDOWS_IMPORT = (
    r"lib(kernel32|user32|gdi32|winspool|shell32|ole32|oleaut32|uuid|comdlg32" r"|advapi32)\.a"
)
GCC_RUNTIME = dict(
    source=r"gcc-[0-9]+",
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
        files=rf"{MINGW_CRT}|{WINDOWS_IMPORT}",
        where=r"-w64-mingw32/lib$",
        license="ZPL-2.1 AND LicenseRef-public-domain",
        condition="Its start-up code and the import libraries of Windows' own libraries are in "
        "the public domain; the rest is under the Zope Public License 2.1, whose "
        "copyright notice, conditions and disclaimer follow, as its clause 2 asks.",
        text="mingw-w64",
    ),
    dict(
        key="glibc",
        name="the GNU C Library (glibc)",
        source="glibc",
        files=GLIBC_FILES,
        license="LGPL-2.1-or-later",
        condition="It is under the GNU Lesser General Public License, version 2.1 or (at your "
        "option) any later version, whose text follows. Its complete source, of the "
        "version linked, is published with the program's release, and so is the "
        "program's own source, from which it can be linked again with a changed "
        "library (section 6 of that licence).",
        text="LGPL-2.1",
    ),
    dict(
        key="glibc-start",
        name="the GNU C Library's start-up files",
        source="glibc",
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


def fail(message):
    sys.exit(f"third-party.py: {message}")


def held(map_text, build_dir):
    """{path: [members]} of every file that the link took code from into the
    program, [] for an object taken whole; the project's own files (those of
    its build tree) left out."""
    taken = {}
    lines = map_text.splitlines()
    in_archives = False
    for line in lines:
        if line.startswith("Archive member included"):
            in_archives = True
            continue
        if in_archives and re.match(
            r"^(Discarded input sections|Allocating common symbols|"
            r"Memory Configuration|Linker script and memory map)",
            line,
        ):
            in_archives = False
        found = in_archives and re.match(r"^(\S[^()]*\.a)\(([^()]+)\)", line)
        if found:
            taken.setdefault(found.group(1), []).append(found.group(2))
            continue
        found = re.match(r"^LOAD (\S.*\.(o|obj))$", line)
        if found:
            taken.setdefault(found.group(1), [])
    if not any(line.startswith("Linker script and memory map") for line in lines):
        fail('the map has no "Linker script and memory map": it is not a GNU linker\'s map')
    build_dir = os.path.realpath(build_dir)
    others = {}
    for path, members in taken.items():
        whole = os.path.normpath(os.path.join(build_dir, path))
        # The program's own code, and what link-time optimisation compiled of
        # it (its objects, and that of their debug information).
        if (
            not os.path.isabs(path)
            or whole.startswith(build_dir + os.sep)
            or re.search(LTO_OBJECT, path)
        ):
            continue
        others[whole] = members
    return others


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


def packages_of(paths):
    """{path: (package, version, source package, source version, built-using)}
    for the paths that dpkg knows, {} without dpkg."""
    if not shutil.which("dpkg") or not paths:
        return {}
    candidates = {}
    for path in paths:
        candidates[path] = path
        candidates.setdefault(os.path.realpath(path), path)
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
    fields = "${Package}\t${Version}\t${source:Package}\t${source:Version}\t${Built-Using}\n"
    said = subprocess.run(
        ["dpkg-query", "-W", "-f", fields, *sorted(set(owner.values()))],
        capture_output=True,
        text=True,
        check=False,
    ).stdout
    facts = {}
    for line in said.splitlines():
        cells = line.split("\t")
        if len(cells) == 5:
            facts[cells[0]] = tuple(cells)
    return {
        path: facts[package.split(":")[0]]
        for path, package in owner.items()
        if package.split(":")[0] in facts
    }


def source_of(library, package):
    """(name, version) of the library's source package that the package was
    built from: its own source, or the one its Built-Using names (a cross
    library); (None, None) where no package is known."""
    if package is None:
        return None, None
    if re.fullmatch(library["source"], package[2]):
        return package[2], package[3]
    for name, version in re.findall(r"([^ ,()]+) \(= ([^)]+)\)", package[4]):
        if re.fullmatch(library["source"], name):
            return name, version
    return package[2], package[1]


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


def first_file(candidates, what):
    for candidate in candidates:
        if os.path.isfile(candidate):
            with open(candidate, encoding="utf-8") as file:
                return file.read().rstrip("\n")
    fail(f"cannot find {what} (looked for {', '.join(candidates)})")
    return ""


def copyright_paragraph(key):
    """The copyright, licence name and licence text of the "Files: *"
    paragraph of a machine-readable Debian copyright file."""
    text = first_file(COPYRIGHT_FILES[key], f"{key}'s copyright file")
    for paragraph in text.split("\n\n"):
        if re.match(r"^Files: \*$", paragraph, re.M):
            copyright_line = re.search(r"^Copyright: (.*)$", paragraph, re.M)
            body = re.search(r"^License: .*\n((?: .*\n?)+)", paragraph, re.M)
            if copyright_line and body:
                lines = [line[1:] for line in body.group(1).rstrip("\n").split("\n")]
                return f"Copyright (c) {copyright_line.group(1)}\n\n" + "\n".join(
                    "" if line == "." else line for line in lines
                )
    fail(f'{key}\'s copyright file has no "Files: *" paragraph with its licence')
    return ""


def wrap(text, indent=""):
    return textwrap.fill(
        text,
        76,
        initial_indent=indent,
        subsequent_indent=indent,
        break_long_words=False,
        break_on_hyphens=False,
    )


def notices(map_path, build_dir, title, notices_path, facts_path):
    with open(map_path, encoding="utf-8", errors="replace") as file:
        taken = held(file.read(), build_dir)
    owners = {path: library_of(path) for path in taken}
    unknown = sorted(path for path, library in owners.items() if library is None)
    if unknown:
        fail(
            "the program holds code of " + ", ".join(unknown) + ", whose library and licence "
            "third-party.py does not know: add it to its table of libraries"
        )
    packages = packages_of(sorted(taken))
    libraries = []
    for library in LIBRARIES:
        files = sorted(path for path, owner in owners.items() if owner is library)
        if not files:
            continue
        package = next((packages[path] for path in files if path in packages), None)
        libraries.append((library, files, package, *source_of(library, package)))

    out = [
        f"{title}: the code of others that it holds",
        "",
        wrap(
            "The program's own code is under the MIT License, in LICENSE. When the program "
            "was linked, the linker took code into it from the libraries below, which this "
            "file names with their versions and licences, and with the texts that those "
            "licences ask to be reproduced."
        ),
        "",
    ]
    texts = []
    facts = []
    version_of_glibc = None
    for number, (library, files, package, source, version) in enumerate(libraries, 1):
        out.append(
            f"{number}. {library['name'][0].upper()}{library['name'][1:]}"
            + (f", version {upstream(version)}" if version else "")
        )
        if package:
            out.append(
                wrap(
                    f"From Debian's package {package[0]} {package[1]}, built from the "
                    f"source package {source} {version}.",
                    "   ",
                )
            )
        else:
            out.append("   Not from a package that this machine's package manager knows.")
        parts = []
        for path in files:
            name = os.path.basename(path)
            count = len(taken[path])
            parts.append(f"{name} ({count} of its members)" if count else f"{name} (whole)")
        out.append(wrap("Taken from " + ", ".join(parts) + ".", "   "))
        out.append(wrap(f"Licence: {library['license']}. {library['condition']}", "   "))
        if library["key"] == "glibc" and version:
            out.append(
                wrap(
                    "Its source is in the release as "
                    + " and ".join(source_archive_names(version))
                    + ".",
                    "   ",
                )
            )
        out.append("")
        if library.get("text") and library["text"] not in texts:
            texts.append(library["text"])
        if library["key"] == "glibc":
            version_of_glibc = version or "-"
    # The C library's source package, for the .deb, and its source, which
    # a release of the program must carry (none can be found of an unknown
    # version).
    if version_of_glibc == "-":
        facts.append("source glibc -")
    elif version_of_glibc:
        facts.append(f"built-using glibc (= {version_of_glibc})")
        facts.append(
            " ".join(["source glibc", version_of_glibc, *source_archive_names(version_of_glibc)])
        )

    for key in texts:
        heading = {
            "LGPL-2.1": "The GNU Lesser General Public License, version 2.1",
            "mingw-w64": "The mingw-w64 runtime's copyright notice, conditions and " "disclaimer",
        }[key]
        out += ["", "=" * 76, heading, "=" * 76, ""]
        if key == "LGPL-2.1":
            out.append(first_file(LICENSE_TEXTS[key], "the text of the LGPL-2.1"))
        else:
            out.append(copyright_paragraph(key))
    with open(notices_path, "w", encoding="utf-8", newline="\n") as file:
        file.write("\n".join(out).rstrip("\n") + "\n")

    expression = [PROJECT_LICENSE]
    for library, *_ in libraries:
        for part in library["license"].split(" AND "):
            if part not in expression:
                expression.append(part)
    with open(facts_path, "w", encoding="utf-8", newline="\n") as file:
        file.write("\n".join([f"license {' AND '.join(expression)}", *facts]) + "\n")


def c_library_source(libc):
    path = os.path.normpath(libc)
    glibc = next(library for library in LIBRARIES if library["key"] == "glibc")
    _, version = source_of(glibc, packages_of([path]).get(path))
    print(f"glibc {version or '-'} {glibc_source_here(version) or '-'}")


def source_archive_names(version):
    """The release's archives of glibc-source of that version: its source
    tree, and its Debian folder."""
    return [f"glibc-{version}.tar.xz", f"glibc-{version}-debian.tar.xz"]


def source_archives(version, output_dir):
    folder = glibc_source_here(version) if version != "-" else None
    if folder is None:
        known = f"glibc {version}" if version != "-" else "glibc, of a version that no package says"
        fail(
            f"the program holds the C library ({known}), whose licence asks that its complete "
            "source go with it, and this machine has no source of that version: install "
            "Debian's glibc-source of the version of libc6-dev, or configure with "
            "-DCLOCK_REPORT_STATIC=OFF for a program that does not hold it"
        )
    tree, debian_archive = (
        os.path.join(output_dir, name) for name in source_archive_names(version)
    )
    shutil.copyfile(os.path.join(folder, f"glibc-{upstream(version)}.tar.xz"), tree)
    # Debian's folder as glibc-source installs it, in the order of its
    # names, owned by root, each file with its time in the package; a folder
    # takes the newest of those, as its own is the time it was installed.
    debian = os.path.join(folder, "debian")
    entries = [debian]
    for top, folders, files in os.walk(debian):
        entries += [os.path.join(top, name) for name in folders + files]
    newest = max(int(os.lstat(path).st_mtime) for path in entries if not os.path.isdir(path))
    with lzma.open(debian_archive, "wb", preset=6) as compressed, tarfile.open(
        fileobj=compressed, mode="w", format=tarfile.GNU_FORMAT
    ) as archive:
        for path in sorted(entries):
            info = archive.gettarinfo(path, os.path.relpath(path, folder))
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            info.mode = 0o755 if info.isdir() or info.mode & 0o111 else 0o644
            info.mtime = newest if info.isdir() else int(info.mtime)
            if info.isfile():
                with open(path, "rb") as file:
                    archive.addfile(info, io.BytesIO(file.read()))
            else:
                archive.addfile(info)


def built_using(deb, facts_path):
    with open(facts_path, encoding="utf-8") as file:
        value = next(
            (line.split(" ", 1)[1].strip() for line in file if line.startswith("built-using ")),
            None,
        )
    if value is None:
        return
    with open(deb, "rb") as file:
        data = file.read()
    if not data.startswith(b"!<arch>\n"):
        fail(f"{deb} is not an ar archive")
    position, members = 8, []
    while position < len(data):
        header = data[position : position + 60]
        size = int(header[48:58])
        members.append([header, data[position + 60 : position + 60 + size]])
        position += 60 + size + size % 2
    for member in members:
        name = member[0][:16].decode().strip()
        if not name.startswith("control.tar"):
            continue
        packed = {"control.tar.gz": "gz", "control.tar.xz": "xz"}.get(name)
        if packed is None:
            fail(f"{deb}: cannot rewrite its {name}")
        plain = gzip.decompress(member[1]) if packed == "gz" else lzma.decompress(member[1])
        rewritten = io.BytesIO()
        with tarfile.open(fileobj=io.BytesIO(plain)) as source, tarfile.open(
            fileobj=rewritten, mode="w", format=tarfile.GNU_FORMAT
        ) as target:
            for info in source.getmembers():
                body = source.extractfile(info).read() if info.isfile() else None
                if info.name in ("./control", "control"):
                    body = add_field(body.decode("utf-8"), "Built-Using", value).encode("utf-8")
                    info.size = len(body)
                target.addfile(info, io.BytesIO(body) if body is not None else None)
        plain = rewritten.getvalue()
        member[1] = (
            gzip.compress(plain, compresslevel=9, mtime=0)
            if packed == "gz"
            else lzma.compress(plain)
        )
        member[0] = member[0][:48] + f"{len(member[1]):<10}".encode() + member[0][58:]
    with open(deb, "wb") as file:
        file.write(b"!<arch>\n")
        for header, body in members:
            file.write(header + body + (b"\n" if len(body) % 2 else b""))


def add_field(control, name, value):
    """The control paragraph with the field, among the others in the order
    of their names, as they are."""
    lines = control.rstrip("\n").split("\n")
    if any(line.startswith(f"{name}:") for line in lines):
        fail(f"the control file already has {name}")
    at = next(
        (
            index
            for index, line in enumerate(lines)
            if re.match(r"^[A-Za-z][^:]*:", line) and line.split(":")[0] > name
        ),
        len(lines),
    )
    return "\n".join(lines[:at] + [f"{name}: {value}"] + lines[at:]) + "\n"


def main():
    command, arguments = (sys.argv[1], sys.argv[2:]) if len(sys.argv) > 1 else ("", [])
    if command == "c-library-source" and len(arguments) == 1:
        c_library_source(*arguments)
    elif command == "notices" and len(arguments) == 5:
        notices(*arguments)
    elif command == "source-archives" and len(arguments) == 2:
        source_archives(*arguments)
    elif command == "built-using" and len(arguments) == 2:
        built_using(*arguments)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
