# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""signatures.py KIND PUBLISHED REBUILT OUTPUT [KEY...]

Run by a rebuild of a published release (CLOCK_REPORT_REBUILD_OF) in
place of each signing of the release: puts the signature of the published
file PUBLISHED on the rebuilt file REBUILT, in OUTPUT, once it has checked
that the signature is one over the rebuilt bytes. So a rebuild made without
any secret gives the release's bytes wherever what was signed is the same,
and a signature over other bytes stops it, naming the file. KIND is

  rpm           the signature header of an .rpm (lead and header, which
                signing alone writes), checked with rpmkeys and the KEYs;
  authenticode  the Authenticode signature of a Windows program or
                installer, whose digest must be the rebuilt file's; a
                PUBLISHED of the form ZIP!MEMBER is that member of a zip;
                an unsigned published file leaves the rebuilt one unsigned;
  detached      an OpenPGP signature beside a file (PUBLISHED is the .asc),
                checked with gpgv and the KEYs.

The KEYs are the fingerprints of the release's signing keys, whose public
parts are in gpg's keyring."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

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


def signature_end(data, name):
    """Where the .rpm's signature header, after the lead, ends: its index
    and store, padded to eight bytes."""
    if data[:4] != b"\xed\xab\xee\xdb" or data[LEAD : LEAD + 4] != b"\x8e\xad\xe8\x01":
        fail(f"{name} is not an .rpm")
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
    pasted = signed[: signature_end(signed, published)] + made[signature_end(made, rebuilt) :]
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


def authenticode(published, rebuilt, output, folder):
    named = published
    if "!" in published:
        archive, member = published.split("!", 1)
        with zipfile.ZipFile(archive) as zipped:
            published = os.path.join(folder, "published")
            with zipped.open(member) as source, open(published, "wb") as file:
                shutil.copyfileobj(source, file)
    if not shutil.which("osslsigncode"):
        # A root without it is one of a release that signed no Windows
        # program; were the published one signed, the comparison says so.
        shutil.copyfile(rebuilt, output)
        return
    signature = os.path.join(folder, "signature")
    if run(
        "osslsigncode", "extract-signature", "-in", published, "-out", signature, check=False
    ).returncode:
        # Unsigned where it was published so: so is the rebuild.
        shutil.copyfile(rebuilt, output)
        return
    # osslsigncode also checks the chain, which only the user's own trust
    # decides, and fails where it does not reach a root of this machine's:
    # what counts here is that the signature's digest is the rebuilt file's.
    run(
        "osslsigncode",
        "attach-signature",
        "-sigin",
        signature,
        "-in",
        rebuilt,
        "-out",
        output,
        check=False,
    )
    said = (
        run("osslsigncode", "verify", "-in", output, check=False).stdout
        if os.path.exists(output)
        else ""
    )
    digests = re.findall(r"^Calculated (?:message digest|DigitalSignature) *: *(.*)$", said, re.M)
    if not digests or any("MISMATCH" in line for line in digests):
        shutil.copyfile(rebuilt, output)
        raise Other(f"the Authenticode signature of {named} is not over the rebuilt {rebuilt}")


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
                authenticode(published, rebuilt, output, folder)
            else:
                detached(published, rebuilt, output, keys, folder)
        except Other as error:
            print(f"signatures.py: warning: {error}; the rebuilt file is left without it")


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
