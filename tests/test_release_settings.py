# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""A table of release settings and surroundings: each row a release whose
signatures verify, a configure error, or a failure that leaves nothing."""

import concurrent.futures
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import unittest.mock
import zipfile

from settings import (
    ARCHITECTURE,
    FALLBACK_SOURCE_DATE,
    HOMEPAGE,
    MAINTAINER,
    MSIINFO,
    MSI_SKIP_REASON,
    RPM_ARCHITECTURES,
    RPM_BUILT,
    RPM_SKIP_REASON,
    SOURCE,
    STATIC,
    VERDICTS_SKIP_REASON,
    VERSION,
    WINDOWS_BUILT,
    WINDOWS_SKIP_REASON,
)
from builds import (
    REPOSITORY,
    build_command,
    c_library_version,
    clone,
    configure_build,
    release_names,
    run_build,
    signature_names,
)
from signing_material import (
    PASSWORD,
    authenticode_verified,
    closed_port,
    make_signing_material,
    new_key,
    release_teardown,
    set_up_release,
    silent_service,
)
from jobs import jobs
from support import checked, read


def options(osslsigncode, unset=(), **settings):
    """The cmake options of a row's settings, each of the others at its
    default, and those named in `unset` not given at all."""
    given = {
        "WINDOWS": "ON" if WINDOWS_BUILT else "OFF",
        "STATIC": "ON" if STATIC else "OFF",
        "SIGNING_KEY": "",
        "WINDOWS_CERTIFICATE": "",
        "TIMESTAMP_URL": "",
        "TIMESTAMP_TIMEOUT": "60",
        "UNSIGNED_WINDOWS": "OFF",
        "MAINTAINER": MAINTAINER,
        "HOMEPAGE": HOMEPAGE,
        "SECURITY_CONTACT": "",
        "PACKAGE_REVISION": "1",
        "REPOSITORY": "",
        "PUBLISH_DIR": "",
        "REPOSITORY_URL": "",
        "REPOSITORY_VALID_DAYS": "30",
        "VERIFIERS": "",
        "VERIFIERS_NEEDED": "2",
        "REQUIRE_NEWEST_C_LIBRARY": "OFF",
        "OSSLSIGNCODE": osslsigncode,
        "RPMBUILD": shutil.which("rpmbuild") or "",
        "TESTS": "OFF",
        **settings,
    }
    for name in unset:
        del given[name]
    return [f"-DCLOCK_REPORT_{name}={value}" for name, value in given.items()]


class ReleaseSettings(unittest.TestCase):
    """A table of release settings and surroundings, each with what it must
    give: a whole release whose signatures verify, or a failure at build
    that leaves nothing. The rows take turns in one build folder, whose name
    has a space, brackets and a star, so that every row reads its paths as
    they are. The programs are built once; each row starts from that built
    folder as it was before any release, and configures it again with all
    its own settings, as a user would, and compares with the reference
    release, made from that same state before the rows."""

    @classmethod
    def setUpClass(cls):
        set_up_release(cls)
        work = cls.directory.name
        cls.build = os.path.join(work, "release [1] *")
        cls.tmp = os.path.join(work, "tmp")
        os.mkdir(cls.tmp)
        # The osslsigncode the user chooses, which notes each signature.
        cls.signings = os.path.join(work, "signings")
        cls.osslsigncode = os.path.join(work, "chosen-osslsigncode")
        with open(cls.osslsigncode, "w", encoding="ascii") as file:
            file.write(
                f'#!/bin/sh\necho "$1" >> "{cls.signings}"\n'
                f'exec {shutil.which("osslsigncode")} "$@"\n'
            )
        os.chmod(cls.osslsigncode, 0o755)
        cls.env = {
            "PATH": cls.gpg_env["PATH"],
            "HOME": work,
            "GNUPGHOME": cls.gnupg,
            "TMPDIR": cls.tmp,
            "SOURCE_DATE_EPOCH": FALLBACK_SOURCE_DATE,
            "TZ": "UTC",
        }

    @classmethod
    def tearDownClass(cls):
        release_teardown(cls)

    def configure(self, env=None, unset=(), **settings):
        """Configures the build folder with the row's settings, each of the
        others at its default, and those named in `unset` not given at all."""
        return configure_build(
            self.tree,
            self.build,
            *options(self.osslsigncode, unset, **settings),
            env=env or self.env,
            check=False,
        )

    def make(self, env=None, **kwargs):
        if os.path.exists(self.signings):
            os.remove(self.signings)
        return subprocess.Popen(
            build_command(self.build, "packages"),
            env=env or self.env,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
            **kwargs,
        )

    def release(self, env=None, unset=(), **settings):
        """A release made with these settings, which must be whole: the
        packages this configuration promises, each listed in SHA256SUMS
        with its sum, and nothing else; returns its sums by name."""
        configured = self.configure(env, unset, **settings)
        self.assertEqual(configured.returncode, 0, configured.stdout + configured.stderr)
        made = self.make(env)
        output = made.communicate(timeout=1200)[0]
        self.assertEqual(made.returncode, 0, output)
        self.output = output
        packages = os.path.join(self.build, "packages")
        names = release_names(
            windows=settings.get("WINDOWS", "ON") == "ON" and WINDOWS_BUILT,
            linux=(),
            rpm=RPM_BUILT and settings.get("RPMBUILD") != "",
            revision=int(settings.get("PACKAGE_REVISION", "1")),
            unsigned_windows=settings.get("UNSIGNED_WINDOWS") == "ON",
            signed=bool(settings.get("SIGNING_KEY")),
        )
        sums = dict(
            reversed(line.split("  ", 1))
            for line in read(os.path.join(packages, "SHA256SUMS")).decode().splitlines()
        )
        self.assertEqual(set(sums), names)
        signed = signature_names(bool(settings.get("SIGNING_KEY")))
        if signed:
            signed.add(REPOSITORY)
        self.assertEqual(set(os.listdir(packages)), names | {"SHA256SUMS"} | signed)
        checked(["sha256sum", "--check", "--strict", "--quiet", "SHA256SUMS"], cwd=packages)
        self.assertNothingLeftBehind(packages=True)
        return packages, sums

    def assertPackagesCarry(
        self, packages, value, deb_field, rpm_tag, msi_property, msi_value, systems
    ):
        """The .deb's field and the .rpm's tag hold `value`, and the property
        of the installers of `systems` holds `msi_value`, each as given."""
        deb = os.path.join(packages, f"clock-report_{VERSION}_{ARCHITECTURE}.deb")
        self.assertEqual(checked(["dpkg-deb", "-f", deb, deb_field]).strip(), value)
        if RPM_BUILT and ARCHITECTURE in RPM_ARCHITECTURES:
            rpm = os.path.join(
                packages, f"clock-report-{VERSION}-1.{RPM_ARCHITECTURES[ARCHITECTURE]}.rpm"
            )
            # rpm reads a file name as a pattern: this folder's name would match nothing.
            with open(rpm, "rb") as package:
                self.assertEqual(
                    checked(["rpm", "-qp", "--qf", f"%{{{rpm_tag}}}", "-"], stdin=package), value
                )
        if MSI_SKIP_REASON:
            self.skipTest(MSI_SKIP_REASON)
        for system in systems:
            msi = os.path.join(packages, f"clock-report-{VERSION}-{system}.msi")
            properties = checked([MSIINFO, "export", msi, "Property"])
            self.assertIn(f"\n{msi_property}\t{msi_value}\n", properties.replace("\r\n", "\n"))

    def assertNothingLeftBehind(self, packages=False):
        self.assertEqual(os.path.exists(os.path.join(self.build, "packages")), packages)
        self.assertFalse(os.path.exists(os.path.join(self.build, "packages.partial")))
        self.assertEqual(
            [name for name in os.listdir(self.tmp) if name.startswith("clock-report-release")], []
        )

    def assertWindowsSigned(self, packages, time_stamped):
        """Both programs and both installers carry a signature that verifies,
        each made by the osslsigncode the user chose. Where the installers
        are not made, the programs are checked, and the row is then skipped
        for the installers' reason."""
        with open(self.signings, encoding="ascii") as file:
            self.assertEqual(file.read().split(), ["sign"] * (2 if MSI_SKIP_REASON else 4))
        with tempfile.TemporaryDirectory() as scratch:
            signed = []
            for system in ("win32", "win64"):
                top = f"clock-report-{VERSION}-{system}"
                with zipfile.ZipFile(os.path.join(packages, top + ".zip")) as archive:
                    signed.append(archive.extract(f"{top}/clock-report.exe", scratch))
                if not MSI_SKIP_REASON:
                    signed.append(os.path.join(packages, top + ".msi"))
            for path in signed:
                verified = authenticode_verified(self, path)
                self.assertEqual(
                    "Timestamp Server Signature verification: ok" in verified,
                    time_stamped,
                    verified,
                )
        if MSI_SKIP_REASON:
            self.skipTest(MSI_SKIP_REASON)

    def test_settings(self):
        """Each row: its settings (each other one at its default), the
        environment it is made in, and what it must give: a release, whole,
        and checked further by `check`; a configure error that says
        `configure_error`; or a build that fails, says each of `fails` and
        leaves nothing, with `before` done before it is configured,
        `after_configure` after, and `during` while it is built."""
        url = f"http://127.0.0.1:{self.server.server_port}"
        with_password = {**self.env, "CLOCK_REPORT_WINDOWS_CERTIFICATE_PASSWORD": PASSWORD}
        empty_password = {**self.env, "CLOCK_REPORT_WINDOWS_CERTIFICATE_PASSWORD": ""}
        # C flags, which only the tests' helpers are compiled with.
        with_cflags = {**self.env, "CFLAGS": "-O1 -DCLOCK_REPORT_UNUSED"}
        listener, connected = silent_service()
        silent = f"http://127.0.0.1:{listener.getsockname()[1]}"
        self.addCleanup(listener.close)
        gone_keyring = os.path.join(self.directory.name, "gone-keyring")
        maintainer = 'Jörg "Jo" Müller-O\'Brien <jm@example.invalid>'
        # Each format's own escapes: XML's for the installer, RPM's macro
        # sign in what rpmbuild reads; each package must carry it as it is
        # given. rpmbuild leaves %20 as it is, having no macro of that name,
        # but not %{version}.
        homepage = "https://example.invalid/a?x=1&y=2%20z&v=%{version}"
        contact = "https://example.invalid/security?via=release&report=%41"
        # Package sources that offer a newer libc6-dev than the one linked:
        # an apt-cache of the test's own, first on PATH.
        offering = os.path.join(self.directory.name, "offering")
        os.mkdir(offering)
        with open(os.path.join(offering, "apt-cache"), "w", encoding="ascii") as file:
            file.write(
                "#!/bin/sh\nprintf 'libc6-dev:\\n  Installed: %s\\n  Candidate: %s\\n' "
                f"'{c_library_version() if STATIC else '-'}' '{NEWER_C_LIBRARY}'\n"
            )
        os.chmod(os.path.join(offering, "apt-cache"), 0o755)
        newer_c_library = {**self.env, "PATH": offering + os.pathsep + self.env["PATH"]}
        static_reason = "" if STATIC else "a static program (CLOCK_REPORT_STATIC=OFF) not found"
        # What the rows that a release compares with name: the folder's
        # first configure, unsigned, with the maintainer and home page at
        # their defaults, kept apart from the folder that the rows share.
        packages, self.reference_sums = self.release(unset=("MAINTAINER", "HOMEPAGE"))
        self.reference = os.path.join(self.directory.name, "reference")
        shutil.copytree(packages, self.reference)
        windows = [
            Row(
                "a certificate, no time stamps",
                {"WINDOWS_CERTIFICATE": self.p12_without_password},
                check=self.windows_signed(time_stamped=False),
            ),
            Row(
                "a certificate with a password",
                {"WINDOWS_CERTIFICATE": self.p12},
                with_password,
                check=self.windows_signed(time_stamped=False),
            ),
            Row(
                "a certificate and an empty password variable",
                {"WINDOWS_CERTIFICATE": self.p12_without_password},
                empty_password,
                check=self.windows_signed(time_stamped=False),
            ),
            Row(
                "a certificate and time stamps",
                {"WINDOWS_CERTIFICATE": self.p12, "TIMESTAMP_URL": url},
                with_password,
                check=self.windows_signed(time_stamped=True),
            ),
            Row(
                "a time-stamping service that never answers",
                {
                    "WINDOWS_CERTIFICATE": self.p12_without_password,
                    "TIMESTAMP_URL": silent,
                    "TIMESTAMP_TIMEOUT": "5",
                },
                fails=("within 5 seconds", silent),
            ),
            Row(
                "interrupted while it signs",
                {"WINDOWS_CERTIFICATE": self.p12_without_password, "TIMESTAMP_URL": silent},
                fails=(),
                during=lambda made: self.interrupt_at_first_stamp(made, connected),
            ),
            Row(
                "a time stamp that cannot be had",
                {
                    "WINDOWS_CERTIFICATE": self.p12,
                    "TIMESTAMP_URL": f"http://127.0.0.1:{closed_port()}",
                },
                with_password,
                fails=("timestamping failed",),
            ),
        ]
        # The Windows programs' rows check those programs.
        for row in windows:
            row.needs = WINDOWS_SKIP_REASON
        rows = [
            Row(
                "no signing, the folder's first configure, the maintainer not given",
                of_reference=True,
                check=self.check_default_maintainer,
            ),
            Row(
                "a second configure gives the same release",
                check=self.check_unsigned,
            ),
            # The C compiler, which only the tests' helpers use, is enabled
            # after the release's settings are written: its flags, which the
            # environment gives, are no setting of the release.
            Row(
                "with the tests, and CFLAGS exported, configured twice",
                {"TESTS": "ON"},
                with_cflags,
                check=lambda packages, sums: self.check_configured_twice(sums, with_cflags),
            ),
            Row(
                "without rpmbuild: no .rpm, and rpm is no tool of the release",
                {"RPMBUILD": ""},
                check=self.check_without_rpm,
                needs=RPM_SKIP_REASON,
            ),
            Row("an OpenPGP key", {"SIGNING_KEY": self.fingerprint}, check=self.check_sums_signed),
            # Signed, so that the packages that add the repositories are made.
            Row(
                "a rebuild's package revision: the .deb and .rpm are newer, the rest the same",
                {"PACKAGE_REVISION": "2", "SIGNING_KEY": self.fingerprint},
                check=self.check_rebuilt,
            ),
            Row(
                "package sources that offer a newer C library: the release says so",
                env=newer_c_library,
                check=lambda packages, sums: self.check_newer_c_library(sums),
                needs=static_reason,
            ),
            Row(
                "a newer C library offered, and the release told to refuse it",
                {"REQUIRE_NEWEST_C_LIBRARY": "ON"},
                newer_c_library,
                fails=(f"libc6-dev {c_library_version()}", f"libc6-dev {NEWER_C_LIBRARY}"),
                needs=static_reason,
            ),
            *windows,
            Row(
                "a maintainer with letters outside ASCII and quotes",
                {"MAINTAINER": maintainer},
                check=lambda packages, _: self.assertPackagesCarry(
                    packages,
                    maintainer,
                    "Maintainer",
                    "PACKAGER",
                    "Manufacturer",
                    'Jörg "Jo" Müller-O\'Brien',
                    ("win64",),
                ),
            ),
            Row(
                "a home page with an ampersand and a percent sign",
                {"HOMEPAGE": homepage},
                check=lambda packages, _: self.assertPackagesCarry(
                    packages,
                    homepage,
                    "Homepage",
                    "URL",
                    "ARPURLINFOABOUT",
                    homepage,
                    ("win32", "win64"),
                ),
            ),
            Row(
                "a security contact of its own",
                {"SECURITY_CONTACT": contact},
                check=lambda packages, _: self.assertSecurityContact(packages, contact),
            ),
            # The key is there at configure time and gone when the packages
            # are signed.
            Row(
                "a key that is gone when the release is signed",
                {"SIGNING_KEY": self.fingerprint, "WINDOWS": "OFF"},
                {**self.env, "GNUPGHOME": gone_keyring},
                fails=(
                    f"cannot sign clock-report-{VERSION}-1.",
                    f"with the key {self.fingerprint}",
                ),
                before=lambda: self.copy_keyring(gone_keyring),
                after_configure=lambda: self.remove_keyring(gone_keyring),
            ),
            Row(
                "Windows programs released unsigned, as a file beside them says",
                {"UNSIGNED_WINDOWS": "ON"},
                check=self.check_unsigned_windows,
                needs=WINDOWS_SKIP_REASON,
            ),
            Row(
                "Windows on, then off in the same folder",
                {"WINDOWS": "OFF"},
                check=self.check_without_windows,
                needs=WINDOWS_SKIP_REASON,
            ),
        ]
        for row in rows:
            with self.subTest(row.what):
                self.check_row(row)

    def check_row(self, row):
        if row.needs:
            self.skipTest(row.needs)
        if row.of_reference:
            row.check(self.reference, self.reference_sums)
            return
        if row.before:
            row.before()
        if row.configure_error is not None:
            configured = self.configure(row.env, row.unset, **row.settings)
            self.assertNotEqual(configured.returncode, 0)
            self.assertIn(row.configure_error, " ".join(configured.stderr.split()))
        elif row.fails is not None:
            configured = self.configure(row.env, row.unset, **row.settings)
            self.assertEqual(configured.returncode, 0, configured.stdout + configured.stderr)
            if row.after_configure:
                row.after_configure()
            made = self.make(row.env, start_new_session=True)
            if row.during:
                row.during(made)
            output = made.communicate(timeout=1200)[0]
            # Every process of the build has ended before the folders are looked at.
            for _ in range(600):
                try:
                    os.killpg(made.pid, 0)
                except ProcessLookupError:
                    break
                time.sleep(0.1)
            self.assertNotEqual(made.returncode, 0, output)
            for text in row.fails:
                self.assertIn(text, " ".join(output.split()))
            self.assertNothingLeftBehind()
        else:
            packages, sums = self.release(row.env, row.unset, **row.settings)
            if row.check:
                row.check(packages, sums)

    def check_default_maintainer(self, packages, sums):
        deb = os.path.join(packages, f"clock-report_{VERSION}_{ARCHITECTURE}.deb")
        maintainer = checked(["dpkg-deb", "-f", deb, "Maintainer"]).strip()
        self.assertTrue(maintainer)
        with tempfile.TemporaryDirectory() as unpacked:
            checked(["dpkg-deb", "-x", deb, unpacked])
            copyright_file = os.path.join(unpacked, "usr/share/doc/clock-report/copyright")
            self.assertIn(f"\nUpstream-Contact: {maintainer}\n", read(copyright_file).decode())
        # The security contact is the maintainer's address.
        address = maintainer.split("<")[1].rstrip(">")
        self.assertSecurityContact(packages, f"mailto:{address}")

    def assertSecurityContact(self, packages, contact):
        """Every SBOM of the release names the contact."""
        sboms = [name for name in os.listdir(packages) if name.endswith(".cdx.json")]
        self.assertTrue(sboms)
        for name in sboms:
            bom = json.loads(read(os.path.join(packages, name)))
            self.assertIn(
                {"type": "security-contact", "url": contact},
                bom["metadata"]["component"]["externalReferences"],
                name,
            )

    def assertRpmlintClean(self, rpm, *rpmlintrc, name=None):
        """rpmlint, with rpmlint.toml and the filters of `rpmlintrc`, finds
        nothing in the signed `rpm`, named `name` (its own where not
        given), its signature by the release's key included."""
        with tempfile.TemporaryDirectory() as home:
            checked(
                ["rpm", "--dbpath", os.path.join(home, ".rpmdb"), "--import", self.armoured_key]
            )
            # rpmlint reads a file name as a pattern: this folder's name would match nothing.
            copy = shutil.copy(rpm, os.path.join(home, name or os.path.basename(rpm)))
            filters = [option for path in rpmlintrc for option in ("-r", path)]
            result = subprocess.run(
                [
                    "rpmlint",
                    "-c",
                    os.path.join(self.tree, "packaging/rpm/rpmlint.toml"),
                    *filters,
                    copy,
                ],
                capture_output=True,
                text=True,
                timeout=600,
                check=False,
                env={"PATH": self.env["PATH"], "HOME": home},
            )
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRegex(
            result.stdout, r" 1 packages and 0 specfiles checked; 0 errors, 0 warnings"
        )

    def assertSetupPackagesClean(self, packages, revision):
        """The packages that add the repositories, the newest of each at the
        top of the signed release's repository/, are clean: the .rpm under
        rpmlint with its own filters, the .deb under lintian at every level
        (its md5sums are found only at the level of information)."""
        top = os.path.join(packages, REPOSITORY)
        if RPM_BUILT and ARCHITECTURE in RPM_ARCHITECTURES:
            # Under the name of the release's own, which rpmlint compares with
            # what the package says it is.
            self.assertRpmlintClean(
                os.path.join(top, "clock-report-release.rpm"),
                os.path.join(self.tree, "packaging/rpm/clock-report-release.rpmlintrc"),
                name=f"clock-report-release-{VERSION}-{revision}.noarch.rpm",
            )
        if not shutil.which("lintian"):
            self.skipTest("lintian not found")
        checked(
            [
                "lintian",
                "--fail-on",
                "error,warning,info,pedantic",
                "--display-info",
                "--pedantic",
                os.path.join(top, "clock-report-archive-keyring.deb"),
            ]
        )

    def check_unsigned(self, packages, sums):
        self.assertEqual(sums, self.reference_sums)
        # This machine's package sources offer no newer C library than the
        # one linked, or the release says so (a row below has it say so).
        self.assertEqual(self.output.count(NEWER_C_LIBRARY_SAID), self.c_library_is_behind())

    @staticmethod
    def c_library_is_behind():
        """Whether this machine's package sources offer a newer libc6-dev
        than the one that a static program holds, as the release asks."""
        if not STATIC:
            return 0
        script = os.path.join(SOURCE, "cmake", "scripts", "release", "newer-c-library.py")
        return 1 if checked([sys.executable, script, c_library_version()]).strip() else 0

    def check_newer_c_library(self, sums):
        # Said, naming both versions, and the release made all the same.
        self.assertEqual(sums, self.reference_sums)
        said = " ".join(self.output.split())
        self.assertIn(
            f"holds the C library of libc6-dev {c_library_version()}, and the package "
            f"sources offer libc6-dev {NEWER_C_LIBRARY}",
            said,
        )
        self.assertIn("CLOCK_REPORT_REQUIRE_NEWEST_C_LIBRARY=ON refuses such a release", said)

    def check_rebuilt(self, packages, sums):
        """The .deb's version and the .rpm's release are the revision's,
        and dpkg takes the .deb as newer; all else is the reference's."""
        deb = f"clock-report_{VERSION}-2_{ARCHITECTURE}.deb"
        self.assertEqual(
            checked(["dpkg-deb", "-f", os.path.join(packages, deb), "Version"]).strip(),
            f"{VERSION}-2",
        )
        checked(["dpkg", "--compare-versions", f"{VERSION}-2", "gt", VERSION])
        if RPM_BUILT and ARCHITECTURE in RPM_ARCHITECTURES:
            rpm = f"clock-report-{VERSION}-2.{RPM_ARCHITECTURES[ARCHITECTURE]}.rpm"
            with open(os.path.join(packages, rpm), "rb") as package:
                self.assertEqual(
                    checked(["rpm", "-qp", "--qf", "%{RELEASE}", "-"], stdin=package), "2"
                )
            # Each entry of its changelog is of its own version-release: the
            # newest is the rebuild's, above the version's first release.
            with open(os.path.join(packages, rpm), "rb") as package:
                changelog = checked(["rpm", "-qp", "--changelog", "-"], stdin=package)
            headings = [line for line in changelog.splitlines() if line.startswith("* ")]
            self.assertRegex(headings[0], rf" - {re.escape(VERSION)}-2$")
            self.assertRegex(headings[1], rf" - {re.escape(VERSION)}-1$")
            # rpmlint finds that changelog coherent with the version.
            self.assertRpmlintClean(os.path.join(packages, rpm))
        # The other artefacts, which have no revision, are the reference's.
        revised = (".deb", ".rpm", ".deb.cdx.json", ".rpm.cdx.json", ".intoto.jsonl")

        def unrevised(listed):
            return {name: digest for name, digest in listed.items() if not name.endswith(revised)}

        self.assertEqual(unrevised(sums), unrevised(self.reference_sums))
        # A rebuild's .deb is lintian-clean too: no longer the project's
        # native package, it names its changelog as Debian's packages do.
        if not shutil.which("lintian"):
            self.skipTest("lintian not found")
        checked(["lintian", "--fail-on", "error,warning", os.path.join(packages, deb)])
        # So are the packages that add the repositories, of the revision.
        self.assertSetupPackagesClean(packages, 2)

    def assertReferenceBut(self, sums, left_out):
        """The release's files and sums are the reference's, but for those
        whose names hold `left_out`, and for the provenance, which lists
        them; returns the provenance's name."""
        provenance = f"clock-report-{VERSION}.intoto.jsonl"
        self.assertEqual(
            {name: digest for name, digest in sums.items() if name != provenance},
            {
                name: digest
                for name, digest in self.reference_sums.items()
                if left_out not in name and name != provenance
            },
        )
        return provenance

    def check_configured_twice(self, sums, env):
        self.assertEqual(sums, self.reference_sums)
        _, again = self.release(env, TESTS="ON")
        self.assertEqual(again, self.reference_sums)

    def check_without_rpm(self, packages, sums):
        # The same packages but the .rpm; the provenance names the root's
        # packages, and so rpmbuild's (with those it alone needs) only where
        # they hold one.
        provenance = self.assertReferenceBut(sums, ".rpm")

        def tools(folder):
            statement = json.loads(read(os.path.join(folder, provenance)))
            dependencies = statement["predicate"]["buildDefinition"]["resolvedDependencies"]
            return {dependency["name"] for dependency in dependencies}

        self.assertIn("rpm", tools(self.reference))
        self.assertNotIn("rpm", tools(packages))
        self.assertLessEqual(tools(packages), tools(self.reference))

    def check_unsigned_windows(self, packages, sums):
        # The reference release and the note, which names each Windows
        # file, and which the provenance lists too.
        note = f"clock-report-{VERSION}-windows-unsigned.txt"
        self.assertReferenceBut({name: sum for name, sum in sums.items() if name != note}, note)
        said = read(os.path.join(packages, note)).decode()
        windows = sorted(name for name in sums if re.search(r"-win(32|64)\.(zip|msi)$", name))
        self.assertEqual(windows, sorted(re.findall(r"^  (\S+)$", said, re.MULTILINE)))
        self.assertIn("carry no code signature", said)

    def check_without_windows(self, packages, sums):
        # The same packages but the Windows ones; the provenance, which
        # lists the release and its settings, says so.
        provenance = self.assertReferenceBut(sums, "-win")
        statement = json.loads(read(os.path.join(packages, provenance)))
        parameters = statement["predicate"]["buildDefinition"]["externalParameters"]
        self.assertEqual(parameters["configuration"]["CLOCK_REPORT_WINDOWS"], "OFF")

    def check_sums_signed(self, packages, sums):
        # A signed release warns of nothing but a newer C library, which
        # the maintainer must act on.
        warnings = re.findall(r"^CMake Warning.*\n(?:  .*\n|\n)*", self.output, re.MULTILINE)
        self.assertEqual(
            [
                warning
                for warning in warnings
                if NEWER_C_LIBRARY_SAID not in " ".join(warning.split())
            ],
            [],
        )
        checked(
            [
                "gpgv",
                "--keyring",
                self.keyring,
                os.path.join(packages, "SHA256SUMS.asc"),
                os.path.join(packages, "SHA256SUMS"),
            ]
        )
        self.assertSetupPackagesClean(packages, 1)

    def windows_signed(self, time_stamped):
        return lambda packages, _: self.assertWindowsSigned(packages, time_stamped)

    def interrupt_at_first_stamp(self, made, connected):
        """Interrupts the build once a signature has asked for a time stamp."""
        connected.clear()
        while not connected.wait(1) and made.poll() is None:
            pass
        self.assertTrue(connected.is_set(), "no signature asked for a time stamp")
        os.killpg(made.pid, signal.SIGINT)

    def copy_keyring(self, copy):
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(self.gnupg, copy, ignore=shutil.ignore_patterns("S.*"))

    def remove_keyring(self, keyring):
        env = {**self.gpg_env, "GNUPGHOME": keyring}
        subprocess.run(
            ["gpgconf", "--kill", "all"], env=env, capture_output=True, timeout=60, check=False
        )
        shutil.rmtree(keyring)
        os.mkdir(keyring, 0o700)
        self.addCleanup(
            subprocess.run,
            ["gpgconf", "--kill", "all"],
            env=env,
            capture_output=True,
            timeout=60,
            check=False,
        )


class RefusedSettings(unittest.TestCase):
    """Settings that configure refuses, one row each: a fresh configure of
    its own, with the row's settings and each other one at its default,
    which must fail and say what is wrong. No release is made."""

    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        make_signing_material(cls, cls.directory.name)
        # The tree as a release has it: the changes that wait in an
        # UNRELEASED entry would be refused too.
        cls.tree = os.path.join(cls.directory.name, "clock-report")
        clone(cls.tree, keep_unreleased=False)
        # A folder that has the shape of a published repository.
        cls.kept = os.path.join(cls.directory.name, "kept")
        os.makedirs(os.path.join(cls.kept, "deb", "pool"))
        # A folder to publish into, with nothing published yet; one that
        # has a repository/ published, reached through a link; one whose
        # repository/ is a link.
        cls.unpublished = os.path.join(cls.directory.name, "unpublished")
        os.mkdir(cls.unpublished)
        published = os.path.join(cls.directory.name, "published")
        shutil.copytree(cls.kept, os.path.join(published, "repository"))
        cls.published = os.path.join(cls.directory.name, "published-link")
        os.symlink(published, cls.published)
        cls.linked = os.path.join(cls.directory.name, "linked")
        os.mkdir(cls.linked)
        os.symlink(cls.kept, os.path.join(cls.linked, "repository"))

    @classmethod
    def tearDownClass(cls):
        release_teardown(cls)

    def test_settings_that_configure_refuses(self):
        key = self.fingerprint
        no_such_key = "0123456789ABCDEF0123456789ABCDEF01234567"
        no_such_certificate = os.path.join(self.directory.name, "no-such.p12")
        # The installers' settings are checked where this machine has their
        # tools, whatever this build makes.
        installer_tools = (
            ""
            if shutil.which("wixl") and shutil.which("msibuild")
            else ("wixl or msibuild not found")
        )
        # A certificate, and a time-stamping service that configure does
        # not call.
        signed_windows = {
            "WINDOWS_CERTIFICATE": self.p12_without_password,
            "TIMESTAMP_URL": f"http://127.0.0.1:{closed_port()}",
        }
        rows = [
            # (what, settings, whether by the release preset, what configure says, needs)
            ("a package revision that is not a whole number from 1", {"PACKAGE_REVISION": "0"},
             False, 'CLOCK_REPORT_PACKAGE_REVISION is not a whole number from 1: "0"', ""),
            ("a repository to publish into that is not a release's",
             {"SIGNING_KEY": key, "REPOSITORY": self.directory.name}, False,
             "CLOCK_REPORT_REPOSITORY is not the repository/ folder", ""),
            ("a signed release's repository published over plain HTTP",
             {"SIGNING_KEY": key, "REPOSITORY_URL": "http://clock-report.invalid/"}, False,
             "CLOCK_REPORT_REPOSITORY_URL of a signed release must be an https: URL (or file:, "
             'or http: on this machine): "http://clock-report.invalid/"', ""),
            ("a repository index valid for no day", {"REPOSITORY_VALID_DAYS": "0"}, False,
             "CLOCK_REPORT_REPOSITORY_VALID_DAYS is not a whole number of days", ""),
            ("verifiers who can never be as many as the layout needs",
             {"SIGNING_KEY": key, "VERIFIERS": key, "VERIFIERS_NEEDED": "2"}, False,
             'CLOCK_REPORT_VERIFIERS_NEEDED is not a whole number from 1 to the 1 verifiers '
             'named: "2"', ""),
            ("a verifier that the keyring does not have",
             {"SIGNING_KEY": key, "VERIFIERS": no_such_key, "VERIFIERS_NEEDED": "1"}, False,
             no_such_key, VERDICTS_SKIP_REASON),
            ("a certificate that is not there", {"WINDOWS_CERTIFICATE": no_such_certificate},
             False, no_such_certificate, ""),
            ("a security contact that is not a URL", {"SECURITY_CONTACT": "the security team"},
             False, "CLOCK_REPORT_SECURITY_CONTACT is not a mailto: or https: URL", ""),
            ("an empty home page", {"HOMEPAGE": ""}, False, "CLOCK_REPORT_HOMEPAGE is empty", ""),
            ("a maintainer that is not a name and an address", {"MAINTAINER": "someone"}, False,
             'not of the form "Name <address>"', ""),
            ("a maintainer outside the installers' code page",
             {"MAINTAINER": "Łukasz <l@example.invalid>", "WINDOWS": "ON"}, False,
             "Windows-1252", installer_tools),
            ("an OpenPGP key that the keyring does not have", {"SIGNING_KEY": no_such_key},
             False, no_such_key, ""),
            # The release preset: the whole release, or nothing.
            ("a release whose kept repository is forgotten", {"SIGNING_KEY": key}, True,
             "The release cannot be made: CLOCK_REPORT_REPOSITORY is empty: name the published "
             "repository/ folder", ""),
            ("a first release that names a kept repository",
             {"SIGNING_KEY": key, "FIRST_RELEASE": "ON", "REPOSITORY": self.kept}, True,
             "The release cannot be made: CLOCK_REPORT_FIRST_RELEASE is ON, yet", ""),
            ("a release with no folder to publish into",
             {"SIGNING_KEY": key, "FIRST_RELEASE": "ON", "PUBLISH_DIR": ""}, True,
             "The release cannot be made: CLOCK_REPORT_PUBLISH_DIR is empty", ""),
            ("a release that keeps another folder than the one it is published over",
             {"SIGNING_KEY": key, "REPOSITORY": self.kept, "PUBLISH_DIR": self.unpublished}, True,
             f"The release cannot be made: CLOCK_REPORT_REPOSITORY is {self.kept}, not "
             f"{self.unpublished}/repository", ""),
            ("a published repository that is a link",
             {"SIGNING_KEY": key, "REPOSITORY": self.kept, "PUBLISH_DIR": self.linked}, True,
             f"The release cannot be made: {self.linked}/repository is a symbolic link", ""),
            ("a first release over a published repository",
             {"SIGNING_KEY": key, "FIRST_RELEASE": "ON", "PUBLISH_DIR": self.published}, True,
             "The release cannot be made: CLOCK_REPORT_FIRST_RELEASE is ON, yet "
             f"{self.published}/repository is published", ""),
            ("an unsigned release", {"FIRST_RELEASE": "ON"}, True,
             "The release cannot be made: CLOCK_REPORT_SIGNING_KEY is empty", ""),
            ("a release without the other architectures",
             {"SIGNING_KEY": key, "FIRST_RELEASE": "ON", "LINUX_CROSS": "OFF"}, True,
             "The release cannot be made: CLOCK_REPORT_LINUX_CROSS is OFF", ""),
            ("a release without the Windows programs",
             {"SIGNING_KEY": key, "FIRST_RELEASE": "ON", "WINDOWS": "OFF"}, True,
             "The release cannot be made: CLOCK_REPORT_WINDOWS is OFF", ""),
            ("a release without the code-signing certificate",
             {"SIGNING_KEY": key, "FIRST_RELEASE": "ON"}, True,
             "The release cannot be made: CLOCK_REPORT_WINDOWS_CERTIFICATE is empty: name the "
             "code-signing certificate, or release the Windows programs unsigned", ""),
            ("a release whose signatures have no time stamp",
             {"SIGNING_KEY": key, "FIRST_RELEASE": "ON", **signed_windows, "TIMESTAMP_URL": ""},
             True, "The release cannot be made: CLOCK_REPORT_TIMESTAMP_URL is empty", ""),
            ("unsigned Windows programs, and a certificate to sign them",
             {**signed_windows, "UNSIGNED_WINDOWS": "ON"}, False,
             "CLOCK_REPORT_UNSIGNED_WINDOWS is ON, yet CLOCK_REPORT_WINDOWS_CERTIFICATE names", ""),
        ]  # fmt: skip
        # The configures run side by side, as many as this suite's jobs.
        with concurrent.futures.ThreadPoolExecutor(jobs()) as pool:
            configured = list(
                pool.map(lambda row: None if row[4] else self.configure(row[1], row[2]), rows)
            )
        for (what, _, _, error, needs), result in zip(rows, configured):
            with self.subTest(what):
                if needs:
                    self.skipTest(needs)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(error, " ".join(result.stderr.split()))
        # The controls: the release preset with a key, as the first release,
        # with the certificate or the word that the Windows programs go out
        # unsigned, which configure where this machine has every tool of a
        # release.
        first = {"FIRST_RELEASE": "ON", "PUBLISH_DIR": self.unpublished}
        controls = (
            ("the first release, signed", {**first, **signed_windows}, ""),
            ("the first release, its Windows programs unsigned",
             {**first, "UNSIGNED_WINDOWS": "ON"},
             "The release's Windows programs and installers go out unsigned"),
            ("a release that keeps the repository it is published over",
             {"PUBLISH_DIR": self.published,
              "REPOSITORY": os.path.join(os.path.realpath(self.published), "repository"),
              **signed_windows}, ""),
        )  # fmt: skip
        for what, settings, said_too in controls:
            with self.subTest(what):
                configured = self.configure({"SIGNING_KEY": key, **settings}, True)
                said = " ".join(configured.stderr.split())
                lacks = re.findall(r"The release cannot be made: (.+? not found)", said)
                if configured.returncode != 0 and len(lacks) == said.count("CMake Error"):
                    self.skipTest(lacks[0])
                self.assertEqual(configured.returncode, 0, configured.stderr)
                self.assertIn(said_too, " ".join(configured.stdout.split()))

    def configure(self, settings, preset):
        with tempfile.TemporaryDirectory(dir=self.directory.name) as build:
            return configure_build(
                self.tree,
                build,
                *(["--preset", "release"] if preset else []),
                # The release preset's own settings, and the defaults of
                # what it requires, are its, but where the row sets them.
                *options(
                    shutil.which("osslsigncode") or "",
                    [
                        name
                        for name in ("REQUIRE_NEWEST_C_LIBRARY", "WINDOWS", "STATIC")
                        if preset and name not in settings
                    ],
                    **settings,
                ),
                env={**os.environ, "GNUPGHOME": self.gnupg},
                check=False,
            )


class SetupPackages(unittest.TestCase):
    """The packages that add the repositories, made straight from a
    configured build's settings, without a release: every setting that the
    .rpm's recipe names reaches the package as it is given."""

    def test_the_release_rpm_holds_its_settings_literally(self):
        if RPM_SKIP_REASON:
            self.skipTest(RPM_SKIP_REASON)
        sys.path.insert(0, os.path.join(SOURCE, "cmake", "scripts", "release"))
        self.addCleanup(sys.path.pop, 0)
        from setup_packages import release_rpm  # pylint: disable=import-outside-toplevel

        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        gpg_env = {**os.environ, "GNUPGHOME": os.path.join(work.name, "gnupg")}
        os.mkdir(gpg_env["GNUPGHOME"], 0o700)
        self.addCleanup(
            subprocess.run, ["gpgconf", "--kill", "all"], env=gpg_env, timeout=60, check=False
        )
        # rpmbuild expands a macro at each "%" it reads but "%%": of the
        # shell's (%(...)), of its own (%{...}), and an address's escape.
        homepage = "https://example.invalid/%(id)/%{version}/a%20b"
        maintainer = "Jo %{name} <jo@example.invalid>"
        build = os.path.join(work.name, "build")
        configure_build(
            SOURCE,
            build,
            "-DCLOCK_REPORT_WINDOWS=OFF",
            "-DCLOCK_REPORT_PACKAGE_REVISION=2",
            f"-DCLOCK_REPORT_HOMEPAGE={homepage}",
            f"-DCLOCK_REPORT_MAINTAINER={maintainer}",
        )
        run_build(build, "clock-report-documents")
        settings = json.loads(read(os.path.join(build, "release-settings.json")))
        settings["SIGNING_KEY"] = new_key(gpg_env, "clock-report test <test@clock-report.invalid>")
        with unittest.mock.patch.dict(os.environ, {"GNUPGHOME": gpg_env["GNUPGHOME"]}):
            rpm = release_rpm(settings, work.name, int(FALLBACK_SOURCE_DATE))

        def query(form):
            return checked(["rpm", "-qp", "--qf", form, rpm])

        self.assertEqual(query("%{URL}"), homepage)
        self.assertEqual(query("%{PACKAGER}"), maintainer)
        # The rebuild's own changelog entry, by the packager, is the newest.
        changelog = checked(["rpm", "-qp", "--changelog", rpm])
        self.assertRegex(
            changelog.splitlines()[0],
            rf"^\* [A-Z][a-z]{{2}} [A-Z][a-z]{{2}} [0-9]{{2}} [0-9]{{4}} "
            rf"{re.escape(maintainer)} - {re.escape(VERSION)}-2$",
        )
        # The .repo is the user's to change, kept where changed; the keys
        # are the release's, replaced with each.
        self.assertEqual(
            query("[%{FILENAMES} %{FILEFLAGS:fflags}\n]"),
            "/etc/pki/rpm-gpg/RPM-GPG-KEY-clock-report \n/etc/yum.repos.d/clock-report.repo cn\n",
        )


# A version of libc6-dev newer than any that Debian 12 has, and what the
# release says when the package sources offer one.
NEWER_C_LIBRARY = "2.36-9+deb12u999"
NEWER_C_LIBRARY_SAID = "and the package sources offer libc6-dev"


class Row:
    """A row of the table of release settings (ReleaseSettings.test_settings)."""

    def __init__(
        self,
        what,
        settings=None,
        env=None,
        unset=(),
        check=None,
        of_reference=False,
        needs="",
        configure_error=None,
        fails=None,
        before=None,
        after_configure=None,
        during=None,
    ):
        self.what, self.settings, self.env, self.unset = what, settings or {}, env, unset
        self.check, self.configure_error, self.fails = check, configure_error, fails
        # A row of the release that the others compare with checks that one.
        self.of_reference = of_reference
        # Why the row cannot be checked here, where it cannot.
        self.needs = needs
        self.before, self.after_configure, self.during = before, after_configure, during


if __name__ == "__main__":
    unittest.main()
