# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""What the build tells the tests, read once: the programs and tools under
test, the build's settings, and what this machine built, from the one file
that configure writes (tests/settings.cmake): the one that
CLOCK_REPORT_SETTINGS names, as CTest sets it, or where none is named (a
suite run by hand), that of the build folder build/ beside this one."""

import json
import os
import shlex
import shutil

_FILE = os.environ.get("CLOCK_REPORT_SETTINGS") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), os.pardir, "build", "tests", "settings.json"
)
try:
    with open(_FILE, encoding="utf-8") as _file:
        _SETTINGS = json.load(_file)
except FileNotFoundError:
    raise SystemExit(
        f"tests: no settings at {_FILE}: configure a build first (cmake -S . -B build), "
        "or name its tests/settings.json in CLOCK_REPORT_SETTINGS"
    ) from None


def _setting(name, default=""):
    # A tool that configure did not find is none, not a program of that name.
    value = _SETTINGS.get(name, default)
    return "" if value.endswith("-NOTFOUND") else value


# The programs under test, and what runs a cross-built one on this machine
# (qemu-user and its options), or nothing.
PROGRAM = _setting("PROGRAM")
DYNAMIC = _setting("DYNAMIC")
FAKE_CLOCK = _setting("FAKE_CLOCK")
# The startup benchmark's limit, a program that only exits, where it is built.
BENCH_LIMIT = _setting("BENCH_LIMIT")
EMULATOR = shlex.split(_setting("EMULATOR"))
if EMULATOR:
    EMULATOR[0] = shutil.which(EMULATOR[0]) or EMULATOR[0]
# The Windows program that a suite runs, of the architecture it is told (as
# CTest tells it), and the tests' own Windows helpers of that architecture.
WINDOWS_ARCH = os.environ.get("CLOCK_REPORT_WINDOWS_ARCH", "")
WINDOWS_PROGRAM = _setting(f"WINDOWS_EXE_{WINDOWS_ARCH}")
VERSION_QUERY = _setting(f"VERSION_QUERY_{WINDOWS_ARCH}")
WITH_ZONE = _setting(f"WITH_ZONE_{WINDOWS_ARCH}")

# The tools.
CMAKE = _setting("CMAKE", "cmake")
CPACK = _setting("CPACK", "cpack")
CTEST = _setting("CTEST", "ctest")
GENERATOR = _setting("GENERATOR")
READELF = _setting("READELF") or "readelf"
OBJDUMP = _setting(f"OBJDUMP_{WINDOWS_ARCH}", "objdump")
STRACE = _setting("STRACE", "strace")
DIFFOSCOPE = _setting("DIFFOSCOPE")
MSIINFO = _setting("MSIINFO", "msiinfo")
REUSE = _setting("REUSE", "reuse")
NODE = _setting("NODE", "node")
SBOM_VALIDATORS = _setting("SBOM_VALIDATORS")
WINE = _setting("WINE", "wine")
WINESERVER = _setting("WINESERVER", "wineserver")
# What every Wine run leaves out (tests/wine.cmake says what and why).
WINE_DLL_OVERRIDES = os.environ.get("WINEDLLOVERRIDES", "")

# The trees, the project's facts and the packager's settings.
SOURCE = _setting("SOURCE_DIR")
BUILD = _setting("BUILD_DIR")
BUILD_TYPE = _setting("BUILD_TYPE", "Release")
TREES = [path for path in _setting("TREES").split(":") if path]
VERSION = _setting("VERSION")
DESCRIPTION = _setting("DESCRIPTION")
FALLBACK_SOURCE_DATE = _setting("FALLBACK_SOURCE_DATE")
MAINTAINER = _setting("MAINTAINER")
HOMEPAGE = _setting("HOMEPAGE")
SECURITY_URL = _setting("SECURITY_URL")
PUBLISHER = _setting("PUBLISHER")

# The target, as the table of architectures describes it.
ARCHITECTURE = _setting("DEB_ARCHITECTURE")
RPM_ARCHITECTURE = _setting("RPM_ARCHITECTURE")
STATIC = _setting("EXPECT_STATIC") == "1"
MACHINE = _setting("EXPECT_MACHINE")
FLAGS = _setting("EXPECT_FLAGS")
STACK_PROTECTOR = _setting("EXPECT_STACK_PROTECTOR")
C_LIBRARY_PACKAGE = _setting("C_LIBRARY_PACKAGE")
BITS = _setting("EXPECT_BITS")
BYTE_ORDER = {"LITTLE_ENDIAN": "little endian", "BIG_ENDIAN": "big endian"}.get(
    _setting("EXPECT_BYTE_ORDER"), ""
)
# Every Linux architecture's Debian name, and RPM's name for those it has.
LINUX_ARCHITECTURES = _setting("LINUX_ARCHITECTURES").split()
RPM_ARCHITECTURES = dict(pair.split("=") for pair in _setting("RPM_ARCHITECTURES").split())
TRIPLETS = dict(pair.split("=") for pair in _setting("TRIPLETS").split())

# What this machine built: the Windows programs, their installers, the
# other Linux architectures' programs, the .rpm.
WINDOWS_BUILT = _setting("WINDOWS_BUILT") == "1"
MSI_BUILT = WINDOWS_BUILT and _setting("MSI_BUILT") == "1"
LINUX_BUILT = _setting("LINUX_BUILT").split()
RPM_BUILT = _setting("RPM_BUILT") == "1"
# Why a check of the Windows programs, of their installers, or of the .rpm
# cannot be made here: a skip reason of configure's, or "" where it can.
WINDOWS_SKIP_REASON = _setting("WINDOWS_SKIP_REASON")
RPM_SKIP_REASON = _setting("RPM_SKIP_REASON")
MSI_SKIP_REASON = _setting("MSI_SKIP_REASON")
# Why the C library's source, which a release of a static program carries,
# cannot be read here, or "".
C_SOURCE_SKIP_REASON = _setting("C_SOURCE_SKIP_REASON")
# Why apt, in a Debian root of its own, or dnf, in an install root, cannot
# try the release's repositories here, or "".
APT_CLIENT_SKIP_REASON = _setting("APT_CLIENT_SKIP_REASON")
VERIFIER_SKIP_REASON = _setting("VERIFIER_SKIP_REASON")
DNF_CLIENT_SKIP_REASON = _setting("DNF_CLIENT_SKIP_REASON")
# Why apt's in-toto transport cannot count verifiers' verdicts here, or "".
VERDICTS_SKIP_REASON = _setting("VERDICTS_SKIP_REASON")

# The files that each linter reads, as configure listed them (tests/lint.cmake).
LINTED_C = _setting("LINTED_c").splitlines()
LINTED_WINDOWS_C = _setting("LINTED_windows_c").splitlines()
LINTED_PYTHON = _setting("LINTED_python").splitlines()
LINTED_SHELL = _setting("LINTED_shell").splitlines()
LINTED_CMAKE = _setting("LINTED_cmake").splitlines()
LINTED_JAVASCRIPT = _setting("LINTED_javascript").splitlines()
