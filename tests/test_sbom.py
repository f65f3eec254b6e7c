# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""The release's SBOMs (of the first release that packages-reproducible
makes, which it keeps): one beside each artefact that holds a program,
valid CycloneDX 1.6 for two validators that this project did not write (the
CycloneDX library's own strict one, under Node, and jsonschema with the
schemas that library ships), with the fields of the BSI's TR-03183-2, each
sum that of the file it names, and the libraries that the artefact's own
notices name."""

import copy
import datetime
import hashlib
import json
import os
import platform
import re
import subprocess
import tarfile
import tempfile
import unittest
import urllib.parse
import warnings
import zipfile

import jsonschema

from settings import (
    ARCHITECTURE,
    HOMEPAGE,
    MAINTAINER,
    MSIINFO,
    NODE,
    PUBLISHER,
    SBOM_VALIDATORS,
    SECURITY_URL,
    SOURCE,
    VERSION,
)
from builds import KEPT_RELEASE, c_library_version, holds_a_program
from support import checked, read

SCHEMAS = os.path.join(SBOM_VALIDATORS, "@cyclonedx", "cyclonedx-library", "res", "schema")
NODE_VALIDATOR = os.path.join(SOURCE, "tests", "sbom-validators", "validate.js")
SCHEMA_BASE = "http://cyclonedx.org/schema/"
WINDOWS_CPE = "cpe:2.3:o:microsoft:windows:-:*:*:*:*:*:*:*"


def os_release():
    return platform.freedesktop_os_release()


# The distribution whose packages the libraries come from, as the package
# URLs' namespace and distro qualifier name it.
DISTRO_ID = os_release()["ID"]
DISTRO = f"{DISTRO_ID}-{os_release()['VERSION_ID']}"


def load_schema(name):
    return json.loads(read(os.path.join(SCHEMAS, name)))


def schema_validator():
    """jsonschema's validator of CycloneDX 1.6 JSON, with the schemas that
    it refers to and every format check that this jsonschema has."""
    bom = load_schema("bom-1.6.SNAPSHOT.schema.json")
    store = {
        SCHEMA_BASE + name: load_schema(name)
        for name in os.listdir(SCHEMAS)
        if name.endswith(".schema.json") and not name.startswith("bom-")
    }
    with warnings.catch_warnings():
        # Newer releases of jsonschema prefer another resolver, which
        # Debian 12's does not have.
        warnings.simplefilter("ignore", DeprecationWarning)
        resolver = jsonschema.RefResolver.from_schema(bom, store=store)
    return jsonschema.Draft7Validator(
        bom, resolver=resolver, format_checker=jsonschema.FormatChecker()
    )


SPDX_IDS = set(load_schema("spdx.SNAPSHOT.schema.json")["enum"]) if SBOM_VALIDATORS else set()


def components_of(bom):
    """Every component of the SBOM, the artefact first, nested ones too."""
    found = [bom["metadata"]["component"]]
    pending = list(bom.get("components", []))
    while pending:
        component = pending.pop(0)
        found.append(component)
        pending += component.get("components", [])
    return found


def expressions_of(value):
    if isinstance(value, dict):
        for key, item in value.items():
            if key == "licenses":
                yield from (choice["expression"] for choice in item if "expression" in choice)
            yield from expressions_of(item)
    elif isinstance(value, list):
        for item in value:
            yield from expressions_of(item)


def python_errors(validator, bom):
    """What jsonschema finds wrong with the SBOM, and each licence
    identifier of its expressions that SPDX's list does not have."""
    errors = [error.message for error in validator.iter_errors(bom)]
    for expression in expressions_of(bom):
        for word in re.split(r"[\s()]+", expression):
            if word and word not in ("AND", "OR", "WITH") and not word.startswith("LicenseRef-"):
                if word not in SPDX_IDS:
                    errors.append(f"{word} (in {expression}) is not an SPDX identifier")
    return errors


def node_check(*paths):
    """The CycloneDX library's strict validator's verdict on the files."""
    return subprocess.run(
        [NODE, NODE_VALIDATOR, *paths],
        env={**os.environ, "NODE_PATH": SBOM_VALIDATORS},
        capture_output=True,
        text=True,
        timeout=300,
        check=False,
    )


def sums(data):
    return {
        "SHA-256": hashlib.sha256(data).hexdigest(),
        "SHA-512": hashlib.sha512(data).hexdigest(),
    }


def hashes_of(component):
    return {entry["alg"]: entry["content"] for entry in component.get("hashes", [])}


def properties_of(component):
    found = {}
    for entry in component.get("properties", []):
        found.setdefault(entry["name"], []).append(entry["value"])
    return found


def program_and_notices(path, scratch):
    """The bytes of the program in an artefact, and its notices' text, each
    read with the tools of its format."""
    name = os.path.basename(path)
    if name.endswith(".deb"):
        tree = os.path.join(scratch, name)
        checked(["dpkg-deb", "-x", path, tree])
        return (
            read(os.path.join(tree, "usr/bin/clock-report")),
            read(os.path.join(tree, "usr/share/doc/clock-report/THIRD-PARTY-NOTICES")).decode(),
        )
    if name.endswith(".msi"):
        tree = os.path.join(scratch, name)
        # msiextract lists what it wrote: the program's folder is the one
        # that holds the one program.
        listed = checked(
            [os.path.join(os.path.dirname(MSIINFO), "msiextract"), "-C", tree, path]
        ).splitlines()
        (program,) = [entry for entry in listed if os.path.basename(entry) == "clock-report.exe"]
        folder = os.path.join(tree, os.path.dirname(program))
        return (
            read(os.path.join(folder, "clock-report.exe")),
            read(os.path.join(folder, "THIRD-PARTY-NOTICES")).decode(),
        )
    if name.endswith(".zip"):
        with zipfile.ZipFile(path) as archive:
            members = {os.path.basename(member): member for member in archive.namelist()}
            return (
                archive.read(members["clock-report.exe"]),
                archive.read(members["THIRD-PARTY-NOTICES"]).decode(),
            )
    if name.endswith(".tar.gz"):
        with tarfile.open(path) as archive:
            members = {
                os.path.basename(member.name): member
                for member in archive.getmembers()
                if member.isfile()
            }
            return (
                archive.extractfile(members["clock-report"]).read(),
                archive.extractfile(members["THIRD-PARTY-NOTICES"]).read().decode(),
            )
    return None, None


class Sboms(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.names = sorted(os.listdir(KEPT_RELEASE))
        cls.validator = schema_validator()
        with tarfile.open(os.path.join(KEPT_RELEASE, f"clock-report-{VERSION}.tar.gz")) as source:
            (cls.source_date,) = {member.mtime for member in source.getmembers()}

    def sbom(self, name):
        return json.loads(read(os.path.join(KEPT_RELEASE, name + ".cdx.json")))

    def test_each_artefact_that_holds_a_program_has_one(self):
        artefacts = [name for name in self.names if holds_a_program(name)]
        self.assertTrue(any(name.endswith(".deb") for name in artefacts), self.names)
        self.assertEqual(
            [name for name in self.names if name.endswith(".cdx.json")],
            sorted(name + ".cdx.json" for name in artefacts),
        )
        listed = read(os.path.join(KEPT_RELEASE, "SHA256SUMS")).decode()
        for name in artefacts:
            self.assertIn(f"  {name}.cdx.json\n", listed)

    def test_both_validators_take_every_one(self):
        paths = [
            os.path.join(KEPT_RELEASE, name) for name in self.names if name.endswith(".cdx.json")
        ]
        for path in paths:
            with self.subTest(os.path.basename(path)):
                bom = json.loads(read(path))
                self.assertEqual(python_errors(self.validator, bom), [])
                self.assertEqual((bom["bomFormat"], bom["specVersion"]), ("CycloneDX", "1.6"))
        checked_by_node = node_check(*paths)
        self.assertEqual(checked_by_node.returncode, 0, checked_by_node.stderr)

    def test_both_validators_refuse_a_broken_one(self):
        """A licence that is not SPDX's, or a field that CycloneDX requires
        taken out, fails each validator."""
        name = next(name for name in self.names if name.endswith(".deb") and holds_a_program(name))
        bom = self.sbom(name)

        def licence_word(changed):
            changed["components"][0]["licenses"][0]["expression"] = "MIT AND Frobnitz-1.0"

        def no_format(changed):
            del changed["bomFormat"]

        def nameless_library(changed):
            del changed["components"][0]["components"][0]["name"]

        def unknown_field(changed):
            changed["metadata"]["component"]["colour"] = "blue"

        for change in (licence_word, no_format, nameless_library, unknown_field):
            with self.subTest(change.__name__), tempfile.TemporaryDirectory() as scratch:
                changed = copy.deepcopy(bom)
                change(changed)
                self.assertNotEqual(python_errors(self.validator, changed), [])
                path = os.path.join(scratch, "changed.cdx.json")
                with open(path, "w", encoding="utf-8") as file:
                    json.dump(changed, file)
                self.assertNotEqual(node_check(path).returncode, 0)

    def test_the_fields_that_the_bsi_asks_for(self):
        address = re.fullmatch(r".* <(.*)>", MAINTAINER).group(1)
        for name in (name for name in self.names if holds_a_program(name)):
            with self.subTest(name):
                bom = self.sbom(name)
                metadata = bom["metadata"]
                # The SBOM's creator and time: the publisher, the source date.
                self.assertEqual(metadata["manufacturer"]["name"], PUBLISHER)
                self.assertEqual(metadata["manufacturer"]["url"], [HOMEPAGE])
                self.assertEqual([author["email"] for author in metadata["authors"]], [address])
                self.assertRegex(metadata["timestamp"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
                stamp = datetime.datetime.fromtimestamp(self.source_date, datetime.timezone.utc)
                self.assertEqual(metadata["timestamp"], stamp.strftime("%Y-%m-%dT%H:%M:%SZ"))
                self.assertRegex(bom["serialNumber"], r"^urn:uuid:[0-9a-f-]{36}$")
                artefact = metadata["component"]
                self.assertEqual(properties_of(artefact)["bsi:component:filename"], [name])
                self.assertEqual(
                    {(ref["type"], ref["url"]) for ref in artefact["externalReferences"]}
                    - {("distribution", name)},
                    {("website", HOMEPAGE), ("security-contact", SECURITY_URL)},
                )
                refs = {
                    ref
                    for part in bom["compositions"]
                    for key in ("assemblies", "dependencies")
                    for ref in part.get(key, [])
                }
                for component in components_of(bom):
                    if component["bom-ref"].startswith("needs:"):
                        continue
                    with self.subTest(component=component["bom-ref"]):
                        creator = component.get("manufacturer") or component["supplier"]
                        self.assertTrue(creator["name"] and creator["url"])
                        self.assertTrue(component["name"] and component["version"])
                        self.assertEqual(len(component["licenses"]), 1)
                        properties = properties_of(component)
                        for kind, values in (
                            ("executable", {"executable", "non-executable"}),
                            ("archive", {"archive", "no archive"}),
                            ("structured", {"structured", "unstructured"}),
                        ):
                            self.assertEqual(len(properties[f"bsi:component:{kind}"]), 1)
                            self.assertIn(properties[f"bsi:component:{kind}"][0], values)
                        self.assertLessEqual(len(properties.get("bsi:component:filename", [])), 1)
                        # The artefact is an archive that lists its files,
                        # the program is executable, a library's archive
                        # (.a) lists its members, an object file does not.
                        kinds = [
                            properties[f"bsi:component:{kind}"][0]
                            for kind in ("executable", "archive", "structured")
                        ]
                        if component is artefact:
                            self.assertEqual(kinds, ["non-executable", "archive", "structured"])
                        elif component["bom-ref"] == "program":
                            self.assertEqual(kinds, ["executable", "no archive", "unstructured"])
                        elif component["type"] == "file":
                            archive = component["name"].endswith(".a")
                            self.assertEqual(
                                kinds,
                                ["non-executable"]
                                + (
                                    ["archive", "structured"]
                                    if archive
                                    else ["no archive", "unstructured"]
                                ),
                            )
                        # A SHA-512 of its own, or one for each file it was
                        # taken from.
                        held = component.get("components", [])
                        self.assertTrue(
                            "SHA-512" in hashes_of(component)
                            or held
                            and all("SHA-512" in hashes_of(part) for part in held)
                        )
                        # What it depends on is stated complete or not known.
                        if component is not artefact:
                            self.assertIn(component["bom-ref"], refs)

    def test_each_sum_is_that_of_the_file_it_names(self):
        rpm_digests = {}
        for name in (name for name in self.names if holds_a_program(name)):
            with self.subTest(name), tempfile.TemporaryDirectory() as scratch:
                bom = self.sbom(name)
                path = os.path.join(KEPT_RELEASE, name)
                artefact = bom["metadata"]["component"]
                self.assertEqual(hashes_of(artefact), sums(read(path)))
                program = bom["components"][0]
                self.assertEqual(program["bom-ref"], "program")
                data, notices = program_and_notices(path, scratch)
                if name.endswith(".rpm"):
                    # rpm's own reading of its payload: its files' SHA-256.
                    with open(path, "rb") as package:
                        listed = checked(
                            ["rpm", "-qp", "--qf", "[%{FILENAMES}\t%{FILEDIGESTS}\n]", "-"],
                            stdin=package,
                        )
                    digests = dict(line.split("\t") for line in listed.splitlines())
                    self.assertEqual(
                        digests["/usr/bin/clock-report"], hashes_of(program)["SHA-256"]
                    )
                    rpm_digests[name] = program
                    continue
                self.assertEqual(hashes_of(program), sums(data))
                for library in program["components"]:
                    for part in library["components"]:
                        where = re.match(r"Taken from (\S+) by the link", part["description"])
                        self.assertEqual(hashes_of(part), sums(read(where.group(1))))
                # The libraries are those that the artefact's notices name,
                # with their versions, from the files that they name.
                text = notices.split("\n" + "=" * 76 + "\n")[0]
                self.assertEqual(
                    re.findall(r"^\d+\. (.*)$", text, re.M),
                    [
                        f"{library['description']}, version {library['version']}"
                        for library in program["components"]
                    ],
                )
                taken = re.findall(r"Taken from (.*?)\. Licence:", re.sub(r"\n +", " ", text))
                self.assertEqual(
                    [set(re.findall(r"([\w+.-]+\.[ao]) \(", files)) for files in taken],
                    [
                        {part["name"] for part in library["components"]}
                        for library in program["components"]
                    ],
                )
        self.assertTrue(rpm_digests or not any(name.endswith(".rpm") for name in self.names))

    def test_packages_licences_and_needs(self):
        version = c_library_version().replace("+", "%2B")
        for name in (name for name in self.names if holds_a_program(name)):
            with self.subTest(name):
                bom = self.sbom(name)
                path = os.path.join(KEPT_RELEASE, name)
                artefact = bom["metadata"]["component"]
                program = bom["components"][0]
                needs = bom["components"][1:]
                libraries = {library["name"]: library for library in program["components"]}
                # A library from a distribution's package is supplied by
                # that distribution, as this machine's os-release names it.
                for library in libraries.values():
                    if library.get("purl", "").startswith("pkg:deb/"):
                        self.assertEqual(
                            library["supplier"],
                            {"name": os_release()["NAME"], "url": [os_release()["HOME_URL"]]},
                        )
                expression = artefact["licenses"][0]["expression"]
                self.assertEqual(program["licenses"][0]["expression"], expression)
                if name.endswith(".deb"):
                    arch = re.fullmatch(r"clock-report_[^_]+_(.+)\.deb", name).group(1)
                    self.assertEqual(
                        artefact["purl"], f"pkg:deb/clock-report/clock-report@{VERSION}?arch={arch}"
                    )
                    depends = checked(["dpkg-deb", "-f", path, "Depends"]).strip()
                    self.assertEqual(
                        [need["name"] for need in needs],
                        re.findall(r"(?:^|, )([a-z0-9][a-z0-9+.-]+)", depends),
                    )
                if name.endswith(".rpm"):
                    with open(path, "rb") as package:
                        tag = checked(["rpm", "-qp", "--qf", "%{LICENSE}", "-"], stdin=package)
                    self.assertEqual(expression, tag)
                # A static program needs nothing; it holds the C library,
                # of the version linked, from its Debian package, which its
                # URL names as scanners read it.
                if "glibc" in libraries:
                    self.assertEqual(needs, [])
                    self.assertEqual(
                        libraries["glibc"]["purl"],
                        f"pkg:deb/{DISTRO_ID}/libc6-dev@{version}?arch={ARCHITECTURE}"
                        f"&distro={DISTRO}&upstream=glibc",
                    )
                    (source,) = libraries["glibc"]["pedigree"]["ancestors"]
                    self.assertEqual(
                        source["purl"],
                        f"pkg:deb/{DISTRO_ID}/glibc@{version}?arch=source&distro={DISTRO}",
                    )
                else:
                    self.assertTrue(needs, "a dynamic program needs its C library")
                self.assertEqual(
                    next(item for item in bom["dependencies"] if item["ref"] == "program")[
                        "dependsOn"
                    ],
                    [library["bom-ref"] for library in program["components"]]
                    + [need["bom-ref"] for need in needs],
                )

    def test_a_scanner_can_match_every_component_and_trace_it_to_the_artefact(self):
        """Each component has a package URL or a CPE, a Debian package's
        URL with the qualifiers that scanners read, a file the URL of its
        package with its path; each is a node of the dependency graph, and
        all but the libraries' sources are reached from the artefact."""
        for name in (name for name in self.names if holds_a_program(name)):
            with self.subTest(name):
                bom = self.sbom(name)
                found = components_of(bom)
                ancestors = [
                    ancestor
                    for component in found
                    for ancestor in component.get("pedigree", {}).get("ancestors", [])
                ]
                for component in found + ancestors:
                    with self.subTest(component=component["bom-ref"]):
                        self.assertTrue(component.get("purl") or component.get("cpe"))
                        url = component.get("purl", "")
                        if url.startswith(f"pkg:deb/{DISTRO_ID}/"):
                            self.assertIn(f"distro={DISTRO}", url)
                            self.assertRegex(url, r"[?&]arch=[a-z0-9]+")
                        if component["type"] == "file":
                            taken = re.match(
                                r"Taken from (\S+) by the link", component["description"]
                            )
                            self.assertEqual(
                                urllib.parse.unquote(url.partition("#")[2]),
                                taken.group(1).lstrip("/"),
                            )
                        if component["bom-ref"].startswith("needs:"):
                            self.assertEqual(len(component["licenses"]), 1)
                            if component["name"].lower().endswith(".dll"):
                                self.assertEqual(component["cpe"], WINDOWS_CPE)
                                self.assertRegex(
                                    component["licenses"][0]["expression"], r"^LicenseRef-"
                                )
                            elif name.endswith(".deb"):
                                self.assertRegex(
                                    url, rf"^pkg:deb/{DISTRO_ID}/{component['name']}\?"
                                )
                            else:
                                self.assertRegex(component["cpe"], r"^cpe:2\.3:a:gnu:glibc:")
                # Every node says what it depends on, a leaf with an empty list.
                graph = {item["ref"]: item["dependsOn"] for item in bom["dependencies"]}
                refs = [component["bom-ref"] for component in found + ancestors]
                self.assertEqual(sorted(graph), sorted(refs))
                reached, pending = set(), ["artefact"]
                while pending:
                    ref = pending.pop()
                    reached.add(ref)
                    pending += [other for other in graph[ref] if other not in reached]
                self.assertEqual(
                    sorted(set(refs) - reached), sorted(item["bom-ref"] for item in ancestors)
                )
                # What a node without dependsOn depends on is not known, and
                # the compositions say so.
                unknown = {
                    ref
                    for part in bom["compositions"]
                    if part["aggregate"] == "unknown"
                    for ref in part.get("dependencies", [])
                }
                self.assertLessEqual({ref for ref, on in graph.items() if not on}, unknown)


if __name__ == "__main__":
    unittest.main()
