# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""What users install: the install tree, the manual page, the .tar.gz and
the .deb, each unpacked and its program run."""

import datetime
import email.utils
import gzip
import itertools
import os
import re
import shlex
import socket
import subprocess
import tarfile
import tempfile
import time
import unittest

from settings import (
    ARCHITECTURE,
    BUILD,
    C_LIBRARY_PACKAGE,
    CMAKE,
    CPACK,
    DESCRIPTION,
    EMULATOR,
    FALLBACK_SOURCE_DATE,
    HOMEPAGE,
    LINUX_ARCHITECTURES,
    MAINTAINER,
    READELF,
    RPM_ARCHITECTURE,
    SOURCE,
    STATIC,
    TREES,
    TRIPLETS,
    VERSION,
)
from builds import (
    c_library_version,
    clone,
    configure_build,
    machine_without,
    released_changelog,
)
import exit_statuses
from oracle import assert_reports_present
from support import checked, files_below, readme_block, run_program


COMMON = {
    "bin/clock-report",
    "share/man/man1/clock-report.1.gz",
    "share/doc/clock-report/README.md",
    "share/doc/clock-report/THIRD-PARTY-NOTICES",
}
FILES = COMMON | {"share/doc/clock-report/LICENSE"}
# The Debian package has a copyright file and a changelog in place of LICENSE,
# and, for a static program, lintian's override.
DEB_FILES = (
    {f"usr/{name}" for name in COMMON}
    | {"usr/share/doc/clock-report/copyright", "usr/share/doc/clock-report/changelog.gz"}
    | ({"usr/share/lintian/overrides/clock-report"} if STATIC else set())
)


def package(generator, output):
    checked(
        [CPACK, "-G", generator, "-B", output, "--config", os.path.join(BUILD, "CPackConfig.cmake")]
    )
    built = [name for name in os.listdir(output) if os.path.isfile(os.path.join(output, name))]
    if len(built) != 1:
        raise AssertionError(f"{generator} made {built}")
    return os.path.join(output, built[0])


def read_file(path, mode="r"):
    with open(path, mode) as file:
        return file.read()


def line_of(text, index):
    """The number of the line of `text` that holds its character `index`."""
    return text.count("\n", 0, index) + 1


def documents():
    """The project's documents, each its path in the tree."""
    return ["README.md", "CONTRIBUTING.md", "SECURITY.md"] + [
        os.path.join("docs", name) for name in sorted(os.listdir(os.path.join(SOURCE, "docs")))
    ]


class Packaged(unittest.TestCase):
    def assertRuns(self, program):
        before = int(time.time())
        result = run_program(program, env={"TZ": "UTC"})
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        assert_reports_present(self, result.stdout, before, int(time.time()))

    def assertStripped(self, program):
        # Stripped as Debian strips: no symbols, and no note of the tools.
        sections = checked([READELF, "-W", "-S", program])
        for section in (".symtab", ".comment", ".note "):
            self.assertNotIn(section, sections)

    def assertManualPage(self, path):
        with gzip.open(path, "rb") as compressed:
            self.assertEqual(
                compressed.read(), read_file(os.path.join(BUILD, "clock-report.1"), "rb")
            )
        # gzip -n: no name and no time in the header.
        header = read_file(path, "rb")[:10]
        self.assertEqual((header[3] & 0x08, header[4:8]), (0, b"\0\0\0\0"))


class Installed(Packaged):
    def test_install_tree(self):
        with tempfile.TemporaryDirectory() as prefix:
            checked([CMAKE, "--install", BUILD, "--prefix", prefix])
            self.assertEqual(set(files_below(prefix)), FILES)
            # The notices of this build's link.
            self.assertEqual(
                read_file(
                    os.path.join(prefix, "share/doc/clock-report/" "THIRD-PARTY-NOTICES"), "rb"
                ),
                read_file(os.path.join(BUILD, "THIRD-PARTY-NOTICES"), "rb"),
            )
            self.assertManualPage(os.path.join(prefix, "share/man/man1/clock-report.1.gz"))
            self.assertRuns(os.path.join(prefix, "bin/clock-report"))

    def test_stripped_install(self):
        with tempfile.TemporaryDirectory() as prefix:
            checked([CMAKE, "--install", BUILD, "--prefix", prefix, "--strip"])
            self.assertStripped(os.path.join(prefix, "bin/clock-report"))
            self.assertRuns(os.path.join(prefix, "bin/clock-report"))

    def test_tarball(self):
        with tempfile.TemporaryDirectory() as output:
            tarball = package("TGZ", output)
            top = f"clock-report-{VERSION}-Linux-{ARCHITECTURE}"
            self.assertEqual(os.path.basename(tarball), top + ".tar.gz")
            with tarfile.open(tarball) as archive:
                names = {member.name for member in archive.getmembers() if member.isfile()}
                self.assertEqual(names, {f"{top}/{name}" for name in FILES})
                # Older Pythons have no extraction filters; this archive is our own.
                if hasattr(tarfile, "data_filter"):
                    archive.extractall(output, filter="data")
                else:
                    archive.extractall(output)
            self.assertStripped(os.path.join(output, top, "bin/clock-report"))
            self.assertRuns(os.path.join(output, top, "bin/clock-report"))


class ManualPage(unittest.TestCase):
    # As configure makes it from clock-report.1.in.
    PAGE = os.path.join(BUILD, "clock-report.1")

    def test_manual_page_renders_without_warnings(self):
        result = subprocess.run(
            ["groff", "-man", "-ww", "-z", "-Tutf8", self.PAGE],
            capture_output=True,
            text=True,
            timeout=30,
            check=False,
        )
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        result = subprocess.run(
            ["man", "--warnings", "-l", self.PAGE],
            capture_output=True,
            text=True,
            timeout=30,
            check=False,
            env={"PATH": "/usr/bin:/bin", "MANPAGER": "cat", "MANWIDTH": "80"},
        )
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertIn("EXIT STATUS", result.stdout)
        # The NAME line fits on one line of an 80-column terminal.
        lines = result.stdout.splitlines()
        name = lines[lines.index("NAME") + 1]
        self.assertTrue(name.strip().startswith("clock-report - "), name)
        self.assertEqual(lines[lines.index("NAME") + 2], "")

    def test_manual_page_is_lint_clean(self):
        result = subprocess.run(
            ["mandoc", "-Tlint", "-Wstyle", self.PAGE],
            capture_output=True,
            text=True,
            timeout=30,
            check=False,
        )
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))


class Facts(unittest.TestCase):
    """What is written in more than one place agrees with where it is made."""

    def test_manual_page_and_fallback_date_name_this_release(self):
        # The date is the changelog's newest entry's, the version the project's.
        with open(os.path.join(SOURCE, "packaging/debian/changelog"), encoding="utf-8") as file:
            changelog = file.read()
        # The changes since, if any, wait in an entry of their own above it.
        changelog = released_changelog(changelog)
        self.assertTrue(
            changelog.startswith(f"clock-report ({VERSION}) "),
            f"packaging/debian/changelog: the newest released entry is {changelog[:40]!r}, "
            f"where CMakeLists.txt has the version {VERSION}",
        )
        signed = re.search(r"^ -- .+?  (.+)$", changelog, re.MULTILINE)[1]
        released = email.utils.parsedate_to_datetime(signed).date()
        title = read_file(os.path.join(BUILD, "clock-report.1")).splitlines()[0]
        self.assertEqual(
            shlex.split(title)[:5],
            [".TH", "CLOCK-REPORT", "1", released.isoformat(), f"clock-report {VERSION}"],
        )
        # Written in no file by hand: the template leaves both to configure.
        template = read_file(os.path.join(SOURCE, "clock-report.1.in")).splitlines()[0]
        self.assertNotIn(VERSION, template)
        self.assertNotIn(released.isoformat(), template)
        # A tree that is not a git checkout is built at the release's date.
        midnight = datetime.datetime.combine(released, datetime.time(), datetime.timezone.utc)
        self.assertEqual(int(FALLBACK_SOURCE_DATE), int(midnight.timestamp()))

    def test_a_version_without_its_changelog_entry_does_not_configure(self):
        with tempfile.TemporaryDirectory() as work:
            tree = os.path.join(work, "clock-report")
            clone(tree)
            path = os.path.join(tree, "CMakeLists.txt")
            with open(path, encoding="utf-8") as file:
                text = file.read()
            with open(path, "w", encoding="utf-8") as file:
                file.write(text.replace(f"VERSION {VERSION}\n", "VERSION 9.9.9\n", 1))
            configured = configure_build(
                tree, os.path.join(work, "build"), "-DCLOCK_REPORT_WINDOWS=OFF", check=False
            )
            self.assertNotEqual(configured.returncode, 0)
            self.assertIn(
                f"The newest released entry of packaging/debian/changelog is of {VERSION}, "
                "the project of 9.9.9",
                " ".join(configured.stderr.split()),
            )

    def test_changes_wait_for_their_release_in_an_unreleased_entry(self):
        # An entry for the distribution UNRELEASED above the release's: a
        # development build packages the releases' entries alone, and a
        # release configure refuses it.
        with tempfile.TemporaryDirectory() as work:
            tree = os.path.join(work, "clock-report")
            clone(tree, keep_unreleased=False)
            path = os.path.join(tree, "packaging/debian/changelog")
            released = read_file(path)
            with open(path, "w", encoding="utf-8") as file:
                file.write(
                    "clock-report (9.9.9) UNRELEASED; urgency=medium\n\n  * A change.\n\n"
                    f" -- {MAINTAINER}  Fri, 01 Jan 2027 00:00:00 +0000\n\n" + released
                )
            build = os.path.join(work, "build")
            configure_build(tree, build, "-DCLOCK_REPORT_WINDOWS=OFF")
            self.assertEqual(read_file(os.path.join(build, "released-changelog")), released)
            configured = configure_build(tree, build, "-DCLOCK_REPORT_RELEASE=ON", check=False)
            self.assertNotEqual(configured.returncode, 0)
            self.assertIn(
                "The release cannot be made: the newest entry of packaging/debian/changelog is "
                "UNRELEASED (9.9.9)",
                " ".join(configured.stderr.split()),
            )

    def test_the_licence_text_is_the_one_that_reuse_reads(self):
        self.assertEqual(
            read_file(os.path.join(SOURCE, "LICENSES", "MIT.txt")),
            read_file(os.path.join(SOURCE, "LICENSE")),
        )

    def test_security_policy_names_the_default_contact(self):
        # The maintainer's address, which the security contact defaults to.
        settings = read_file(os.path.join(SOURCE, "cmake/packager-settings.cmake"))
        address = re.search(r'set\(CLOCK_REPORT_MAINTAINER "[^"<]*<([^>"]+)>"', settings)[1]
        policy = " ".join(read_file(os.path.join(SOURCE, "SECURITY.md")).split())
        self.assertIn(f"Report it privately, to {address},", policy)

    def test_the_exit_statuses_are_those_of_the_table(self):
        # README.md's table, the manual page's EXIT STATUS section and
        # main.cpp's messages follow tests/exit_statuses.py: each place that
        # does not is named, with its line, and with what the table says.
        wrong = []
        readme = read_file(os.path.join(SOURCE, "README.md")).splitlines()
        rows = exit_statuses.readme_rows()
        if rows[0] not in readme:
            wrong.append(f"README.md: no line {rows[0]!r}, the head of the table of exit statuses")
        else:
            start = readme.index(rows[0])
            found = readme[start : start + len(rows) + 1]
            for number, (line, expected) in enumerate(
                itertools.zip_longest(found, rows + [""], fillvalue=None), start + 1
            ):
                if line != expected:
                    wrong.append(f"README.md:{number}: {line!r}, where the table has {expected!r}")
        # The manual page gives each status once, in the table's order, and
        # quotes each message.
        page = read_file(os.path.join(SOURCE, "clock-report.1.in"))
        section = re.search(r"^\.SH EXIT STATUS\n(.*?)^\.SH ", page, re.MULTILINE | re.DOTALL)
        if section is None:
            wrong.append("clock-report.1.in: no .SH EXIT STATUS section")
        else:
            at = f"clock-report.1.in:{line_of(page, section.start(1)) - 1}: EXIT STATUS"
            statuses = list(map(str, dict.fromkeys(row.status for row in exit_statuses.ROWS)))
            given = re.findall(r"^\.TP\n\.B ([0-9]+)$", section[1], re.MULTILINE)
            if given != statuses:
                wrong.append(f"{at} gives the statuses {given}, where the table has {statuses}")
            for row in exit_statuses.ROWS:
                if row.message and f'"clock-report: {row.message}"' not in section[1]:
                    wrong.append(f'{at} quotes no "clock-report: {row.message}" (row {row.key!r})')
        # Each failure of the code is a row's message, and each row's message
        # is one of the code's, or one of them with the system's reason.
        code = read_file(os.path.join(SOURCE, "main.cpp"))
        failures = {
            found[1]: line_of(code, found.start())
            for found in re.finditer(r'\bfail\("([^"]*)"', code)
        }
        reasoned = {row.message: row.key for row in exit_statuses.ROWS if row.reason}
        for message, number in failures.items():
            if message not in reasoned:
                wrong.append(
                    f'main.cpp:{number}: fail("{message}") is none of the messages that the '
                    f"table gives with a reason: {sorted(reasoned)}"
                )
        for row in exit_statuses.ROWS:
            if not row.message:
                continue
            if row.reason:
                written = row.message in failures
            else:
                written = any(row.message.startswith(f + ": ") for f in failures)
            if not written:
                wrong.append(
                    f"tests/exit_statuses.py: the row {row.key!r} has the message "
                    f'"{row.message}", which no fail() of main.cpp writes'
                )
        if wrong:
            self.fail("\n" + "\n".join(wrong))

    def test_each_quoted_message_is_one_of_the_table(self):
        # Wherever the docs, the manual page or a suite quote a message of
        # the program, it is one of tests/exit_statuses.py (with a reason
        # where its row has one): a suite takes its messages from there.
        places = documents() + ["clock-report.1.in"]
        places += sorted(
            os.path.join("tests", name)
            for name in os.listdir(os.path.join(SOURCE, "tests"))
            if name.endswith(".py") and name != "exit_statuses.py"
        )
        wrong = []
        for place in places:
            lines = read_file(os.path.join(SOURCE, place)).splitlines()
            for number, line in enumerate(lines, 1):
                for said in re.findall(r"\bclock-report: ([^`\"'\\]+)", line):
                    # A suite's text that a value fills in is held to the
                    # part before the value.
                    if "{" in said:
                        # A value in place of the whole message, or of
                        # its reason.
                        fixed = said.split("{", 1)[0]
                        known = (
                            re.fullmatch(r"\{[^{}]*\}(: .*)?", said) is not None
                            if not fixed
                            else exit_statuses.is_message(fixed + "<reason>")
                        )
                    else:
                        known = exit_statuses.is_message(said)
                    if not known:
                        wrong.append(
                            f'{place}:{number}: "clock-report: {said}" is no message of '
                            "tests/exit_statuses.py"
                        )
        if wrong:
            self.fail("\n" + "\n".join(wrong))

    def test_each_architecture_has_its_toolchain_file_and_compiler(self):
        # A toolchain file of two lines for each row of the table, and none
        # for an architecture that the table does not have.
        # The first row is the build machine's, whose compiler is its own.
        toolchains = os.path.join("cmake", "toolchains")
        shared = {"cross.cmake", "linux.cmake", "mingw-w64.cmake"}
        native, *crossed = TRIPLETS
        files = {f"{TRIPLETS[name]}.cmake": name for name in crossed}
        wrong = [
            f"{toolchains}/{name}: the table of cmake/architectures.cmake has no row of its triplet"
            for name in sorted(set(os.listdir(os.path.join(SOURCE, toolchains))) - shared)
            if name not in files
        ]
        for file, name in files.items():
            path = os.path.join(toolchains, file)
            shared_file = "linux.cmake" if name in LINUX_ARCHITECTURES else "mingw-w64.cmake"
            wanted = [
                f"set(CLOCK_REPORT_TRIPLET {TRIPLETS[name]})",
                f"include(${{CMAKE_CURRENT_LIST_DIR}}/{shared_file})",
            ]
            if not os.path.exists(os.path.join(SOURCE, path)):
                wrong.append(f"{path}: missing, for the row {name}: its lines {wanted}")
                continue
            lines = [
                line
                for line in read_file(os.path.join(SOURCE, path)).splitlines()
                if line and not line.startswith("#")
            ]
            if lines != wanted:
                wrong.append(f"{path}: its lines are {lines}, where the row {name} has {wanted}")
        # The README's packages for the tests hold every cross compiler.
        readme = read_file(os.path.join(SOURCE, "README.md"))
        packages = set(readme_block("test-packages").replace("\\\n", " ").split())
        wanted = {f"g++-{TRIPLETS[name]}" for name in crossed if name in LINUX_ARCHITECTURES}
        wanted.add("qemu-user-static")
        for package in sorted(wanted - packages):
            wrong.append(
                f"README.md:{line_of(readme, readme.index('<!-- test-packages -->'))}: the "
                f"packages for the tests lack {package}"
            )
        if wrong:
            self.fail("\n" + "\n".join(wrong))

    def test_the_release_checklist_gives_what_a_release_requires(self):
        # Each setting without which a release configure stops is given by
        # the release command of CONTRIBUTING.md's checklist.
        required = re.findall(
            r'"(CLOCK_REPORT_\w+) is empty', read_file(os.path.join(SOURCE, "cmake/release.cmake"))
        )
        guide = read_file(os.path.join(SOURCE, "CONTRIBUTING.md"))
        section = re.search(r"^## Checklist: a release\n.*?(?=^## )", guide, re.M | re.S)
        self.assertIsNotNone(section, "CONTRIBUTING.md: no section ## Checklist: a release")
        self.assertTrue(required)
        missing = [
            f"CONTRIBUTING.md:{line_of(guide, section.start())}: the release's command gives no "
            f"-D{setting}=, without which cmake/release.cmake stops a release"
            for setting in dict.fromkeys(required)
            if f"-D{setting}=" not in section[0]
        ]
        if missing:
            self.fail("\n" + "\n".join(missing))

    def test_no_prose_lists_the_architectures(self):
        # The table is the list: a list of three or more of its rows in a
        # document or a comment of the program would need an edit with each
        # new row, which nothing would ask for.
        names = "|".join(map(re.escape, LINUX_ARCHITECTURES))
        name = rf"(?<![\w+-])(?:{names})(?![\w+-])"
        listed = re.compile(rf"{name}(?:(?:,|,? and|,? or)\s+{name}){{2,}}")
        wrong = []
        for place in documents() + ["main.cpp"]:
            text = read_file(os.path.join(SOURCE, place))
            flowing = re.sub(r"\n\s*(?://)?\s*", lambda m: " " * len(m[0]), text)
            for found in listed.finditer(flowing):
                wrong.append(
                    f"{place}:{line_of(text, found.start())}: lists architectures "
                    f"({' '.join(found[0].split())}): say the rows of cmake/architectures.cmake "
                    "instead"
                )
        if wrong:
            self.fail("\n" + "\n".join(wrong))

    def test_the_docs_say_each_command_once_and_name_no_other_version(self):
        said = {}
        wrong = []
        for document in documents():
            text = read_file(os.path.join(SOURCE, document))
            # A version of the program that is not this one would need a
            # maintainer's edit at each release.
            for found in re.finditer(r"clock-report[-_ (]+([0-9]+\.[0-9]+\.[0-9]+)", text):
                if found[1] != VERSION:
                    wrong.append(
                        f"{document}:{line_of(text, found.start())}: names {found[0]!r}, where "
                        f"the project is {VERSION}: say <version>"
                    )
            blocks = re.findall(r"^ *```(?:sh|bat)\n(.*?)^ *```", text, re.MULTILINE | re.DOTALL)
            for block in blocks:
                # A command goes on over its line where a quote is still open.
                command = ""
                for line in block.replace("\\\n", " ").splitlines():
                    command += line + "\n"
                    try:
                        shlex.split(command, comments=True)
                    except ValueError:
                        continue
                    command = " ".join(command.split())
                    if command and not command.startswith("#"):
                        said.setdefault(command, []).append(document)
                    command = ""
        for command, where in said.items():
            if len(where) > 1:
                wrong.append(f"{', '.join(where)}: each says {command!r}: say it once")
        if wrong:
            self.fail("\n" + "\n".join(wrong))


class Deb(Packaged):
    def test_deb(self):
        with tempfile.TemporaryDirectory() as output:
            deb = package("DEB", output)
            self.assertEqual(os.path.basename(deb), f"clock-report_{VERSION}_{ARCHITECTURE}.deb")

            def field(name):
                return checked(["dpkg-deb", "-f", deb, name]).strip()

            self.assertEqual(
                (field("Package"), field("Version"), field("Architecture"), field("Section")),
                ("clock-report", VERSION, ARCHITECTURE, "utils"),
            )
            self.assertEqual((field("Maintainer"), field("Homepage")), (MAINTAINER, HOMEPAGE))
            description = field("Description").splitlines()
            self.assertEqual(description[0], DESCRIPTION)
            self.assertLessEqual(max(map(len, description)), 80)
            root = os.path.join(output, "root")
            checked(["dpkg-deb", "-x", deb, root])
            # A program that holds the C library names its source package,
            # of the version it was linked from.
            self.assertEqual(
                field("Built-Using"), f"glibc (= {c_library_version()})" if STATIC else ""
            )
            # A static program needs no other package; a dynamic one the C
            # library, at least at the version of the newest symbol it uses,
            # or it would install where it cannot start.
            if STATIC:
                self.assertEqual(field("Depends"), "")
            else:
                libc = re.escape(C_LIBRARY_PACKAGE) if C_LIBRARY_PACKAGE else r"libc[0-9.]+"
                depends = re.fullmatch(rf"{libc} \(>= ([0-9.]+)\)", field("Depends"))
                self.assertIsNotNone(depends, field("Depends"))
                needed = checked(
                    [
                        READELF,
                        "--wide",
                        "--version-info",
                        os.path.join(root, "usr/bin/clock-report"),
                    ]
                )
                newest = max(
                    tuple(map(int, version.split(".")))
                    for version in re.findall(r"\bGLIBC_([0-9.]+)\b", needed)
                )
                self.assertGreaterEqual(tuple(map(int, depends[1].split("."))), newest)
            self.assertEqual(set(files_below(root)), DEB_FILES)
            self.assertStripped(os.path.join(root, "usr/bin/clock-report"))
            self.assertManualPage(os.path.join(root, "usr/share/man/man1/clock-report.1.gz"))
            doc = os.path.join(root, "usr/share/doc/clock-report")
            # The copyright file is LICENSE's text, in Debian's format.
            copyright = read_file(os.path.join(doc, "copyright"))
            self.assertTrue(copyright.startswith("Format: "))
            self.assertIn(f"\nUpstream-Contact: {MAINTAINER}\n", copyright)
            license_text = read_file(os.path.join(SOURCE, "LICENSE")).split("\n\n", 1)[1]
            quoted = re.search(r"^License: Expat\n((?: .*\n)+)", copyright, re.MULTILINE)
            self.assertIsNotNone(quoted, copyright)
            self.assertEqual(
                ["" if line == " ." else line[1:] for line in quoted.group(1).splitlines()],
                license_text.rstrip("\n").splitlines(),
            )
            # The changelog's newest entry is this version.
            with gzip.open(os.path.join(doc, "changelog.gz"), "rt") as changelog:
                self.assertEqual(changelog.readline().split()[:2], ["clock-report", f"({VERSION})"])
            self.assertRuns(os.path.join(root, "usr/bin/clock-report"))


class Rpm(Packaged):
    def test_without_cpio_or_file_configure_says_so_and_makes_no_rpm(self):
        """A release reads each .rpm's program with cpio, and rpmbuild's
        scripts run file: without either, the .rpm is left out, in
        configure's one line, before anything runs."""
        for tool in ("cpio", "file"):
            with self.subTest(tool), tempfile.TemporaryDirectory() as directory:
                env = machine_without(directory, tool)
                build = os.path.join(directory, "build")
                configured = configure_build(
                    SOURCE, build, "-DCLOCK_REPORT_WINDOWS=OFF", "-DCLOCK_REPORT_LINUX_CROSS=OFF",
                    "-DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF", env=env, check=False,
                )  # fmt: skip
                said = configured.stdout + configured.stderr
                self.assertEqual(configured.returncode, 0, said)
                self.assertIn(
                    "-- Not found: rpmbuild and rpm2cpio (package rpm), cpio (package cpio), "
                    "file (package file); left out: the .rpm package and its tests\n",
                    said,
                )
                with open(os.path.join(build, "CPackConfig.cmake"), encoding="utf-8") as file:
                    self.assertNotIn(
                        "RPM", re.search(r'set\(CPACK_GENERATOR "([^"]*)"', file.read())[1]
                    )

    def test_rpm(self):
        with tempfile.TemporaryDirectory() as output:
            rpm = package("RPM", output)
            self.assertEqual(
                os.path.basename(rpm), f"clock-report-{VERSION}-1.{RPM_ARCHITECTURE}.rpm"
            )

            def query(*options):
                return checked(["rpm", "-qp", *options, rpm])

            fields = ("NAME", "VERSION", "RELEASE", "ARCH", "URL", "PACKAGER", "SUMMARY")
            self.assertEqual(
                query("--qf", "\n".join(f"%{{{name}}}" for name in fields)).splitlines(),
                ["clock-report", VERSION, "1", RPM_ARCHITECTURE, HOMEPAGE, MAINTAINER, DESCRIPTION],
            )
            # The licences of all it holds: its own, libgcc's and the C
            # library's start-up files' in every program, and the C
            # library's where it is static, with those of the code that
            # it took from others (its LICENSES).
            glibc = ["LGPL-2.1-or-later", "BSD-3-Clause", "HPND", "ISC", "Inner-Net-2.0", "SunPro"]
            self.assertEqual(
                query("--qf", "%{LICENSE}").split(" AND "),
                [
                    "MIT",
                    *(glibc if STATIC else []),
                    "LGPL-2.1-or-later WITH GCC-exception-2.0",
                    "GPL-3.0-or-later WITH GCC-exception-3.1",
                ],
            )
            # Made the same wherever it is built: no build machine's name.
            self.assertNotIn(query("--qf", "%{BUILDHOST}"), (socket.gethostname(), "localhost", ""))
            description = query("--qf", "%{DESCRIPTION}").splitlines()
            self.assertTrue(description[0].startswith("clock-report reads the system clock"))
            self.assertLessEqual(max(map(len, description)), 80)
            changelog = query("--changelog").splitlines()
            self.assertRegex(changelog[0], rf"^\* \w{{3}} \w{{3}} \d+ \d{{4}} .+ - {VERSION}-1$")

            # Its own files and folders only: not /usr/share/man, say.
            doc = "/usr/share/doc/clock-report"
            self.assertEqual(
                set(query("--list").splitlines()), {f"/usr/{name}" for name in FILES} | {doc}
            )
            self.assertEqual(
                query("--licensefiles").splitlines(),
                [f"{doc}/LICENSE", f"{doc}/THIRD-PARTY-NOTICES"],
            )
            self.assertIn(f"{doc}/README.md", query("--docfiles").splitlines())

            # A static program needs nothing but RPM itself; a dynamic one
            # the C library and its loader.
            requires = [
                line for line in query("--requires").splitlines() if not line.startswith("rpmlib(")
            ]
            if STATIC:
                self.assertEqual(requires, [])
            else:
                self.assertTrue(any(need.startswith("libc.so.6(") for need in requires), requires)
                for need in requires:
                    self.assertRegex(
                        need, r"^(libc\.so\.6|libm\.so\.6|ld(64)?[-.][^ ]*|rtld\(GNU_HASH\))"
                    )
            data = read_file(rpm, "rb")
            for path in TREES:
                self.assertNotIn(path.encode(), data)
            self.assertRegex(checked(["rpm", "-K", rpm]), r": digests OK$")
            self.check_installed(rpm)

    def check_installed(self, rpm):
        # Into a scratch root, with its own database; a dynamic program's C
        # library is not there, and a cross-built one is not this machine's.
        with tempfile.TemporaryDirectory() as root:
            database = ["--root", root, "--dbpath", "/var/lib/rpm"]
            lenient = [] if STATIC else ["--nodeps"]
            checked(["rpm", *database, "--initdb"])
            checked(
                [
                    "rpm",
                    *database,
                    "--install",
                    *lenient,
                    *(["--ignorearch"] if EMULATOR else []),
                    rpm,
                ]
            )
            self.assertRuns(os.path.join(root, "usr/bin/clock-report"))
            result = subprocess.run(
                ["rpm", *database, "--verify", *lenient, "clock-report"],
                capture_output=True,
                text=True,
                timeout=60,
                check=False,
            )
            self.assertEqual((result.returncode, result.stdout), (0, ""), result.stderr)


class Rpmlint(unittest.TestCase):
    def test_no_error_or_warning(self):
        with tempfile.TemporaryDirectory() as output:
            rpm = package("RPM", output)
            result = subprocess.run(
                [
                    "rpmlint",
                    "-c",
                    os.path.join(SOURCE, "packaging/rpm/rpmlint.toml"),
                    "-r",
                    os.path.join(SOURCE, "packaging/rpm/rpmlint-unsigned.rpmlintrc"),
                    rpm,
                ],
                capture_output=True,
                text=True,
                timeout=600,
                check=False,
                env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": output},
            )
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertRegex(result.stdout, r" 0 errors, 0 warnings")


class Lintian(unittest.TestCase):
    def test_no_error_or_warning(self):
        with tempfile.TemporaryDirectory() as output:
            deb = package("DEB", output)
            result = subprocess.run(
                ["lintian", "--fail-on", "error,warning", deb],
                capture_output=True,
                text=True,
                timeout=600,
                check=False,
            )
            findings = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:")]
            self.assertEqual((result.returncode, findings), (0, []), result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
