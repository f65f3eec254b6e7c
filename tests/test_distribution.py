"""The release's source archive rebuilds the release, as a distribution
rebuilds it: unpacked into a read-only folder, without git, configured
outside the tree, built, tested, installed and packed, it gives the same
bytes as the release it came from."""

import os
import shutil
import stat
import subprocess
import tarfile
import tempfile
import unittest

from settings import CMAKE, CTEST, VERSION, WINDOWS_BUILT
from support import (
    checked,
    clone,
    configure_build,
    environment_of_a_user,
    machine_without,
    make_packages,
    options_of_this_build,
    run_build,
)

TOP = f"clock-report-{VERSION}"


def snapshot(tree):
    """Every path in a tree, with its type, size and time."""
    found = {}
    for folder, _, names in os.walk(tree):
        for path in [folder, *(os.path.join(folder, name) for name in names)]:
            info = os.lstat(path)
            found[os.path.relpath(path, tree)] = (
                stat.S_IFMT(info.st_mode),
                info.st_size,
                info.st_mtime_ns,
            )
    return found


def set_writable(tree, writable):
    for folder, _, names in os.walk(tree):
        for path in [folder, *(os.path.join(folder, name) for name in names)]:
            mode = os.lstat(path).st_mode
            if not stat.S_ISLNK(mode):
                os.chmod(path, mode | stat.S_IWUSR if writable else mode & ~0o222)


def assert_builds_and_passes(case, build, env, *ctest_options):
    """A configured build folder builds, and its whole suite passes there,
    skipping nothing."""
    run_build(build, env=env)
    tested = subprocess.run(
        [
            CTEST,
            "--test-dir",
            build,
            "--output-on-failure",
            "--parallel",
            str(os.cpu_count() or 2),
            *ctest_options,
        ],
        env=env,
        capture_output=True,
        text=True,
        timeout=3600,
        check=False,
    )
    case.assertEqual(tested.returncode, 0, tested.stdout[-20000:] + tested.stderr)
    case.assertNotRegex(tested.stdout, r"\(Skipped\)")


class FromTheSourceArchive(unittest.TestCase):
    """The release rebuilt from its source archive."""

    def test_the_source_archive_rebuilds_the_release(self):
        with tempfile.TemporaryDirectory() as work:
            tree = os.path.join(work, "clock-report")
            clone(tree)
            release = make_packages(tree, "UTC", "022", cross=True)
            names = sorted(os.listdir(release))
            self.assertIn(TOP + ".tar.gz", names)
            unpacked = os.path.join(work, "unpacked")
            with tarfile.open(os.path.join(release, TOP + ".tar.gz")) as archive:
                self.assertEqual({name.split("/")[0] for name in archive.getnames()}, {TOP})
                archive.extractall(unpacked)
            source = os.path.join(unpacked, TOP)
            env = machine_without(work, "git")
            build = os.path.join(work, "build")
            set_writable(unpacked, False)
            # Root may write in a read-only folder all the same: the tree is
            # also compared with itself before and after.
            before = snapshot(unpacked)
            try:
                # CMake's own search would find git in /usr/bin all the same.
                # Built as the release it rebuilds was built.
                configure_build(
                    source,
                    build,
                    "-DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF",
                    *options_of_this_build(cross=True),
                    tests=True,
                    env=env,
                )
                assert_builds_and_passes(self, build, env)
                destdir = os.path.join(work, "destdir")
                checked(
                    [CMAKE, "--install", build, "--prefix", "/usr", "--strip"],
                    env={**env, "DESTDIR": destdir},
                    timeout=600,
                )
                self.assertTrue(os.access(os.path.join(destdir, "usr/bin/clock-report"), os.X_OK))
                made = run_build(build, "packages", env=env)
                self.assertIn("from the source archive's record", " ".join(made.split()))
                rebuilt = os.path.join(build, "packages")
                self.assertEqual(sorted(os.listdir(rebuilt)), names)
                differ = [
                    name
                    for name in names
                    if not same_bytes(os.path.join(release, name), os.path.join(rebuilt, name))
                ]
                self.assertEqual(differ, [], "the rebuild's packages differ from the release's")
                self.assertEqual(snapshot(unpacked), before, "the build wrote into its source")
            finally:
                set_writable(unpacked, True)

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
    prefix; as Debian's, with the Windows programs, which must take none of
    those flags, and as Fedora's."""

    def check_suite(self, flags, *options):
        with tempfile.TemporaryDirectory() as work:
            tree = os.path.join(work, "clock-report")
            clone(tree)
            build = os.path.join(work, "build")
            env = {**environment_of_a_user(), **flags}
            configure_build(
                tree,
                build,
                "-DCMAKE_BUILD_TYPE=None",
                "-DCMAKE_INSTALL_PREFIX=/usr",
                "-DCLOCK_REPORT_BENCH=OFF",
                *options,
                tests=True,
                env=env,
            )
            # Not the checks that rebuild a release from its source archive
            # again: they run in the build of the checkout.
            assert_builds_and_passes(self, build, env, "--exclude-regex", "^packages-distribution")

    def test_debian(self):
        flags = {
            name: checked(["dpkg-buildflags", "--get", name]).strip()
            for name in ("CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS")
        }
        self.check_suite(
            flags,
            "-DCLOCK_REPORT_STATIC=OFF",
            f"-DCLOCK_REPORT_WINDOWS={'ON' if WINDOWS_BUILT else 'OFF'}",
        )

    def test_fedora(self):
        self.check_suite(
            {"CFLAGS": FEDORA_FLAGS, "CXXFLAGS": FEDORA_FLAGS, "LDFLAGS": FEDORA_LDFLAGS},
            "-DCLOCK_REPORT_WINDOWS=OFF",
        )


def same_bytes(one, two):
    with open(one, "rb") as first, open(two, "rb") as second:
        return first.read() == second.read()


if __name__ == "__main__":
    unittest.main()
