# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""Other builds of the project, made as a user makes them: a clone of the
tree, configured and built, its suite run, its release made, and the names
of what a release holds."""

import os
import re
import shutil
import subprocess

from settings import (
    ARCHITECTURE,
    BUILD,
    CMAKE,
    CTEST,
    DIFFOSCOPE,
    GENERATOR,
    LINUX_BUILT,
    MSI_BUILT,
    RPM_ARCHITECTURES,
    RPM_BUILT,
    SOURCE,
    STATIC,
    VERSION,
    WINDOWS_BUILT,
)
from jobs import jobs
from support import checked, environment_of_a_user


def difference(one, other):
    """How two files differ: empty where they hold the same bytes, else
    diffoscope's report of it (its beginning), or where diffoscope is not
    installed, that they differ."""
    with open(one, "rb") as a, open(other, "rb") as b:
        if a.read() == b.read():
            return ""
    if not DIFFOSCOPE:
        return f"{one} and {other} differ (diffoscope not found, which would say how)"
    said = subprocess.run(
        [DIFFOSCOPE, "--text", "-", one, other],
        capture_output=True,
        text=True,
        timeout=600,
        check=False,
    )
    return f"{one} and {other} differ:\n{said.stdout[:20000]}{said.stderr[-2000:]}"


def machine_without(directory, *prefixes):
    """An environment that stands for this machine without the programs
    whose names start with any of `prefixes`: its PATH a folder, made in
    `directory`, of links to every other program on PATH, and none of the
    build's settings for the tests."""
    tools = os.path.join(directory, "bin")
    os.mkdir(tools)
    for folder in os.environ.get("PATH", "/usr/bin:/bin").split(os.pathsep):
        if not os.path.isdir(folder):
            continue
        for name in os.listdir(folder):
            link = os.path.join(tools, name)
            if not name.startswith(prefixes) and not os.path.lexists(link):
                os.symlink(os.path.join(folder, name), link)
    env = environment_of_a_user()
    env["PATH"] = tools
    return env


def options_of_this_build(cross=False):
    """The cmake options that make another build of the project like this
    one: the same programs, the other architectures' too where `cross` is
    set and this build made them, each linked as this build links it."""
    return [
        f"-DCLOCK_REPORT_WINDOWS={'ON' if WINDOWS_BUILT else 'OFF'}",
        f"-DCLOCK_REPORT_LINUX_CROSS={'ON' if cross and LINUX_BUILT else 'OFF'}",
        f"-DCLOCK_REPORT_STATIC={'ON' if STATIC else 'OFF'}",
    ]


def c_library_version():
    """The version of the source package of the build machine's own C
    library, as its package manager says."""
    return checked(["dpkg-query", "-W", "-f", "${source:Version}", "libc6-dev"]).strip()


def c_library_sources(static):
    """The files of the C library's source that a release carries: those of
    the version linked, where the program holds the library (is static)."""
    if not static:
        return set()
    version = c_library_version()
    return {f"glibc-{version}.tar.xz", f"glibc-{version}-debian.tar.xz"}


IS_GIT = os.path.exists(os.path.join(SOURCE, ".git"))


def is_build_folder(folder):
    """Whether a folder is a build folder (it holds a CMakeCache.txt), such
    as a distribution's packaging makes inside the source tree
    (obj-<triplet>/, redhat-linux-build/)."""
    return os.path.exists(os.path.join(folder, "CMakeCache.txt"))


def in_a_build_folder(path):
    """Whether a path of the source tree lies in a build folder inside it."""
    folder = os.path.dirname(path)
    while folder:
        if is_build_folder(os.path.join(SOURCE, folder)):
            return True
        folder = os.path.dirname(folder)
    return False


# The entry at the top of the changelog for the distribution UNRELEASED,
# where the changes that no release has yet wait.
UNRELEASED_ENTRY = re.compile(r"\A[^\n]*\) UNRELEASED;.*?\n(?=\S)", re.DOTALL)
CHANGELOG = os.path.join("packaging", "debian", "changelog")


def released_changelog(text):
    """A changelog without the UNRELEASED entry at its top, if it has one."""
    return UNRELEASED_ENTRY.sub("", text, count=1)


def clone(destination, keep_unreleased=True):
    """A clone of the source tree: of its last commit, with the files of the
    working tree as they are now (so that uncommitted changes are tested
    too), or a plain copy where the tree is not a git checkout; never with
    the build folders inside it. Unless `keep_unreleased`, the changes that
    wait in an UNRELEASED entry of its changelog are set aside, as a test
    needs that writes an entry of its own or configures a release."""
    copy_tree(destination)
    if not keep_unreleased:
        path = os.path.join(destination, CHANGELOG)
        with open(path, encoding="utf-8") as file:
            text = file.read()
        with open(path, "w", encoding="utf-8") as file:
            file.write(released_changelog(text))


def copy_tree(destination):
    """The copy of the source tree that clone() makes."""
    if not IS_GIT:

        def ignored(folder, names):
            return [
                name
                for name in names
                if name == "__pycache__" or is_build_folder(os.path.join(folder, name))
            ]

        shutil.copytree(SOURCE, destination, ignore=ignored)
        # A tree unpacked read-only gives a copy that a build can write in.
        for folder, _, _ in os.walk(destination):
            os.chmod(folder, 0o755)
        return
    checked(["git", "clone", "--quiet", "--no-hardlinks", SOURCE, destination])
    listed = checked(
        ["git", "-C", SOURCE, "ls-files", "-z", "--cached", "--others", "--exclude-standard"]
    )
    for name in filter(None, listed.split("\0")):
        if os.path.isfile(os.path.join(SOURCE, name)) and not in_a_build_folder(name):
            os.makedirs(os.path.dirname(os.path.join(destination, name)), exist_ok=True)
            shutil.copy(os.path.join(SOURCE, name), os.path.join(destination, name))


def with_umask(umask, args):
    """A command line that runs `args` under `umask`, or `args` where it is None."""
    return args if umask is None else ["sh", "-c", f'umask {umask} && exec "$@"', "sh", *args]


def configure_build(source, folder, *options, tests=False, env=None, umask=None, check=True):
    """Configures a build of the project from `source` in `folder`, as a
    user would: with this build's generator, the cmake `options`, and
    without the suite and the benchmark unless `tests`. Returns cmake's
    output where `check` (it must succeed), else its result."""
    args = [CMAKE, "-S", source, "-B", folder, "-G", GENERATOR]
    if not tests:
        args += ["-DCLOCK_REPORT_TESTS=OFF", "-DCLOCK_REPORT_BENCH=OFF"]
    args = with_umask(umask, [*args, *options])
    if check:
        return checked(args, env=env, timeout=600)
    return subprocess.run(args, env=env, capture_output=True, text=True, timeout=600, check=False)


def build_command(folder, target=None):
    """The command line that builds `target` (or everything) of a build,
    with the jobs that this suite is given."""
    chosen = ["--target", target] if target else []
    return [CMAKE, "--build", folder, *chosen, "--parallel", str(jobs())]


def run_build(folder, target=None, env=None, umask=None, check=True):
    """Builds `target` (or everything) of a configured build. Returns the
    output where `check` (it must succeed), else the result."""
    args = with_umask(umask, build_command(folder, target))
    if check:
        return checked(args, env=env, timeout=1800)
    return subprocess.run(args, env=env, capture_output=True, text=True, timeout=1800, check=False)


def skipped_here():
    """The tests that this build's configure registered as skipped, each
    named with its reasons: the parts that this machine lacks."""
    listed = checked([CTEST, "--test-dir", BUILD, "--show-only"])
    return set(re.findall(r"^ *Test +#[0-9]+: (.+ \[skipped: .+\])$", listed, re.MULTILINE))


def assert_builds_and_passes(case, build, env, *ctest_options):
    """A configured build folder builds, and its whole suite passes there,
    skipping only what this build skips too: a part that is optional here is
    optional there, and nothing else may be left out."""
    run_build(build, env=env)
    tested = subprocess.run(
        [
            CTEST,
            "--test-dir",
            build,
            "--output-on-failure",
            "--parallel",
            str(jobs()),
            *ctest_options,
        ],
        env=env,
        capture_output=True,
        text=True,
        timeout=3600,
        check=False,
    )
    case.assertEqual(tested.returncode, 0, tested.stdout[-20000:] + tested.stderr)
    skipped = set(re.findall(r"^\s*[0-9]+ - (.+) \(Skipped\)$", tested.stdout, re.MULTILINE))
    case.assertLessEqual(skipped, skipped_here(), tested.stdout[-5000:])


def make_packages(tree, zone, umask, build_type="Release", cross=False, options=(), **extra):
    """Configures and builds a tree's packages as a user would, with the
    other architectures' where `cross` is set and the further cmake
    `options`, in a user's environment with the `extra` variables, and
    returns the folder that holds them. The program is linked as this
    build's is, static or not."""
    folder = os.path.join(tree, "build")
    env = {**environment_of_a_user(), "TZ": zone, **extra}
    configure_build(
        tree,
        folder,
        f"-DCMAKE_BUILD_TYPE={build_type}",
        *options_of_this_build(cross),
        *options,
        env=env,
        umask=umask,
    )
    run_build(folder, "packages", env=env, umask=umask)
    return os.path.join(folder, "packages")


def release_names(
    windows=WINDOWS_BUILT,
    linux=LINUX_BUILT,
    rpm=RPM_BUILT,
    revision=1,
    unsigned_windows=False,
    signed=True,
):
    """The files of a release of this build (but its SHA256SUMS and
    signatures): with the Windows programs where `windows`, and the note
    that they are not signed where `unsigned_windows` too, the programs of
    the other Linux architectures in `linux`, the .rpm packages where
    `rpm`, of the package `revision`, and the packages that add the
    repositories where the release is `signed` with a key."""
    deb_version = VERSION if revision == 1 else f"{VERSION}-{revision}"
    names = {
        f"clock-report-{VERSION}-Linux-{ARCHITECTURE}.tar.gz",
        f"clock-report_{deb_version}_{ARCHITECTURE}.deb",
        f"clock-report-{VERSION}.tar.gz",
        *c_library_sources(STATIC),
    }
    if windows:
        for system in ("win32", "win64"):
            names.add(f"clock-report-{VERSION}-{system}.zip")
            if MSI_BUILT:
                names.add(f"clock-report-{VERSION}-{system}.msi")
        if unsigned_windows:
            names.add(f"clock-report-{VERSION}-windows-unsigned.txt")
    for arch in linux:
        names |= {
            f"clock-report-{VERSION}-Linux-{arch}.tar.gz",
            f"clock-report_{deb_version}_{arch}.deb",
        }
    rpms = {ARCHITECTURE, *linux} & set(RPM_ARCHITECTURES) if rpm else set()
    for arch in rpms:
        names.add(f"clock-report-{VERSION}-{revision}.{RPM_ARCHITECTURES[arch]}.rpm")
    if signed:
        names.add(f"clock-report-archive-keyring_{deb_version}_all.deb")
        if rpms:
            names.add(f"clock-report-release-{VERSION}-{revision}.noarch.rpm")
    # Each artefact that holds a program has its SBOM beside it, and the
    # release its provenance.
    names |= {name + ".cdx.json" for name in names if holds_a_program(name)}
    return names | {f"clock-report-{VERSION}.intoto.jsonl"}


def holds_a_program(name):
    """Whether a release's file holds a program: not its source archive
    nor the C library's source, nor an SBOM, nor a package that adds the
    repositories."""
    return (
        re.search(r"\.(deb|rpm|zip|msi)$|-Linux-[^-]+\.tar\.gz$", name) is not None
        and re.match(r"clock-report-(archive-keyring_|release-)", name) is None
    )


# Where packages-reproducible keeps its first release, for packages-sbom.
KEPT_RELEASE = os.path.join(BUILD, "tests", "release")


def signature_names(signed):
    """The detached OpenPGP signatures of a release made with a signing key
    (`signed`): of its sums, and of its source archive."""
    return {"SHA256SUMS.asc", f"clock-report-{VERSION}.tar.gz.asc"} if signed else set()


# The folder of a signed release's apt and dnf repositories, which
# SHA256SUMS does not list: their indexes are signed on their own.
REPOSITORY = "repository"


def make_msi(zip_path, output, version=None, tree=SOURCE, env=None):
    """Makes the installer of a Windows zip as the packages target does,
    with this build's release settings and the script of the source tree
    `tree`, of another version if given."""
    checked(
        [
            CMAKE,
            f"-DSETTINGS={os.path.join(BUILD, 'release-settings.json')}",
            f"-DZIP={zip_path}",
            f"-DOUTPUT={output}",
            *([f"-DVERSION={version}"] if version else []),
            "-P",
            os.path.join(tree, "cmake", "scripts", "release", "make-msi.cmake"),
        ],
        env=env,
    )
