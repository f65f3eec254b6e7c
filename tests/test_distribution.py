# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""The project as a distribution's packaging builds it: from a tree without
its history, and with the distribution's own flags."""

import os
import shutil
import tarfile
import tempfile
import unittest

from settings import SBOM_VALIDATORS, VERSION, WINDOWS_BUILT
from builds import assert_builds_and_passes, clone, configure_build, machine_without, run_build
from support import checked, environment_of_a_user

TOP = f"clock-report-{VERSION}"


class TreeWithoutHistory(unittest.TestCase):
    """A tree that is neither a checkout nor from the source archive."""

    def test_a_tree_without_the_record_falls_back_and_says_so(self):
        """A tree with neither its history nor the archive's record is
        archived from its own files, but for its build folders; and so is
        one inside another project's checkout, whose files are not its own."""
        for surroundings in ("without git", "inside another project's checkout"):
            with self.subTest(surroundings), tempfile.TemporaryDirectory() as work:
                tree = os.path.join(work, "clock-report")
                clone(tree)
                shutil.rmtree(os.path.join(tree, ".git"))
                if surroundings == "without git":
                    env = machine_without(work, "git")
                else:
                    env = environment_of_a_user()
                    with open(os.path.join(work, "other-project.txt"), "w") as other:
                        other.write("another project's file\n")
                    git = ["git", "-C", work, "-c", "user.name=O", "-c", "user.email=o@example.org"]
                    checked([*git, "init", "--quiet"])
                    checked([*git, "add", "other-project.txt", "clock-report/main.cpp"])
                    checked([*git, "commit", "--quiet", "-m", "another project"])
                # A build folder inside the tree, as a user's often is.
                build = os.path.join(tree, "out")
                configure_build(
                    tree,
                    build,
                    "-DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF",
                    "-DCLOCK_REPORT_WINDOWS=OFF",
                    env=env,
                )
                made = run_build(build, "package_source", env=env)
                self.assertIn(
                    "from the release, as the tree's history cannot be read",
                    " ".join(made.split()),
                )
                with tarfile.open(os.path.join(build, TOP + ".tar.gz")) as archive:
                    names = archive.getnames()
                self.assertIn(f"{TOP}/main.cpp", names)
                self.assertIn(f"{TOP}/tests/support.py", names)
                self.assertFalse([name for name in names if name.startswith(f"{TOP}/out")][:3])
                self.assertFalse([name for name in names if "other-project" in name])


# Fedora's %optflags, but for the two options that name its own compiler's
# configuration files, which this compiler lacks; and its LDFLAGS.
FEDORA_FLAGS = (
    "-O2 -flto=auto -ffat-lto-objects -fexceptions -g -grecord-gcc-switches -pipe "
    "-Wall -Werror=format-security -Wp,-U_FORTIFY_SOURCE,-D_FORTIFY_SOURCE=3 "
    "-Wp,-D_GLIBCXX_ASSERTIONS -fstack-protector-strong -fasynchronous-unwind-tables "
    "-fstack-clash-protection -fcf-protection"
)
FEDORA_LDFLAGS = "-Wl,-z,relro -Wl,--as-needed -Wl,-z,now"


class DistributionFlags(unittest.TestCase):
    """The suite passes in a build configured as a distribution's packaging
    configures it: its flags in the environment, build type None, its
    prefix, its build folder inside the source tree; as Debian's, with the
    Windows programs, which must take none of those flags, and as
    Fedora's."""

    def check_suite(self, flags, folder, *options):
        with tempfile.TemporaryDirectory() as work:
            tree = os.path.join(work, "clock-report")
            clone(tree)
            build = os.path.join(tree, folder)
            env = {**environment_of_a_user(), **flags}
            configure_build(
                tree,
                build,
                "-DCMAKE_BUILD_TYPE=None",
                "-DCMAKE_INSTALL_PREFIX=/usr",
                "-DCLOCK_REPORT_BENCH=OFF",
                # The SBOM validators that this build's tree has installed.
                f"-DCLOCK_REPORT_SBOM_VALIDATORS={SBOM_VALIDATORS}",
                *options,
                tests=True,
                env=env,
            )
            # Not this check again, nor what no flag of the compiler's can
            # change: the signed releases and the table of release settings,
            # and the suites that read the tree's files alone (clang-tidy,
            # which reads the flags through the compile commands, runs).
            assert_builds_and_passes(
                self, build, env, "--label-exclude", "^(tree|signing|distribution)$"
            )

    def test_debian(self):
        flags = {
            name: checked(["dpkg-buildflags", "--get", name]).strip()
            for name in ("CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS")
        }
        # dh's build folder: obj-<the host's GNU type>.
        triplet = checked(["dpkg-architecture", "-qDEB_HOST_GNU_TYPE"]).strip()
        self.check_suite(
            flags,
            f"obj-{triplet}",
            "-DCLOCK_REPORT_STATIC=OFF",
            f"-DCLOCK_REPORT_WINDOWS={'ON' if WINDOWS_BUILT else 'OFF'}",
        )

    def test_fedora(self):
        self.check_suite(
            {"CFLAGS": FEDORA_FLAGS, "CXXFLAGS": FEDORA_FLAGS, "LDFLAGS": FEDORA_LDFLAGS},
            "redhat-linux-build",
            "-DCLOCK_REPORT_WINDOWS=OFF",
        )


if __name__ == "__main__":
    unittest.main()
