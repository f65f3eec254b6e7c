"""Signed releases: given the user's OpenPGP key and Windows certificate, the
packages target signs SHA256SUMS, each .rpm, the Windows programs and
installers, the last two with time stamps from a time-stamping service of
the test's own. What is signed verifies with the public half, a changed byte
is refused, and a key that cannot sign, or a time stamp that cannot be had,
leaves no release behind."""

import http.server
import os
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import zipfile

from support import assert_reports_present, checked
from test_msi import make_msi
from test_reproducible import MSI, WINDOWS, clone, make_packages

CMAKE = os.environ.get("CLOCK_REPORT_CMAKE", "cmake")
CPACK = os.environ.get("CLOCK_REPORT_CPACK", "cpack")
BUILD = os.environ.get("CLOCK_REPORT_BUILD_DIR", "")
BUILD_TYPE = os.environ.get("CLOCK_REPORT_BUILD_TYPE", "Release")
VERSION = os.environ.get("CLOCK_REPORT_VERSION", "")
USER_ID = "clock-report release test <release@clock-report.invalid>"
PASSWORD = "a password only this test knows"
TIME_STAMP_POLICY = """\
[tsa]
default_tsa = clock_report_test
[clock_report_test]
serial = {directory}/serial
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
"""


class TimeStamps(http.server.BaseHTTPRequestHandler):
    """An RFC 3161 time-stamping service on the loopback address: each
    request is answered by `openssl ts -reply`, with a throwaway
    time-stamping certificate."""

    directory = ""

    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        with tempfile.NamedTemporaryFile(dir=self.directory) as file:
            file.write(query)
            file.flush()
            d = self.directory
            reply = subprocess.run(
                ["openssl", "ts", "-reply", "-config", f"{d}/tsa.cnf", "-queryfile", file.name,
                 "-inkey", f"{d}/tsa-key.pem", "-signer", f"{d}/tsa.pem",
                 "-chain", f"{d}/tsa-root.pem"],
                capture_output=True, timeout=60, check=False)
        self.send_response(200 if reply.returncode == 0 else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply.stdout)))
        self.end_headers()
        self.wfile.write(reply.stdout)

    def log_message(self, *args):
        pass


def time_stamping_service(directory):
    """Makes a throwaway time-stamping authority in `directory` and serves it;
    returns the server, whose URL is http://127.0.0.1:<port>."""
    with open(os.path.join(directory, "tsa.cnf"), "w", encoding="ascii") as file:
        file.write(TIME_STAMP_POLICY.format(directory=directory))
    with open(os.path.join(directory, "serial"), "w", encoding="ascii") as file:
        file.write("01\n")
    d = directory
    checked(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
             "-keyout", f"{d}/tsa-root-key.pem", "-out", f"{d}/tsa-root.pem", "-days", "2",
             "-subj", "/CN=clock-report test time-stamping root",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign"])
    checked(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{d}/tsa-key.pem",
             "-out", f"{d}/tsa.csr", "-subj", "/CN=clock-report test time stamps"])
    with open(f"{d}/tsa.ext", "w", encoding="ascii") as file:
        file.write("basicConstraints = CA:FALSE\nextendedKeyUsage = critical, timeStamping\n")
    checked(["openssl", "x509", "-req", "-in", f"{d}/tsa.csr", "-CA", f"{d}/tsa-root.pem",
             "-CAkey", f"{d}/tsa-root-key.pem", "-CAcreateserial", "-days", "2",
             "-extfile", f"{d}/tsa.ext", "-out", f"{d}/tsa.pem"])
    handler = type("Handler", (TimeStamps,), {"directory": directory})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def closed_port():
    """A port on the loopback address on which nothing listens."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def changed_copy(path, directory, offset, anchor=None):
    """A copy of a file with one byte changed: `offset` bytes from its end,
    or, given the bytes `anchor`, `offset` bytes after where they first are."""
    copy = os.path.join(directory, "changed-" + os.path.basename(path))
    shutil.copy(path, copy)
    with open(copy, "r+b") as file:
        if anchor is None:
            position = file.seek(-offset, os.SEEK_END)
        else:
            position = file.read().index(anchor) + offset
        file.seek(position)
        byte = file.read(1)
        file.seek(position)
        file.write(bytes([byte[0] ^ 0x01]))
    return copy


def refused(args, **kwargs):
    return subprocess.run(args, capture_output=True, timeout=120, check=False,
                          **kwargs).returncode != 0


class Signed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        work = cls.directory.name
        # A throwaway key without passphrase, in a keyring of its own.
        cls.gnupg = os.path.join(work, "gnupg")
        os.mkdir(cls.gnupg, 0o700)
        cls.gpg_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "GNUPGHOME": cls.gnupg}
        cls.gpg("--pinentry-mode", "loopback", "--passphrase", "", "--quick-generate-key",
                USER_ID, "ed25519", "sign", "never")
        colons = cls.gpg("--with-colons", "--list-secret-keys")
        cls.fingerprint = re.search(r"^fpr:(?:[^:]*:){8}([0-9A-F]+):", colons, re.MULTILINE)[1]
        cls.keyring = os.path.join(work, "release.gpg")
        cls.gpg("--output", cls.keyring, "--export", cls.fingerprint)
        cls.armoured_key = os.path.join(work, "release.asc")
        cls.gpg("--armor", "--output", cls.armoured_key, "--export", cls.fingerprint)
        # A throwaway self-signed code-signing certificate, with a password.
        cls.certificate = os.path.join(work, "certificate.pem")
        key = os.path.join(work, "key.pem")
        cls.p12 = os.path.join(work, "certificate.p12")
        checked(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                 "-out", cls.certificate, "-days", "2", "-subj", "/CN=clock-report release test",
                 "-addext", "extendedKeyUsage=codeSigning"])
        checked(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cls.certificate,
                 "-out", cls.p12, "-passout", "env:PASSWORD"],
                env={**cls.gpg_env, "PASSWORD": PASSWORD})

        cls.time_stamps = os.path.join(work, "time-stamps")
        os.mkdir(cls.time_stamps)
        cls.server = time_stamping_service(cls.time_stamps)

        cls.tree = os.path.join(work, "clock-report")
        clone(cls.tree)
        options = [f"-DCLOCK_REPORT_SIGNING_KEY={cls.fingerprint}"]
        if WINDOWS:
            options += [f"-DCLOCK_REPORT_WINDOWS_CERTIFICATE={cls.p12}",
                        f"-DCLOCK_REPORT_TIMESTAMP_URL=http://127.0.0.1:{cls.server.server_port}"]
        cls.packages = make_packages(cls.tree, "UTC", "022", BUILD_TYPE, options=options,
                                     GNUPGHOME=cls.gnupg,
                                     CLOCK_REPORT_WINDOWS_CERTIFICATE_PASSWORD=PASSWORD)

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        # gpg started an agent for the keyring, which would outlive the test.
        subprocess.run(["gpgconf", "--kill", "all"], env=cls.gpg_env, capture_output=True,
                       timeout=60, check=False)
        cls.directory.cleanup()

    @classmethod
    def gpg(cls, *args):
        return checked(["gpg", "--batch", *args], env=cls.gpg_env, stdin=subprocess.DEVNULL)

    def packaged(self, suffix):
        names = sorted(name for name in os.listdir(self.packages) if name.endswith(suffix))
        self.assertTrue(names, f"no {suffix} in {self.packages}")
        return [os.path.join(self.packages, name) for name in names]

    def test_checksums_are_signed(self):
        sums = os.path.join(self.packages, "SHA256SUMS")
        signature = sums + ".asc"
        with open(signature, encoding="ascii") as file:
            self.assertTrue(file.read().startswith("-----BEGIN PGP SIGNATURE-----"))
        checked(["gpgv", "--keyring", self.keyring, signature, sums])
        # The sums are those of the signed packages.
        checked(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=self.packages)
        with tempfile.TemporaryDirectory() as scratch:
            self.assertTrue(refused(["gpgv", "--keyring", self.keyring, signature,
                                     changed_copy(sums, scratch, 70)]))

    def test_rpms_are_signed(self):
        for rpm in self.packaged(".rpm"):
            with self.subTest(os.path.basename(rpm)), tempfile.TemporaryDirectory() as root:
                database = ["rpm", "--root", root, "--dbpath", "/var/lib/rpm"]
                checked([*database, "--initdb"])
                # Without the publisher's key, the signature cannot be trusted.
                self.assertTrue(refused([*database, "--checksig", rpm]))
                checked([*database, "--import", self.armoured_key])
                self.assertRegex(checked([*database, "--checksig", rpm]),
                                 r": digests signatures OK$")
                self.assertTrue(refused([*database, "--checksig",
                                         changed_copy(rpm, root, 100)]))
                # As the README says: signing leaves the header, which holds
                # the payload's digest, as an unsigned rebuild makes it.
                self.assertEqual(self.header_digest(rpm),
                                 self.header_digest(self.rebuilt_rpm(rpm, root)))
                # rpmlint, with the key among the user's trusted ones, finds
                # nothing, the signature included.
                checked(["rpm", "--dbpath", os.path.join(root, "home", ".rpmdb"),
                         "--import", self.armoured_key])
                result = subprocess.run(
                    ["rpmlint", "-c", os.path.join(self.tree, "packaging/rpmlint.toml"), rpm],
                    capture_output=True, text=True, timeout=600, check=False,
                    env={"PATH": self.gpg_env["PATH"], "HOME": os.path.join(root, "home")})
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertRegex(result.stdout, r" 0 errors, 0 warnings")

    @staticmethod
    def header_digest(rpm):
        return checked(["rpm", "-qp", "--qf", "%{SHA256HEADER}", rpm])

    def repacked(self, generator, build, stamp, scratch):
        """The folder in which this test suite's own build in <build> packs
        its <generator> package, unsigned, at the signed artefact's time."""
        output = os.path.join(scratch, "rebuild")
        checked([CPACK, "-G", generator, "-B", output, "--config",
                 os.path.join(build, "CPackConfig.cmake")],
                env={"PATH": self.gpg_env["PATH"], "SOURCE_DATE_EPOCH": str(stamp), "TZ": "UTC"})
        return output

    def rebuilt_rpm(self, signed, scratch):
        """The .rpm as this test suite's own build makes it, at the signed
        one's build time."""
        stamp = checked(["rpm", "-qp", "--qf", "%{BUILDTIME}", signed])
        output = self.repacked("RPM", BUILD, stamp, scratch)
        return os.path.join(output, os.path.basename(signed))

    def test_windows_programs_are_signed(self):
        if not WINDOWS:
            self.skipTest("the Windows programs are not built here")
        from test_windows import unix_text, wine
        for system, arch in (("win32", "x86"), ("win64", "x64")):
            with self.subTest(system), tempfile.TemporaryDirectory() as scratch:
                top = f"clock-report-{VERSION}-{system}"
                with zipfile.ZipFile(os.path.join(self.packages, top + ".zip")) as archive:
                    archive.extractall(scratch)
                exe = os.path.join(scratch, top, "clock-report.exe")
                # A byte of the program's own: a letter of the report's first label.
                self.assertSignedAndStamped(exe, scratch, 0, b"Number of sec since January")
                before = int(time.time())
                result = wine(zone="GMT0", exe=exe)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                assert_reports_present(self, unix_text(result.stdout), before, int(time.time()))
                # As the README says: without its signature, the program is
                # the unsigned one that a rebuild makes.
                unsigned = os.path.join(scratch, "unsigned.exe")
                checked(["osslsigncode", "remove-signature", "-in", exe, "-out", unsigned])
                self.assertTrue(read(unsigned) == read(self.rebuilt(arch, exe, scratch)),
                                "the program without its signature differs from a rebuild")

    def assertSignedAndStamped(self, path, scratch, offset, anchor):
        """The Authenticode signature verifies against the certificate, its
        time stamp against the time-stamping root, and a copy with a byte
        changed `offset` bytes after `anchor` is refused."""
        verified = checked(["osslsigncode", "verify", "-CAfile", self.certificate,
                            "-TSA-CAfile", os.path.join(self.time_stamps, "tsa-root.pem"),
                            "-in", path])
        self.assertIn("Signature verification: ok", verified)
        self.assertIn("Timestamp Server Signature verification: ok", verified)
        self.assertTrue(refused(["osslsigncode", "verify", "-CAfile", self.certificate,
                                 "-in", changed_copy(path, scratch, offset, anchor)]))

    def test_windows_installers_are_signed(self):
        if not MSI:
            self.skipTest("the Windows installers are not made here")
        for system in ("win32", "win64"):
            with self.subTest(system), tempfile.TemporaryDirectory() as scratch:
                top = f"clock-report-{VERSION}-{system}"
                msi = os.path.join(self.packages, top + ".msi")
                # A byte of the cabinet that holds the program, in the first of
                # its 512-byte sectors, which begins with the cabinet's magic.
                self.assertSignedAndStamped(msi, scratch, 100, b"MSCF")
                # It holds the zip's program: the signed one.
                files = os.path.join(scratch, "files")
                listed = checked(["msiextract", "-C", files, msi]).splitlines()
                program = next(name for name in listed if name.endswith("/clock-report.exe"))
                zip_path = os.path.join(self.packages, top + ".zip")
                with zipfile.ZipFile(zip_path) as archive:
                    self.assertEqual(read(os.path.join(files, program)),
                                     archive.read(f"{top}/clock-report.exe"))
                # As the README says: the installer's signature, attached to
                # the installer that make-msi.cmake makes of the zip, gives
                # the signed installer's bytes.
                signature = os.path.join(scratch, "msi.sig")
                checked(["osslsigncode", "extract-signature", "-in", msi, "-out", signature])
                rebuilt = os.path.join(scratch, "rebuilt.msi")
                make_msi(zip_path, rebuilt, tree=self.tree)
                attached = os.path.join(scratch, "attached.msi")
                subprocess.run(["osslsigncode", "attach-signature", "-sigin", signature,
                                "-CAfile", self.certificate, "-in", rebuilt, "-out", attached],
                               capture_output=True, timeout=120, check=False)
                self.assertTrue(read(attached) == read(msi),
                                "the installer's signature on a rebuild does not give its bytes")

    def test_a_time_stamp_that_cannot_be_had_leaves_no_release(self):
        if not WINDOWS:
            self.skipTest("the Windows programs are not built here")
        with tempfile.TemporaryDirectory() as directory:
            tree = os.path.join(directory, "clock-report")
            clone(tree)
            build = os.path.join(tree, "build")
            env = {"PATH": self.gpg_env["PATH"], "HOME": directory,
                   "CLOCK_REPORT_WINDOWS_CERTIFICATE_PASSWORD": PASSWORD}
            checked([CMAKE, "-S", tree, "-B", build, "-DCLOCK_REPORT_TESTS=OFF",
                     "-DCLOCK_REPORT_BENCH=OFF", f"-DCLOCK_REPORT_WINDOWS_CERTIFICATE={self.p12}",
                     f"-DCLOCK_REPORT_TIMESTAMP_URL=http://127.0.0.1:{closed_port()}"],
                    env=env, timeout=600)
            result = subprocess.run([CMAKE, "--build", build, "--target", "packages",
                                     "--parallel", str(os.cpu_count() or 2)], env=env,
                                    capture_output=True, text=True, timeout=1200, check=False)
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("timestamping failed", result.stdout + result.stderr)
            self.assertFalse(os.path.exists(os.path.join(build, "packages")))

    def rebuilt(self, arch, signed, scratch):
        """The program as this test suite's own build packs it, unsigned, at
        the signed program's time stamp."""
        data = read(signed)
        header = struct.unpack_from("<I", data, 0x3C)[0]
        stamp = struct.unpack_from("<I", data, header + 8)[0]
        output = self.repacked("ZIP", os.path.join(BUILD, f"windows-{arch}"), stamp, scratch)
        zip_name = next(name for name in os.listdir(output) if name.endswith(".zip"))
        with zipfile.ZipFile(os.path.join(output, zip_name)) as archive:
            return archive.extract(f"{zip_name[:-4]}/clock-report.exe", output)

    def test_a_key_or_certificate_that_cannot_sign_is_a_configure_error(self):
        missing_certificate = os.path.join(self.directory.name, "no-such.p12")
        for option, named in (
                ("-DCLOCK_REPORT_SIGNING_KEY=0123456789ABCDEF0123456789ABCDEF01234567",
                 "0123456789ABCDEF0123456789ABCDEF01234567"),
                (f"-DCLOCK_REPORT_WINDOWS_CERTIFICATE={missing_certificate}",
                 missing_certificate)):
            with self.subTest(option), tempfile.TemporaryDirectory() as build:
                result = subprocess.run(
                    [CMAKE, "-S", self.tree, "-B", build, "-DCLOCK_REPORT_TESTS=OFF",
                     "-DCLOCK_REPORT_WINDOWS=OFF", option],
                    env={**self.gpg_env, "HOME": build}, capture_output=True, text=True,
                    timeout=600, check=False)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(named, " ".join(result.stderr.split()))

    def test_a_key_that_fails_to_sign_leaves_no_release(self):
        # The key is there at configure time and gone when the packages are
        # signed.
        with tempfile.TemporaryDirectory() as build:
            keyring = os.path.join(build, "gnupg")
            shutil.copytree(self.gnupg, keyring, ignore=shutil.ignore_patterns("S.*"))
            env = {**self.gpg_env, "GNUPGHOME": keyring}
            checked([CMAKE, "-S", self.tree, "-B", build, "-DCLOCK_REPORT_TESTS=OFF",
                     "-DCLOCK_REPORT_BENCH=OFF", "-DCLOCK_REPORT_WINDOWS=OFF",
                     f"-DCLOCK_REPORT_SIGNING_KEY={self.fingerprint}"], env=env, timeout=600)
            subprocess.run(["gpgconf", "--kill", "all"], env=env, capture_output=True,
                           timeout=60, check=False)
            shutil.rmtree(keyring)
            os.mkdir(keyring, 0o700)
            result = subprocess.run([CMAKE, "--build", build, "--target", "packages"], env=env,
                                    capture_output=True, text=True, timeout=1200, check=False)
            subprocess.run(["gpgconf", "--kill", "all"], env=env, capture_output=True,
                           timeout=60, check=False)
            self.assertNotEqual(result.returncode, 0)
            said = " ".join((result.stdout + result.stderr).split())
            self.assertIn(f"cannot sign clock-report-{VERSION}-1.", said)
            self.assertIn(f"with the key {self.fingerprint}", said)
            self.assertFalse(os.path.exists(os.path.join(build, "packages")))


def read(path):
    with open(path, "rb") as file:
        return file.read()


if __name__ == "__main__":
    unittest.main()
