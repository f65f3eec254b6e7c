# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""signatures.py KIND SIGNATURE REBUILT OUTPUT [KEY...]

Run by a rebuild of a published release (CLOCK_REPORT_REBUILD_OF, the
folder of that release's signatures as its verifier takes them out of its
files, never the files themselves) in place of each signing of the
release: puts the published SIGNATURE on the rebuilt file REBUILT, in
OUTPUT, once it has checked that it is one over the rebuilt bytes. So a
rebuild made without any secret gives the release's bytes wherever what
was signed is the same. A signature over other bytes is left out, and said
so on standard output (the line starts "signatures.py: warning: "): the
rebuilt file then differs from the published one, which the comparison
that follows reports. KIND is

  rpm           the lead and signature header of an .rpm, which signing
                alone writes, checked with rpmkeys and the KEYs;
  authenticode  the Authenticode signature of a Windows program or
                installer (osslsigncode's extract-signature), whose digest
                must be the rebuilt file's; where there is no such file,
                the published one was unsigned, and so is the rebuilt one;
  detached      an OpenPGP signature beside a file (the .asc), checked with
                gpgv and the KEYs.

The KEYs are the fingerprints of the release's signing keys, whose public
parts are in gpg's keyring."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

LEAD = 96


def fail(message):
    sys.exit(f"signatures.py: {message}")


class Other(Exception):
    """The published signature is not one over the rebuilt bytes."""


def run(*command, check=True):
    said = subprocess.run(command, capture_output=True, text=True, check=False)
    if check and said.returncode:
        fail(f"{command[0]} failed: {said.stderr.strip() or said.stdout.strip()}")
    return said


def signature_end(data):
    """Where the .rpm's signature header, after the lead, ends: its index
    and store, padded to eight bytes; None where `data` is no .rpm. The
    verifier takes a published .rpm's signature with it, too."""
    if data[:4] != b"\xed\xab\xee\xdb" or data[LEAD : LEAD + 4] != b"\x8e\xad\xe8\x01":
        return None
    count = int.from_bytes(data[LEAD + 8 : LEAD + 12], "big")
    size = int.from_bytes(data[LEAD + 12 : LEAD + 16], "big")
    end = LEAD + 16 + 16 * count + size
    return end + (-end % 8)


def keyring(folder, keys):
    """A keyring of the KEYs alone, exported from gpg's."""
    path = os.path.join(folder, "keys.gpg")
    with open(path, "wb") as file:
        subprocess.run(["gpg", "--batch", "--export", *keys], stdout=file, check=True)
    if not keys or not os.path.getsize(path):
        fail(f"gpg has no public key of {', '.join(keys) or 'the release'}")
    return path


def rpm(published, rebuilt, output, keys, folder):
    with open(published, "rb") as file:
        signed = file.read()
    with open(rebuilt, "rb") as file:
        made = file.read()
    ends = [signature_end(signed), signature_end(made)]
    for end, name in zip(ends, (published, rebuilt)):
        if end is None:
            fail(f"{name} is not an .rpm")
    pasted = signed[: ends[0]] + made[ends[1] :]
    with open(output, "wb") as file:
        file.write(pasted)
    database = os.path.join(folder, "rpmdb")
    armoured = os.path.join(folder, "keys.asc")
    with open(armoured, "w", encoding="ascii") as file:
        subprocess.run(["gpg", "--batch", "--armor", "--export", *keys], stdout=file, check=True)
    run("rpmkeys", "--dbpath", database, "--import", armoured)
    checked = run(
        "rpmkeys",
        "--dbpath",
        database,
        "--define",
        "_pkgverify_level all",
        "--checksig",
        output,
        check=False,
    )
    if checked.returncode or not checked.stdout.strip().endswith("signatures OK"):
        with open(output, "wb") as file:
            file.write(made)
        raise Other(
            f"the signature of {published} is not one of the release's keys over the rebuilt "
            f"{os.path.basename(rebuilt)}: {checked.stdout.strip()}"
        )


def authenticode(signature, rebuilt, output):
    if not os.path.exists(signature):
        # Unsigned where it was published so: so is the rebuild.
        shutil.copyfile(rebuilt, output)
        return
    # osslsigncode also checks the chain, which only the user's own trust
    # decides: what counts here is that the signature's digest is the
    # rebuilt file's. It is given no roots (an empty file; without one it
    # reads the machine's, and where there are none it writes nothing).
    no_roots = ["-CAfile", os.devnull, "-TSA-CAfile", os.devnull]
    run(
        "osslsigncode",
        "attach-signature",
        "-sigin",
        signature,
        *no_roots,
        "-in",
        rebuilt,
        "-out",
        output,
        check=False,
    )
    said = (
        run("osslsigncode", "verify", *no_roots, "-in", output, check=False).stdout
        if os.path.exists(output)
        else ""
    )
    digests = re.findall(r"^Calculated (?:message digest|DigitalSignature) *: *(.*)$", said, re.M)
    if not digests or any("MISMATCH" in line for line in digests):
        shutil.copyfile(rebuilt, output)
        raise Other(f"the Authenticode signature {signature} is not over the rebuilt {rebuilt}")


def detached(published, rebuilt, output, keys, folder):
    checked = run("gpgv", "--keyring", keyring(folder, keys), published, rebuilt, check=False)
    if checked.returncode:
        raise Other(
            f"the signature {published} is not one of the release's keys over the rebuilt "
            f"{os.path.basename(rebuilt)}: {checked.stderr.strip()}"
        )
    shutil.copyfile(published, output)


def main(kind, published, rebuilt, output, *keys):
    if kind not in ("rpm", "authenticode", "detached"):
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as folder:
        try:
            if kind == "rpm":
                rpm(published, rebuilt, output, keys, folder)
            elif kind == "authenticode":
                authenticode(published, rebuilt, output)
            else:
                detached(published, rebuilt, output, keys, folder)
        except Other as error:
            print(f"signatures.py: warning: {error}; the rebuilt file is left without it")


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
