# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""What the suites of signed releases share, all throwaway and made anew for
each: an OpenPGP key in a keyring of its own, a code-signing certificate,
an RFC 3161 time-stamping service on the loopback address, one that never
answers, and the checks of what they signed."""

import http.server
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading

from builds import clone
from support import checked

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
                [
                    "openssl",
                    "ts",
                    "-reply",
                    "-config",
                    f"{d}/tsa.cnf",
                    "-queryfile",
                    file.name,
                    "-inkey",
                    f"{d}/tsa-key.pem",
                    "-signer",
                    f"{d}/tsa.pem",
                    "-chain",
                    f"{d}/tsa-root.pem",
                ],
                capture_output=True,
                timeout=60,
                check=False,
            )
        self.send_response(200 if reply.returncode == 0 else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply.stdout)))
        self.end_headers()
        self.wfile.write(reply.stdout)

    def log_message(self, *args):
        pass


def self_signed(key, certificate, subject, *extensions):
    """A new key and a certificate of it, signed by itself, for two days."""
    checked(
        [
            "openssl",
            "req",
            "-x509",
            "-newkey",
            "rsa:2048",
            "-nodes",
            "-keyout",
            key,
            "-out",
            certificate,
            "-days",
            "2",
            "-subj",
            subject,
            *(option for extension in extensions for option in ("-addext", extension)),
        ]
    )


def time_stamping_service(directory):
    """Makes a throwaway time-stamping authority in `directory` and serves it;
    returns the server, whose URL is http://127.0.0.1:<port>."""
    with open(os.path.join(directory, "tsa.cnf"), "w", encoding="ascii") as file:
        file.write(TIME_STAMP_POLICY.format(directory=directory))
    with open(os.path.join(directory, "serial"), "w", encoding="ascii") as file:
        file.write("01\n")
    d = directory
    self_signed(
        f"{d}/tsa-root-key.pem",
        f"{d}/tsa-root.pem",
        "/CN=clock-report test time-stamping root",
        "basicConstraints=critical,CA:TRUE",
        "keyUsage=critical,keyCertSign",
    )
    checked(
        [
            "openssl",
            "req",
            "-newkey",
            "rsa:2048",
            "-nodes",
            "-keyout",
            f"{d}/tsa-key.pem",
            "-out",
            f"{d}/tsa.csr",
            "-subj",
            "/CN=clock-report test time stamps",
        ]
    )
    with open(f"{d}/tsa.ext", "w", encoding="ascii") as file:
        file.write("basicConstraints = CA:FALSE\nextendedKeyUsage = critical, timeStamping\n")
    checked(
        [
            "openssl",
            "x509",
            "-req",
            "-in",
            f"{d}/tsa.csr",
            "-CA",
            f"{d}/tsa-root.pem",
            "-CAkey",
            f"{d}/tsa-root-key.pem",
            "-CAcreateserial",
            "-days",
            "2",
            "-extfile",
            f"{d}/tsa.ext",
            "-out",
            f"{d}/tsa.pem",
        ]
    )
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
    return (
        subprocess.run(args, capture_output=True, timeout=120, check=False, **kwargs).returncode
        != 0
    )


def new_key(gpg_env, user_id, expires="never"):
    """A new signing key without passphrase in the keyring of `gpg_env`,
    expiring as gpg's `expires` says; its fingerprint."""

    def gpg(*args):
        return checked(["gpg", "--batch", *args], env=gpg_env, stdin=subprocess.DEVNULL)

    gpg(
        "--pinentry-mode",
        "loopback",
        "--passphrase",
        "",
        "--quick-generate-key",
        user_id,
        "ed25519",
        "sign",
        expires,
    )
    colons = gpg("--with-colons", "--list-secret-keys", f"={user_id}")
    return re.search(r"^fpr:(?:[^:]*:){8}([0-9A-F]+):", colons, re.MULTILINE)[1]


def make_signing_material(cls, work):
    """Sets on `cls` what a signed release needs, all throwaway, in `work`: an
    OpenPGP key without passphrase in a keyring of its own, a code-signing
    certificate with a password and the same without, and a time-stamping
    service on the loopback address."""
    cls.gnupg = os.path.join(work, "gnupg")
    os.mkdir(cls.gnupg, 0o700)
    cls.gpg_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "GNUPGHOME": cls.gnupg}

    def gpg(*args):
        return checked(["gpg", "--batch", *args], env=cls.gpg_env, stdin=subprocess.DEVNULL)

    # Another key of the user's, and gpg's default: whatever is signed must be
    # signed by the key the release names.
    decoy = new_key(cls.gpg_env, "someone else <decoy@clock-report.invalid>")
    with open(os.path.join(cls.gnupg, "gpg.conf"), "w", encoding="ascii") as file:
        file.write(f"default-key {decoy}\n")
    cls.fingerprint = new_key(cls.gpg_env, USER_ID)
    cls.keyring = os.path.join(work, "release.gpg")
    gpg("--output", cls.keyring, "--export", cls.fingerprint)
    cls.armoured_key = os.path.join(work, "release.asc")
    gpg("--armor", "--output", cls.armoured_key, "--export", cls.fingerprint)
    cls.certificate = os.path.join(work, "certificate.pem")
    key = os.path.join(work, "key.pem")
    cls.p12 = os.path.join(work, "certificate.p12")
    cls.p12_without_password = os.path.join(work, "certificate-without-password.p12")
    self_signed(
        key, cls.certificate, "/CN=clock-report release test", "extendedKeyUsage=codeSigning"
    )
    for p12, password in ((cls.p12, PASSWORD), (cls.p12_without_password, "")):
        checked(
            [
                "openssl",
                "pkcs12",
                "-export",
                "-inkey",
                key,
                "-in",
                cls.certificate,
                "-out",
                p12,
                "-passout",
                "env:PASSWORD",
            ],
            env={**cls.gpg_env, "PASSWORD": password},
        )
    cls.time_stamps = os.path.join(work, "time-stamps")
    os.mkdir(cls.time_stamps)
    cls.server = time_stamping_service(cls.time_stamps)


def authenticode_verified(case, path):
    """osslsigncode's report of a file's Authenticode signature, checked
    against the test's certificate and time-stamping root; the signature
    must verify."""
    verified = checked(
        [
            "osslsigncode",
            "verify",
            "-CAfile",
            case.certificate,
            "-TSA-CAfile",
            os.path.join(case.time_stamps, "tsa-root.pem"),
            "-in",
            path,
        ]
    )
    case.assertIn("Signature verification: ok", verified)
    return verified


def set_up_release(cls):
    """A folder of the test class's own, the signing material in it, and a
    clone of the tree to make releases of."""
    cls.directory = tempfile.TemporaryDirectory()
    make_signing_material(cls, cls.directory.name)
    cls.tree = os.path.join(cls.directory.name, "clock-report")
    clone(cls.tree)


def release_teardown(cls):
    cls.server.shutdown()
    cls.server.server_close()
    # gpg started an agent for the keyring, which would outlive the test.
    subprocess.run(
        ["gpgconf", "--kill", "all"], env=cls.gpg_env, capture_output=True, timeout=60, check=False
    )
    cls.directory.cleanup()


def silent_service():
    """A service on the loopback address that accepts connections and never
    answers; returns its socket and an event set at its first connection."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    connected = threading.Event()
    held = []

    def accept():
        while True:
            try:
                held.append(listener.accept()[0])
            except OSError:
                return
            connected.set()

    threading.Thread(target=accept, daemon=True).start()
    return listener, connected
