# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""verdicts.py links GNUPGHOME KEY OUTPUT DEB...
verdicts.py layout GNUPGHOME KEY OUTPUT SINCE THRESHOLD VERIFIER...

Verifiers' signed verdicts on a release's .deb packages, as in-toto 1.x
metadata that a user's apt counts (apt-transport-in-toto), made with
Debian's in-toto tools (packages in-toto and gnupg).

links: a verifier who rebuilt the release and got each DEB byte for byte
signs, with its OpenPGP KEY (a fingerprint of GNUPGHOME's keyring), one
link of the step `rebuild` for each package name and version, naming every
DEB of them (one a line of architecture) by apt's own name of its file.
Each is written as OUTPUT/sources/<package>/<version>/metadata, the place
where the transport asks a rebuilder for it, so that OUTPUT is published as
it stands, as static files.

layout: the publisher signs, with the release's KEY, OUTPUT, the layout
that trusts the VERIFIERs (fingerprints, whose public keys are taken from
GNUPGHOME's keyring) and takes a package once THRESHOLD of them vouch for
its bytes and none of them for others. It expires a year after SINCE
(seconds since 1970), so that the same release makes the same layout."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

STEP = "rebuild"
# Where the release publishes the layout, at the top of repository/, and
# where a user's lines (docs/packaging.md) fetch it from.
LAYOUT = "clock-report.layout"
# A verifier's fingerprint, as gpg and the layout give it.
FINGERPRINT = re.compile(r"[0-9A-Fa-f]{40}")
# A layout has to outlive the releases that it serves: a user installs it
# by hand and apt refuses every package through the transport once it has
# expired. A year leaves room for any release cycle, and still bounds how
# long a verifier whom the publisher has dropped stays trusted by a user
# who never fetches the layout again.
LAYOUT_DAYS = 365


def fail(message):
    sys.exit(f"verdicts.py: {message}")


def run(*args, **kwargs):
    """The output of a tool that must succeed; its own words where it fails."""
    result = subprocess.run(args, capture_output=True, text=True, timeout=600, **kwargs)
    if result.returncode != 0:
        fail(f"{os.path.basename(args[0])} failed: {(result.stderr or result.stdout).strip()}")
    return result.stdout


def fingerprint(key):
    if not FINGERPRINT.fullmatch(key):
        fail(f"{key!r} is not a key's fingerprint (40 hexadecimal digits)")
    return key.upper()


def apt_name(deb):
    """The package's name and version, and the name that apt gives the
    file in its cache, under which the transport hands it to in-toto: the
    fields' own, with an epoch's colon as %3a."""
    fields = run(
        "dpkg-deb", "--show", "--showformat", "${Package}\n${Version}\n${Architecture}", deb
    )
    package, version, architecture = fields.split("\n")
    return package, version, f"{package}_{version.replace(':', '%3a')}_{architecture}.deb"


def links(gnupghome, key, output, debs):
    """Signs with `key` the verdict that `debs` are reproduced, one link
    per package name and version, in `output`; returns the links' paths.

    The transport asks each rebuilder for the name and version of apt's
    file, not for the source package's, and takes one link from each
    rebuilder for them: that link names the file of every architecture."""
    key = fingerprint(key)
    named = {}
    for deb in debs:
        package, version, name = apt_name(deb)
        files = named.setdefault((package, version), {})
        if name in files:
            fail(f"{deb} and {files[name]} are both {name}")
        files[name] = os.path.abspath(deb)
    written = []
    for (package, version), files in sorted(named.items()):
        with tempfile.TemporaryDirectory() as scratch:
            for name, path in files.items():
                os.symlink(path, os.path.join(scratch, name))
            signed = os.path.join(scratch, "signed")
            os.mkdir(signed)
            run(
                "in-toto-run", "--step-name", STEP, "--no-command", "--quiet",
                "--gpg", key, "--gpg-home", gnupghome, "--base-path", scratch,
                "--metadata-directory", signed, "--products", *sorted(files),
            )  # fmt: skip
            (link,) = os.listdir(signed)
            # A web server takes the %3a of the request for the colon of
            # the folder's name, as it does every escape of a path.
            folder = os.path.join(output, "sources", package, version)
            os.makedirs(folder, exist_ok=True)
            path = os.path.join(folder, "metadata")
            shutil.move(os.path.join(signed, link), path)
            written.append(path)
    return written


def public_keys(gnupghome, keys):
    """The keys, as in-toto's layout holds them: gpg's own export, read by
    the library that in-toto verifies with, in the Python of its tools
    (Debian's, which may not be the one that runs this script)."""
    with open(shutil.which("in-toto-sign") or fail("in-toto-sign not found"), "rb") as tool:
        python = tool.readline()[2:].decode().strip()
    script = (
        "import json, sys\n"
        "from securesystemslib.gpg.functions import export_pubkeys\n"
        "print(json.dumps(export_pubkeys(sys.argv[2:], homedir=sys.argv[1])))\n"
    )
    for key in keys:
        # gpg takes a subkey's fingerprint for its primary key: each must
        # be a primary key's own, as the layout names it.
        listed = subprocess.run(
            ["gpg", "--homedir", gnupghome, "--batch", "--with-colons", "--list-keys", key],
            capture_output=True, text=True, timeout=60, check=False,
        )  # fmt: skip
        primary = re.search(r"^fpr:(?:[^:]*:){8}([0-9A-F]+):", listed.stdout, re.M)
        if listed.returncode != 0 or not primary or primary[1] != key:
            fail(f"the publisher's keyring has no key {key}")
    return json.loads(run(python, "-c", script, gnupghome, *keys))


def layout(gnupghome, key, output, since, threshold, verifiers):
    """Writes to `output` the layout signed with the release's `key` that
    takes a .deb once `threshold` of the `verifiers` signed a link that
    names its bytes, and every link that a verifier signed names the same;
    it expires LAYOUT_DAYS after `since`."""
    key = fingerprint(key)
    verifiers = sorted({fingerprint(verifier) for verifier in verifiers})
    # in-toto compares the verifiers' links only from a threshold of 2: at
    # 1 it takes one link and ignores the rest, so a dissent goes unseen.
    if not 1 <= threshold <= len(verifiers):
        fail(f"a threshold of {threshold} cannot be met by {len(verifiers)} verifiers")
    keys = public_keys(gnupghome, verifiers)
    expires = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(since + LAYOUT_DAYS * 86400))
    signed = {
        "_type": "layout",
        "expires": expires,
        "readme": "clock-report's .deb packages, as its verifiers rebuilt them",
        "keys": keys,
        "steps": [
            {
                "_type": "step",
                "name": STEP,
                "pubkeys": [verifier.lower() for verifier in verifiers],
                "threshold": threshold,
                "expected_command": [],
                "expected_materials": [],
                # The rebuilt packages, and nothing else.
                "expected_products": [["CREATE", "*.deb"], ["DISALLOW", "*"]],
            }
        ],
        # The transport puts the file that apt fetched beside the links:
        # the inspection takes it only where the links name its bytes.
        "inspect": [
            {
                "_type": "inspection",
                "name": "fetched",
                "run": ["true"],
                "expected_materials": [
                    ["MATCH", "*.deb", "WITH", "PRODUCTS", "FROM", STEP],
                    ["DISALLOW", "*.deb"],
                ],
                "expected_products": [],
            }
        ],
    }
    with tempfile.TemporaryDirectory() as scratch:
        unsigned = os.path.join(scratch, "unsigned.layout")
        with open(unsigned, "w", encoding="utf-8") as file:
            json.dump({"signatures": [], "signed": signed}, file)
        run(
            "in-toto-sign", "--file", unsigned, "--gpg", key, "--gpg-home", gnupghome,
            "--output", output, "--quiet",
        )  # fmt: skip
    return output


if __name__ == "__main__":
    command, args = sys.argv[1:2], sys.argv[2:]
    if command == ["links"] and len(args) >= 4:
        links(args[0], args[1], args[2], args[3:])
    elif command == ["layout"] and len(args) >= 6 and args[3].isdigit() and args[4].isdigit():
        layout(args[0], args[1], args[2], int(args[3]), int(args[4]), args[5:])
    else:
        sys.exit(__doc__)
