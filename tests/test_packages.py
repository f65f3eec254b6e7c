"""What users install: the install tree, the manual page, the .tar.gz and
the .deb, each unpacked and its program run."""

import os
import subprocess
import tarfile
import tempfile
import time
import unittest

from support import assert_reports_present, checked, command

BUILD = os.environ.get("CLOCK_REPORT_BUILD_DIR", "")
SOURCE = os.environ.get("CLOCK_REPORT_SOURCE_DIR", "")
CMAKE = os.environ.get("CLOCK_REPORT_CMAKE", "cmake")
CPACK = os.environ.get("CLOCK_REPORT_CPACK", "cpack")
VERSION = os.environ.get("CLOCK_REPORT_VERSION", "")
# The target's Debian architecture, and whether the program is static.
ARCHITECTURE = os.environ.get("CLOCK_REPORT_DEB_ARCHITECTURE", "")
STATIC = os.environ.get("CLOCK_REPORT_EXPECT_STATIC") == "1"

FILES = {"bin/clock-report", "share/man/man1/clock-report.1",
         "share/doc/clock-report/README.md", "share/doc/clock-report/LICENSE"}


def files_below(root):
    return {os.path.relpath(os.path.join(directory, name), root)
            for directory, _, names in os.walk(root) for name in names}


def package(generator, output):
    checked([CPACK, "-G", generator, "-B", output, "--config",
             os.path.join(BUILD, "CPackConfig.cmake")])
    built = [name for name in os.listdir(output) if os.path.isfile(os.path.join(output, name))]
    if len(built) != 1:
        raise AssertionError(f"{generator} made {built}")
    return os.path.join(output, built[0])


class Packaged(unittest.TestCase):
    def assertRuns(self, program):
        before = int(time.time())
        result = subprocess.run(command(program), env={"TZ": "UTC"}, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=30, check=False)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        assert_reports_present(self, result.stdout, before, int(time.time()))


class Installed(Packaged):
    def test_install_tree(self):
        with tempfile.TemporaryDirectory() as prefix:
            checked([CMAKE, "--install", BUILD, "--prefix", prefix])
            self.assertEqual(files_below(prefix), FILES)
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
            self.assertRuns(os.path.join(output, top, "bin/clock-report"))


class ManualPage(unittest.TestCase):
    def test_manual_page_renders_without_warnings(self):
        page = os.path.join(SOURCE, "clock-report.1")
        result = subprocess.run(["groff", "-man", "-ww", "-z", "-Tutf8", page],
                                capture_output=True, text=True, timeout=30, check=False)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        result = subprocess.run(["man", "--warnings", "-l", page], capture_output=True,
                                text=True, timeout=30, check=False,
                                env={"PATH": "/usr/bin:/bin", "MANPAGER": "cat"})
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertIn("EXIT STATUS", result.stdout)


class Deb(Packaged):
    def test_deb(self):
        with tempfile.TemporaryDirectory() as output:
            deb = package("DEB", output)
            self.assertEqual(os.path.basename(deb), f"clock-report_{VERSION}_{ARCHITECTURE}.deb")

            def field(name):
                return checked(["dpkg-deb", "-f", deb, name]).strip()
            self.assertEqual((field("Package"), field("Version"), field("Architecture"),
                              field("Section")),
                             ("clock-report", VERSION, ARCHITECTURE, "utils"))
            self.assertRegex(field("Maintainer"), r"^.+ <[^ ]+@[^ ]+>$")
            # A static program needs no other package; a dynamic one the C
            # library, at the version of the newest symbol it uses.
            if STATIC:
                self.assertEqual(field("Depends"), "")
            else:
                self.assertRegex(field("Depends"), r"^libc6 \(>= 2\.[0-9]+\)")
            self.assertTrue(field("Description").startswith("Reports the current instant"))

            root = os.path.join(output, "root")
            checked(["dpkg-deb", "-x", deb, root])
            self.assertEqual(files_below(root), {f"usr/{name}" for name in FILES})
            self.assertRuns(os.path.join(root, "usr/bin/clock-report"))


if __name__ == "__main__":
    unittest.main()
