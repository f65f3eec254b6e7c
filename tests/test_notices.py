# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""The code of others in each program: its THIRD-PARTY-NOTICES names every
library that the linker took code from, as the linker's own map says, with
the licence texts that the kind of link asks for; a changed link changes
the notices, and a library of unknown licence stops the build."""

import hashlib
import json
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import unittest

from settings import BUILD, C_SOURCE_SKIP_REASON, CMAKE, READELF, SOURCE, VERSION
from builds import c_library_version
from support import checked, read

SCRIPT = os.path.join(SOURCE, "cmake", "scripts", "link", "notices.py")
LGPL = re.compile(r"GNU LESSER GENERAL PUBLIC LICENSE\n\s+Version 2\.1, February 1999")
# What the notices say in place of glibc's LICENSES, where this machine lacks its source.
NO_C_LIBRARY_SOURCE = (
    "[glibc's LICENSES is read from its source, of the version linked, which this "
    "machine does not have.]"
)
ZPL_CLAUSE_2 = (
    "2. Redistributions in binary form must reproduce the accompanying copyright "
    "notice, this list of conditions, and the following disclaimer in the "
    "documentation and/or other materials provided with the distribution."
)
DISCLAIMER = "THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS ``AS IS'' AND ANY"


def builds():
    return read(os.path.join(BUILD, "release-builds.txt")).decode().split()


def c_library_notices():
    """glibc's LICENSES, from glibc-source's archive of the version that the
    static program holds, which the release carries."""
    version = c_library_version().split("-")[0]
    with tarfile.open(f"/usr/src/glibc/glibc-{version}.tar.xz") as archive:
        return archive.extractfile(f"glibc-{version}/LICENSES").read().decode().rstrip("\n")


def sha512(text):
    return hashlib.sha512(text.encode()).hexdigest()


def taken_by_the_link(map_text):
    """The names of the files outside the build tree that the map says the
    program holds code of: archives with members included, objects loaded
    whole (link-time optimisation's own objects aside)."""
    archives = set(
        re.findall(
            r"^(/[^\s()]+\.a)\([^()]+\)", map_text.split("\nDiscarded input sections")[0], re.M
        )
    )
    objects = {
        path
        for path in re.findall(r"^LOAD (/\S+\.o)$", map_text, re.M)
        if not re.search(r"\.ltrans[0-9]+\.ltrans\.o$|\.debug\.temp\.o$", path)
    }
    return {os.path.basename(path) for path in archives | objects}


def named_in(notices):
    """The file names that the notices' "Taken from" sentences list."""
    taken = re.findall(r"Taken from (.*?)\. Licence:", re.sub(r"\n +", " ", notices))
    return set(re.findall(r"([\w+.-]+\.[ao]) \(", " ".join(taken)))


# A small map of a static link, in the GNU linker's form, of files in a
# folder that no package holds: archive members and whole objects of the C
# library and of libgcc, beside what the notices must leave out (the
# project's own archive and objects, link-time optimisation's object, an
# archive that a LOAD line names but whose members the link did not take,
# and a member that it discarded).
FIXTURE_MAP = """\
Archive member included to satisfy reference by file (symbol)

{root}/lib/libc.a(printf.o)
                              CMakeFiles/clock-report-object.dir/main.cpp.o (printf)
{root}/gcc/libgcc_eh.a(unwind-dw2.o)
                              {root}/lib/libc.a(printf.o) (_Unwind_Find_FDE)
libown.a(own.o)               CMakeFiles/clock-report-object.dir/main.cpp.o (own)

Discarded input sections

{root}/lib/libm.a(s_sin.o)
 .text          0x0000000000000000        0x0 {root}/lib/libm.a(s_sin.o)

Memory Configuration

Name             Origin             Length             Attributes
*default*        0x0000000000000000 0xffffffffffffffff

Linker script and memory map

LOAD {root}/lib/Scrt1.o
LOAD {root}/lib/crti.o
LOAD {root}/gcc/crtbeginS.o
LOAD CMakeFiles/clock-report-object.dir/main.cpp.o
LOAD /tmp/ccX1b2c3.ltrans0.ltrans.o
LOAD {root}/lib/libm.a
LOAD {root}/gcc/crtendS.o
LOAD {root}/lib/crtn.o
"""


class Notices(unittest.TestCase):
    def test_a_small_map_gives_the_notices_written_here(self):
        with tempfile.TemporaryDirectory() as directory:
            # The files of the map, in a folder that no package holds, each
            # holding its own name.
            root = os.path.join(directory, "root")
            for name in re.findall(r"\{root\}/(\S+?\.[ao])\b", FIXTURE_MAP):
                os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
                with open(os.path.join(root, name), "w", encoding="ascii") as file:
                    file.write(name)
            notices, said, components = self.notices_of(FIXTURE_MAP.format(root=root), directory)
        self.assertIsNotNone(notices, said)
        # The SBOMs' components, from the same reading: each library with
        # the files it was taken from, and no package or version known.
        libraries = components["libraries"]
        self.assertEqual(
            {(library["version"], library["package"], library["source"]) for library in libraries},
            {(None, None, None)},
        )
        self.assertEqual(
            [
                (
                    library["key"],
                    [
                        (os.path.relpath(entry["path"], root), entry["members"], entry["sha512"])
                        for entry in library["files"]
                    ],
                )
                for library in libraries
            ],
            [
                ("glibc", [("lib/libc.a", 1, sha512("lib/libc.a"))]),
                (
                    "glibc-start",
                    [
                        ("lib/Scrt1.o", None, sha512("lib/Scrt1.o")),
                        ("lib/crti.o", None, sha512("lib/crti.o")),
                        ("lib/crtn.o", None, sha512("lib/crtn.o")),
                    ],
                ),
                (
                    "libgcc",
                    [
                        ("gcc/crtbeginS.o", None, sha512("gcc/crtbeginS.o")),
                        ("gcc/crtendS.o", None, sha512("gcc/crtendS.o")),
                        ("gcc/libgcc_eh.a", 1, sha512("gcc/libgcc_eh.a")),
                    ],
                ),
            ],
        )
        # What the packages say: the licence of all, and a C library of no
        # known version, whose source cannot be named.
        self.assertEqual(
            (components["license"], components["built_using"], components["c_library_source"]),
            (
                "MIT AND LGPL-2.1-or-later AND BSD-3-Clause AND HPND AND ISC"
                " AND Inner-Net-2.0 AND SunPro AND LGPL-2.1-or-later WITH GCC-exception-2.0"
                " AND GPL-3.0-or-later WITH GCC-exception-3.1",
                None,
                {"version": None, "archives": []},
            ),
        )
        self.assertEqual(
            re.findall(r"^\d+\. (.*)$", notices, re.M),
            [
                "The GNU C Library (glibc)",
                "The GNU C Library's start-up files",
                "GCC's runtime library (libgcc)",
            ],
        )
        self.assertEqual(
            re.findall(r"Taken from (.*?)\.(?: |$)", re.sub(r"\n +", " ", notices), re.M),
            [
                "libc.a (1 of its members)",
                "Scrt1.o (whole), crti.o (whole), crtn.o (whole)",
                "crtbeginS.o (whole), crtendS.o (whole), libgcc_eh.a (1 of its members)",
            ],
        )
        self.assertRegex(notices, LGPL)
        # No glibc-source of a version that no package says: the notices
        # say that they lack its LICENSES, which no release goes out without.
        self.assertIn(NO_C_LIBRARY_SOURCE, re.sub(r"\s+", " ", notices))

    def test_each_program_names_what_its_link_took(self):
        for build in builds():
            with self.subTest(build=os.path.basename(build)):
                notices = read(os.path.join(build, "THIRD-PARTY-NOTICES")).decode()
                taken = taken_by_the_link(read(os.path.join(build, "clock-report.map")).decode())
                self.assertTrue(taken)
                self.assertEqual(named_in(notices), taken)
                self.assertIn(f"clock-report {VERSION} for ", notices.splitlines()[0])
                windows = os.path.exists(os.path.join(build, "clock-report.exe"))
                if windows:
                    self.assertIn("1. The mingw-w64 runtime, version ", notices)
                    self.assertIn(ZPL_CLAUSE_2, re.sub(r"\s+", " ", notices))
                    self.assertIn(DISCLAIMER, notices)
                    self.assertNotRegex(notices, LGPL)
                    continue
                # The kind of link, from the program itself: a static one
                # holds the C library, with its licence's text; a dynamic
                # one only its start-up files, under their exception.
                headers = checked([READELF, "-W", "-l", os.path.join(build, "clock-report")])
                static = "INTERP" not in headers
                self.assertEqual("The GNU C Library (glibc), version" in notices, static)
                self.assertEqual(bool(LGPL.search(notices)), static)
                self.assertIn("The GNU C Library's start-up files, version", notices)
                self.assertIn("GCC's runtime library (libgcc), version", notices)
                components = json.loads(read(os.path.join(build, "third-party.json")))
                self.assertEqual(
                    components["built_using"],
                    f"glibc (= {components['c_library_source']['version']})" if static else None,
                )
                # And the notices of the code that glibc took from others,
                # word for word as its source of the version linked has them;
                # without that source, the notices say that they lack them.
                if not static:
                    self.assertNotIn("LICENSES", notices)
                elif C_SOURCE_SKIP_REASON:
                    self.assertIn(NO_C_LIBRARY_SOURCE, re.sub(r"\s+", " ", notices))
                else:
                    self.assertNotIn(NO_C_LIBRARY_SOURCE, re.sub(r"\s+", " ", notices))
                    self.assertIn(c_library_notices(), notices)

    def test_the_components_agree_with_the_notices(self):
        """What the SBOMs are made from names what the notices name: the
        same libraries, versions and packages, the same files with the sums
        of those the linker took, and the same licence."""
        for build in builds():
            with self.subTest(build=os.path.basename(build)):
                # The list of libraries, before the texts that follow it.
                text = read(os.path.join(build, "THIRD-PARTY-NOTICES")).decode()
                text = text.split("\n" + "=" * 76 + "\n")[0]
                notices = re.sub(r"\n +", " ", text)
                components = json.loads(read(os.path.join(build, "third-party.json")))
                headings = re.findall(r"^\d+\. (.*)$", text, re.M)
                self.assertEqual(len(headings), len(components["libraries"]))
                for heading, library in zip(headings, components["libraries"]):
                    name = library["name"][0].upper() + library["name"][1:]
                    self.assertEqual(heading, f"{name}, version {library['version']}")
                    package = library["package"]
                    self.assertIn(
                        f"{heading} From Debian's package {package['name']} {package['version']}",
                        notices,
                    )
                    self.assertIn(f"Licence: {library['license']}.", notices)
                    for entry in library["files"]:
                        self.assertEqual(
                            hashlib.sha512(read(entry["path"])).hexdigest(), entry["sha512"]
                        )
                self.assertEqual(
                    {
                        os.path.basename(entry["path"])
                        for library in components["libraries"]
                        for entry in library["files"]
                    },
                    named_in(notices),
                )

    def notices_of(self, map_text, directory):
        path = os.path.join(directory, "changed.map")
        with open(path, "w", encoding="utf-8") as file:
            file.write(map_text)
        made = subprocess.run(
            [
                sys.executable,
                SCRIPT,
                path,
                BUILD,
                "clock-report",
                os.path.join(directory, "NOTICES"),
                os.path.join(directory, "components.json"),
            ],
            capture_output=True,
            text=True,
            timeout=120,
            check=False,
        )
        if made.returncode:
            return None, made.stderr, None
        return (
            read(os.path.join(directory, "NOTICES")).decode(),
            "",
            json.loads(read(os.path.join(directory, "components.json"))),
        )

    def test_a_changed_link_changes_the_notices(self):
        """The native program's real map, with a library taken out or put
        in, gives notices that say so, or no notices at all."""
        real = read(os.path.join(BUILD, "clock-report.map")).decode()
        libc = re.search(r"^(/\S+/)libc\.a\(", real, re.M)
        gcc = re.search(r"^LOAD (/\S+/)crtbeginS?\.o$", real, re.M).group(1)
        header = "Archive member included to satisfy reference by file (symbol)\n\n"

        def added(path, name):
            # A dynamic link may have taken no archive member, and have no
            # such section.
            entry = f"{path}({name})\n                              main.cpp.o (symbol)\n"
            if header in real:
                return real.replace(header, header + entry, 1)
            return header + entry + "\n" + real

        def without(pattern):
            return "\n".join(line for line in real.split("\n") if not re.search(pattern, line))

        # Each library that the link took, taken out; libstdc++, which a
        # build may or may not take, put in where it is not there.
        stdcxx = "GCC's C++ library (libstdc++)"
        rows = [
            (
                "libgcc taken out",
                without(r"/libgcc(_eh)?\.a|/crt(begin|end)S?\.o"),
                "GCC's runtime library",
                "libgcc",
                False,
            )
        ]
        if re.search(r"^/\S+/libstdc\+\+\.a\(", real, re.M):
            rows.append(
                ("libstdc++ taken out", without(r"/libstdc\+\+\.a\("), stdcxx, "libstdc++", False)
            )
        else:
            rows.append(
                (
                    "libstdc++ put in",
                    added(f"{gcc}libstdc++.a", "ios_init.o"),
                    stdcxx,
                    "libstdc++",
                    True,
                )
            )
        if libc:
            rows.append(
                (
                    "the C library taken out",
                    without(r"/libc\.a\("),
                    "The GNU C Library (glibc), version",
                    "glibc",
                    False,
                )
            )
        with tempfile.TemporaryDirectory() as directory:
            notices, said, components = self.notices_of(real, directory)
            self.assertIsNotNone(notices, said)
            for name, map_text, library, key, present in rows:
                with self.subTest(name):
                    changed, said, changed_components = self.notices_of(map_text, directory)
                    self.assertIsNotNone(changed, said)
                    self.assertEqual(library in changed, present)
                    self.assertNotEqual(library in notices, present)
                    # The SBOMs' components change with the notices.
                    for held, present_there in (
                        (changed_components, present),
                        (components, not present),
                    ):
                        keys = [library["key"] for library in held["libraries"]]
                        self.assertEqual(key in keys, present_there)
                    if name == "the C library taken out":
                        # Nor its licence, its text, or the source it asks for.
                        self.assertNotIn("LGPL-2.1-or-later AND", changed_components["license"])
                        self.assertIsNone(changed_components["built_using"])
                        self.assertIsNone(changed_components["c_library_source"])
                        self.assertIsNone(LGPL.search(changed))
            with self.subTest("a library of unknown licence put in"):
                changed, said, _ = self.notices_of(added("/usr/lib/libunknown.a", "a.o"), directory)
                self.assertIsNone(changed)
                self.assertIn("/usr/lib/libunknown.a, whose library and licence", said)

    def test_no_release_of_a_static_program_without_its_c_library_source(self):
        """A build whose program holds the C library, on a machine without
        that library's source, makes no release, and says why."""
        with tempfile.TemporaryDirectory() as directory:
            build = os.path.join(directory, "build")
            os.mkdir(build)
            with open(os.path.join(build, "release-builds.txt"), "w", encoding="utf-8") as file:
                file.write(build + "\n")
            with open(os.path.join(build, "third-party.json"), "w", encoding="utf-8") as file:
                json.dump(
                    {
                        "license": "MIT AND LGPL-2.1-or-later",
                        "built_using": "glibc (= 2.36-9)",
                        "c_library_source": {
                            "version": "2.36-9",
                            "archives": ["glibc-2.36-9.tar.xz", "glibc-2.36-9-debian.tar.xz"],
                        },
                        "libraries": [],
                    },
                    file,
                )
            settings = os.path.join(build, "release-settings.json")
            with open(settings, "w", encoding="utf-8") as file:
                json.dump(
                    {
                        "SOURCE_DIR": SOURCE,
                        "BUILD_DIR": build,
                        "VERSION": VERSION,
                        "CPACK": "cpack",
                        "PYTHON": sys.executable,
                        "FALLBACK_SOURCE_DATE": "0",
                    },
                    file,
                )
            output = os.path.join(build, "packages")
            scripts = os.path.join(SOURCE, "cmake", "scripts", "release")
            made = subprocess.run(
                [
                    "sh",
                    os.path.join(scripts, "whole-release.sh"),
                    output,
                    CMAKE,
                    f"-DSETTINGS={settings}",
                    "-P",
                    os.path.join(scripts, "make-packages.cmake"),
                ],
                capture_output=True,
                text=True,
                timeout=120,
                check=False,
            )
            self.assertNotEqual(made.returncode, 0)
            said = re.sub(r"\s+", " ", made.stderr)
            self.assertIn(f"no release of {build}'s program without its C library's source", said)
            self.assertIn(
                "holds the C library (glibc 2.36-9), whose licence asks that its "
                "complete source go with it",
                said,
            )
            self.assertFalse(os.path.exists(output))


if __name__ == "__main__":
    unittest.main()
