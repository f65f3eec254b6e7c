# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""notices.py MAP BUILD_DIR TITLE NOTICES COMPONENTS

Run when the program is linked. From the linker's map MAP (-Wl,-Map) of a
link run in BUILD_DIR: every library that the linker took code from into
the program, in NOTICES, with its version, its licence and the texts that
licence asks a program's distributor to reproduce; and in COMPONENTS, in
JSON, what the packages and the release say of the same:
  license        the SPDX expression of everything the program holds (the
                 .rpm's License, the SBOMs' licence)
  built_using    "<source package> (= <version>)" of a library whose
                 licence asks for its source with it (the .deb's
                 Built-Using), or null
  c_library_source  the C library that the program holds, whose source
                 the release must carry: {"version": <version or null>,
                 "archives": [<archive>...]}, or null where it holds none
  distribution   the distribution whose packages the libraries come
                 from ({"id", "version_id", "name", "home_url"}, as its
                 os-release says), or null
  libraries      each library, for the SBOMs: its creator, version,
                 licence, CPE vendor and product, package (with the source
                 package it was built from), source package and the files
                 it was taken from, with their sums.
A file of the link that no library of the table (third_party.py) is known
for stops it: its licence would go unnamed."""

import hashlib
import json
import re
import textwrap

import os
import sys

# The table of libraries, beside this script's folder, imported without
# writing its compiled form there: a build writes nothing into its source.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from third_party import (  # noqa: E402
    COPYRIGHT_FILES,
    LIBRARIES,
    LICENSE_TEXTS,
    LTO_OBJECT,
    PROJECT_LICENSE,
    SOURCE_NOTICES,
    distribution,
    fail,
    glibc_source_file,
    library_of,
    packages_of,
    source_archive_names,
    source_of,
    upstream,
)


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


def source_notices(key, version):
    """A file of a library's source archive, of the version linked, or what
    stands in its place where this machine has no such source (a program
    that a release cannot carry: it goes out only with that source)."""
    library, name = SOURCE_NOTICES[key]
    text = glibc_source_file(version, name) if library == "glibc" and version != "-" else None
    if text is None:
        return wrap(
            f"[{library}'s {name} is read from its source, of the version linked, which this "
            "machine does not have.]"
        )
    return text.rstrip("\n")


def wrap(text, indent=""):
    return textwrap.fill(
        text,
        76,
        initial_indent=indent,
        subsequent_indent=indent,
        break_long_words=False,
        break_on_hyphens=False,
    )


def sums(path):
    with open(path, "rb") as file:
        data = file.read()
    return hashlib.sha256(data).hexdigest(), hashlib.sha512(data).hexdigest()


def components(expression, libraries, taken, c_library_version):
    """What the packages and the SBOMs say of the code of others in the
    program; `c_library_version` is that of the C library that it holds,
    "-" where that is not known, or None where it holds none."""
    out = []
    for library, files, package, source, version in libraries:
        entries = []
        for path in files:
            sha256, sha512 = sums(path)
            members = len(taken[path])
            entries.append(
                {"path": path, "members": members or None, "sha256": sha256, "sha512": sha512}
            )
        out.append(
            {
                "key": library["key"],
                "name": library["name"],
                "creator": library["creator"],
                "version": upstream(version) if version else None,
                "license": library["license"],
                "cpe": library.get("cpe"),
                "package": (
                    {
                        "name": package.name,
                        "version": package.version,
                        "architecture": package.architecture,
                        "source": package.source,
                        "source_version": package.source_version,
                    }
                    if package
                    else None
                ),
                "source": {"name": source, "version": version} if package else None,
                "files": entries,
            }
        )
    c_library_source = None
    built_using = None
    if c_library_version == "-":
        c_library_source = {"version": None, "archives": []}
    elif c_library_version:
        built_using = f"glibc (= {c_library_version})"
        c_library_source = {
            "version": c_library_version,
            "archives": source_archive_names(c_library_version),
        }
    return {
        "license": expression,
        "built_using": built_using,
        "c_library_source": c_library_source,
        "distribution": distribution() if any(library["package"] for library in out) else None,
        "libraries": out,
    }


def main(map_path, build_dir, title, notices_path, components_path):
    with open(map_path, encoding="utf-8", errors="replace") as file:
        taken = held(file.read(), build_dir)
    owners = {path: library_of(path) for path in taken}
    unknown = sorted(path for path, library in owners.items() if library is None)
    if unknown:
        fail(
            "the program holds code of " + ", ".join(unknown) + ", whose library and licence "
            "third_party.py does not know: add it to its table of libraries"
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
    version_of_glibc = None
    for number, (library, files, package, source, version) in enumerate(libraries, 1):
        out.append(
            f"{number}. {library['name'][0].upper()}{library['name'][1:]}"
            + (f", version {upstream(version)}" if version else "")
        )
        if package:
            out.append(
                wrap(
                    f"From Debian's package {package.name} {package.version}, built from the "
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
        for text in library.get("texts", []):
            if text not in texts:
                texts.append(text)
        if library["key"] == "glibc":
            version_of_glibc = version or "-"
    for key in texts:
        heading = {
            "LGPL-2.1": "The GNU Lesser General Public License, version 2.1",
            "mingw-w64": "The mingw-w64 runtime's copyright notice, conditions and disclaimer",
            "glibc-LICENSES": "The GNU C Library's LICENSES file",
        }[key]
        out += ["", "=" * 76, wrap(heading), "=" * 76, ""]
        if key in LICENSE_TEXTS:
            out.append(first_file(LICENSE_TEXTS[key], f"the text of the {key}"))
        elif key in SOURCE_NOTICES:
            out.append(source_notices(key, version_of_glibc))
        else:
            out.append(copyright_paragraph(key))
    with open(notices_path, "w", encoding="utf-8", newline="\n") as file:
        file.write("\n".join(out).rstrip("\n") + "\n")

    expression = [PROJECT_LICENSE]
    for library, *_ in libraries:
        for part in library["license"].split(" AND "):
            if part not in expression:
                expression.append(part)
    with open(components_path, "w", encoding="utf-8", newline="\n") as file:
        json.dump(
            components(" AND ".join(expression), libraries, taken, version_of_glibc),
            file,
            indent=2,
        )
        file.write("\n")


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    main(*sys.argv[1:])
