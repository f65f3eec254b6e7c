# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""sbom.py SETTINGS RELEASE_DIR SOURCE_DATE

Run when a release is made, once its packages are whole and signed. Beside
each artefact in RELEASE_DIR that holds a program (each binary .tar.gz,
.deb, .rpm, .zip and .msi), writes its software bill of materials,
<artefact>.cdx.json, in CycloneDX 1.6 JSON, and prints the names it wrote,
one a line. SETTINGS is the build's release-settings.json, whose
release-builds.txt says which build made each artefact (its
release-packages.txt); the program's libraries are those that the build's
link read (third-party.json, the reading that its notices come from).

Each SBOM holds the artefact (metadata.component), the program in it with
the libraries that the linker took into it (an assembly, stated complete),
each with its Debian package, source package, licence and the sums of the
files it was taken from, and what the program needs at run time without
holding it (the .deb's Depends, or the libraries that the program names).
Every file component has its SHA-256 and SHA-512 and the properties of the
BSI's TR-03183-2 (file name, executable, archive, structured). Nothing in it
changes from build to build: its time is the source date, and its serial
number is made from its content."""

import datetime
import hashlib
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import urllib.parse
import uuid
import zipfile

# The table of libraries, beside this script's folder, imported without
# writing its compiled form there: a build writes nothing into its source.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from third_party import LIBRARIES  # noqa: E402


TOOL = "clock-report's cmake/scripts/release/sbom.py"
NAMESPACE = "clock-report"
SCHEMA = "http://cyclonedx.org/schema/bom-1.6.schema.json"


def fail(message):
    sys.exit(f"sbom.py: {message}")


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, check=True, timeout=600, **kwargs).stdout


def tar_member(archive, path):
    """The bytes of the file `path` of a tar stream."""
    for member in archive:
        if member.isfile() and member.name == path:
            return archive.extractfile(member).read()
    return None


def program_of(path, program, zip_of_msi):
    """The bytes of the program that the artefact holds, read by its path
    there, with the tools of the artefact's format."""
    name = os.path.basename(path)
    if name.endswith(".tar.gz"):
        with tarfile.open(path, "r|gz") as archive:
            return tar_member(archive, f"{name[: -len('.tar.gz')]}/bin/{program}")
    if name.endswith(".deb"):
        with tarfile.open(fileobj=io.BytesIO(run("dpkg-deb", "--fsys-tarfile", path))) as tree:
            return tar_member(tree, f"./usr/bin/{program}")
    if name.endswith(".rpm"):
        # rpm2cpio gives the payload; cpio takes the one file out of it.
        with open(path, "rb") as package:
            payload = run("rpm2cpio", stdin=package)
        return (
            run(
                "cpio", "--quiet", "--extract", "--to-stdout", f"./usr/bin/{program}", input=payload
            )
            or None
        )
    # An installer holds its zip's files, as make-msi.cmake packs them.
    archive_path = zip_of_msi if name.endswith(".msi") else path
    top = os.path.basename(archive_path)[: -len(".zip")]
    with zipfile.ZipFile(archive_path) as archive:
        if f"{top}/{program}" in archive.namelist():
            return archive.read(f"{top}/{program}")
    return None


def hashes(data):
    return [
        {"alg": "SHA-256", "content": hashlib.sha256(data).hexdigest()},
        {"alg": "SHA-512", "content": hashlib.sha512(data).hexdigest()},
    ]


def file_properties(name, executable, archive):
    return [
        {"name": "bsi:component:filename", "value": name},
        {
            "name": "bsi:component:executable",
            "value": "executable" if executable else "non-executable",
        },
        {"name": "bsi:component:archive", "value": "archive" if archive else "no archive"},
        {"name": "bsi:component:structured", "value": "structured" if archive else "unstructured"},
    ]


def licence(expression, acknowledgement="concluded"):
    return [{"expression": expression, "acknowledgement": acknowledgement}]


def source_package(package, library):
    """The source package that a package of that name, of the library row
    `library`, is built from: the row's, where it names one source (glibc),
    else what this machine's package manager says, or None."""
    if re.fullmatch(r"[a-z0-9][a-z0-9+.-]+", library["source"]):
        return library["source"]
    if not shutil.which("dpkg-query"):
        return None
    said = subprocess.run(
        ["dpkg-query", "-W", "-f", "${source:Package}\n", package],
        capture_output=True,
        text=True,
        timeout=60,
        check=False,
    )
    # One line for each architecture that has the package installed.
    names = said.stdout.split() if said.returncode == 0 else []
    return names[0] if names else None


def purl(kind, namespace, name, version=None, subpath=None, **qualifiers):
    """A package URL, its version, qualifiers and subpath percent-encoded."""
    text = f"pkg:{kind}/{namespace + '/' if namespace else ''}{name}"
    if version:
        text += "@" + urllib.parse.quote(version, safe="")
    if qualifiers:
        text += "?" + "&".join(
            f"{key}={urllib.parse.quote(value, safe='')}"
            for key, value in sorted(qualifiers.items())
        )
    if subpath:
        text += "#" + urllib.parse.quote(subpath.strip("/"), safe="/")
    return text


def distro_qualifier(distribution):
    """The distro qualifier of a Debian package's URL ("debian-12"), as
    vulnerability scanners read it, or none."""
    if not distribution:
        return {}
    return {"distro": f"{distribution['id']}-{distribution['version_id']}"}


def supplier_of(distribution):
    """The supplier of a distribution's package: the distribution, as its
    os-release names it."""
    if not distribution or not distribution.get("home_url"):
        return {"name": "Debian", "url": ["https://www.debian.org/"]}
    return {"name": distribution["name"], "url": [distribution["home_url"]]}


def deb_purl(package, distribution, subpath=None):
    """The package URL of a Debian package (a dict of dpkg's fields), or of
    its file at `subpath`: with its architecture, its distribution and the
    source package it was built from, where that is not the package itself."""
    qualifiers = {"arch": package["architecture"], **distro_qualifier(distribution)}
    source, source_version = package.get("source"), package.get("source_version")
    if source and (source, source_version) != (package["name"], package["version"]):
        qualifiers["upstream"] = (
            source if source_version == package["version"] else f"{source}@{source_version}"
        )
    namespace = distribution["id"] if distribution else "debian"
    return purl("deb", namespace, package["name"], package["version"], subpath, **qualifiers)


def cpe(vendor_product, version=None):
    """A CPE 2.3 name of an application, of any version where none is known."""
    vendor, product = vendor_product.split(":")
    return f"cpe:2.3:a:{vendor}:{product}:{version or '*'}:*:*:*:*:*:*:*"


# What a program may need at run time and the system gives it, by the name
# that it gives it (a library's file name, or a Debian package's): a row of
# the library table (third_party.py), or Windows itself.
WINDOWS = "windows"
RUN_TIME = [
    (r"libc[0-9][0-9.]*|lib(c|m)\.so\.[0-9.]+|ld(64)?(-[\w-]+)?\.so\.[0-9]+", "glibc"),
    (r"libstdc\+\+6|libstdc\+\+\.so\.6", "libstdc++"),
    (r"libgcc-s1|libgcc_s\.so\.1", "libgcc"),
    (r"(?i)[a-z0-9_]+\.dll", WINDOWS),
]
WINDOWS_CPE = "cpe:2.3:o:microsoft:windows:-:*:*:*:*:*:*:*"
WINDOWS_LICENSE = "LicenseRef-Windows"


def run_time_library(name):
    """The library row that a program's need `name` is part of, or WINDOWS."""
    for pattern, key in RUN_TIME:
        if re.fullmatch(pattern, name):
            if key == WINDOWS:
                return key
            return next(library for library in LIBRARIES if library["key"] == key)
    fail(f"the program needs {name}, which no vulnerability database is known to list")
    return None


def artefact_purl(name, version):
    """The package URL of one of the release's artefacts."""
    found = re.fullmatch(r"clock-report_([^_]+)_([^.]+)\.deb", name)
    if found:
        return purl("deb", NAMESPACE, "clock-report", found.group(1), arch=found.group(2))
    found = re.fullmatch(r"clock-report-[^-]+-([^-]+)\.([^.]+)\.rpm", name)
    if found:
        return purl(
            "rpm", NAMESPACE, "clock-report", f"{version}-{found.group(1)}", arch=found.group(2)
        )
    found = re.fullmatch(r"clock-report-[^-]+-(?:Linux-)?([^.]+)\.(tar\.gz|zip|msi)", name)
    if found:
        return purl("generic", None, "clock-report", version, arch=found.group(1))
    fail(f"no package URL is known for {name}")
    return None


def program_purl(artefact_url, name, program_name):
    """The package URL of the program: that of the artefact, with the
    program's path in it as subpath."""
    if name.endswith((".deb", ".rpm")):
        where = f"usr/bin/{program_name}"
    elif name.endswith(".tar.gz"):
        where = f"{name[: -len('.tar.gz')]}/bin/{program_name}"
    else:
        where = f"{re.sub(r'[.](zip|msi)$', '', name)}/{program_name}"
    return f"{artefact_url}#{urllib.parse.quote(where, safe='/')}"


def needs_of(path, program, distribution):
    """What the program needs at run time and does not hold, as components:
    the .deb's Depends, or else the libraries that the program names (the
    Linux programs' needed libraries, the Windows programs' DLLs), each
    named as the databases of flaws know it."""
    name = os.path.basename(path)
    if name.endswith(".deb"):
        depends = run("dpkg-deb", "-f", path, "Depends").decode().strip()
        arch = run("dpkg-deb", "-f", path, "Architecture").decode().strip()
        entries = [part.strip() for part in depends.split(",") if part.strip()]
        needed = [
            (re.match(r"[a-z0-9][a-z0-9+.-]+", entry).group(0), f"Depends: {entry}")
            for entry in entries
        ]
    else:
        with tempfile.NamedTemporaryFile() as copy:
            copy.write(program)
            copy.flush()
            said = run("objdump", "-p", copy.name).decode()
        needed = [
            (library, "a library that the system has")
            for library in re.findall(r"^\s*(?:NEEDED\s+|DLL Name: )(\S+)$", said, re.M)
        ]
    needs = []
    for need, why in needed:
        component = {
            "type": "library",
            "bom-ref": f"needs:{need}",
            "name": need,
            "description": f"Needed at run time, and not held: {why}",
            "scope": "required",
        }
        library = run_time_library(need)
        if library == WINDOWS:
            component["cpe"] = WINDOWS_CPE
            component["licenses"] = licence(WINDOWS_LICENSE, "declared")
        else:
            component["cpe"] = cpe(library["cpe"])
            component["licenses"] = licence(library["license"], "declared")
        if name.endswith(".deb"):
            # A package that Depends names, of no version in particular.
            package = {"name": need, "version": None, "architecture": arch}
            component["purl"] = deb_purl(
                {**package, "source": source_package(need, library), "source_version": None},
                distribution,
            )
        needs.append(component)
    return needs


def library_components(components):
    """The libraries that the program holds, each with the files that the
    linker took it from: each named by its package's URL (a file by its
    path in the package) and by its CPE where the databases list one."""
    out = []
    distribution = components.get("distribution")
    for library in components["libraries"]:
        package = library["package"]
        # The library's maker, version and licence, which each of its files
        # has too.
        common = {
            "manufacturer": {"name": library["creator"][0], "url": [library["creator"][1]]},
            **({"version": library["version"]} if library["version"] else {}),
            "licenses": licence(library["license"]),
            **({"cpe": cpe(library["cpe"], library["version"])} if library.get("cpe") else {}),
        }
        files = []
        for entry in library["files"]:
            name = os.path.basename(entry["path"])
            is_archive = name.endswith(".a")
            taken = f"{entry['members']} of its members" if entry["members"] else "the whole object"
            files.append(
                {
                    "type": "file",
                    "bom-ref": f"file:{library['key']}:{name}",
                    "name": name,
                    **common,
                    **({"purl": deb_purl(package, distribution, entry["path"])} if package else {}),
                    "description": f"Taken from {entry['path']} by the link: {taken}",
                    "hashes": [
                        {"alg": "SHA-256", "content": entry["sha256"]},
                        {"alg": "SHA-512", "content": entry["sha512"]},
                    ],
                    "properties": file_properties(name, False, is_archive),
                }
            )
        component = {
            "type": "library",
            "bom-ref": f"library:{library['key']}",
            "name": library["key"],
            **common,
            "description": library["name"][0].upper() + library["name"][1:],
            "components": files,
        }
        if package:
            component["supplier"] = supplier_of(distribution)
            component["purl"] = deb_purl(package, distribution)
            source = library["source"]
            component["pedigree"] = {
                "ancestors": [
                    {
                        "type": "library",
                        "bom-ref": f"source:{library['key']}",
                        "name": source["name"],
                        "version": source["version"],
                        "purl": deb_purl(
                            {
                                "name": source["name"],
                                "version": source["version"],
                                "architecture": "source",
                            },
                            distribution,
                        ),
                    }
                ]
            }
        # A library taken from one file is that file; one taken from several
        # has their sums in its files' components.
        if len(files) == 1:
            component["hashes"] = files[0]["hashes"]
            component["properties"] = files[0]["properties"]
        else:
            archives = any(item["name"].endswith(".a") for item in files)
            component["properties"] = file_properties("", False, archives)[1:]
        out.append(component)
    return out


def sbom(settings, path, components, program_name, source_date, zip_of_msi=None):
    """The SBOM of the artefact `path`, whose program `program_name` holds
    the `components` that its build's link read."""
    name = os.path.basename(path)
    version = settings["VERSION"]
    with open(path, "rb") as file:
        sums = hashes(file.read())
    program = program_of(path, program_name, zip_of_msi)
    if program is None:
        fail(f"{name} holds no {program_name}")
    maintainer = re.fullmatch(r"(.*) <(.*)>", settings["MAINTAINER"])
    contact = [{"name": maintainer.group(1), "email": maintainer.group(2)}]
    publisher = {
        "name": settings["PUBLISHER"],
        "url": [settings["HOMEPAGE"]],
        "contact": contact,
    }
    references = [
        {"type": "website", "url": settings["HOMEPAGE"]},
        {"type": "security-contact", "url": settings["SECURITY_URL"]},
    ]
    needs = needs_of(path, program, components.get("distribution"))
    libraries = library_components(components)
    artefact_url = artefact_purl(name, version)
    # Every component is a node of the graph: the artefact holds the
    # program, which holds its libraries (each made of the files that the
    # link took) and needs what the system gives it. What those depend on
    # in turn is not known.
    files = [item["bom-ref"] for library in libraries for item in library["components"]]
    sources = [
        ancestor["bom-ref"]
        for library in libraries
        for ancestor in library.get("pedigree", {}).get("ancestors", [])
    ]
    graph = [
        {"ref": "artefact", "dependsOn": ["program"]},
        {
            "ref": "program",
            "dependsOn": [item["bom-ref"] for item in [*libraries, *needs]],
        },
        *(
            {
                "ref": library["bom-ref"],
                "dependsOn": [item["bom-ref"] for item in library["components"]],
            }
            for library in libraries
        ),
        # Consumers read dependsOn as always there: a leaf has it empty,
        # and the compositions say that what it depends on is not known.
        *(
            {"ref": ref, "dependsOn": []}
            for ref in [*files, *sources, *(need["bom-ref"] for need in needs)]
        ),
    ]
    unknown = [item["bom-ref"] for item in libraries] + files + sources
    unknown += [need["bom-ref"] for need in needs]
    bom = {
        "$schema": SCHEMA,
        "bomFormat": "CycloneDX",
        "specVersion": "1.6",
        "serialNumber": "",
        "version": 1,
        "metadata": {
            "timestamp": datetime.datetime.fromtimestamp(
                source_date, datetime.timezone.utc
            ).strftime("%Y-%m-%dT%H:%M:%SZ"),
            "lifecycles": [{"phase": "build"}],
            "tools": {
                "components": [
                    {"type": "application", "name": TOOL, "version": version, "supplier": publisher}
                ]
            },
            "authors": contact,
            "manufacturer": publisher,
            "supplier": publisher,
            "component": {
                "type": "application",
                "bom-ref": "artefact",
                "supplier": publisher,
                "manufacturer": publisher,
                "authors": contact,
                "name": "clock-report",
                "version": version,
                "description": f"The release's {name}",
                "hashes": sums,
                "licenses": licence(components["license"]),
                "purl": artefact_url,
                "externalReferences": [
                    *references,
                    {"type": "distribution", "url": name, "hashes": sums[1:]},
                ],
                "properties": file_properties(name, False, True),
            },
        },
        "components": [
            {
                "type": "application",
                "bom-ref": "program",
                "supplier": publisher,
                "manufacturer": publisher,
                "authors": contact,
                "name": "clock-report",
                "version": version,
                "description": f"The program, {program_name}, as {name} holds it",
                "purl": program_purl(artefact_url, name, program_name),
                "hashes": hashes(program),
                "licenses": licence(components["license"]),
                "externalReferences": references,
                "properties": file_properties(program_name, True, False),
                "components": libraries,
            },
            *needs,
        ],
        "dependencies": graph,
        "compositions": [
            # What the linker took is all that the program holds, each
            # library's files are all that it took of that library, and
            # what the program needs at run time is all that it names.
            {
                "aggregate": "complete",
                "assemblies": ["program", *(item["bom-ref"] for item in libraries)],
                "dependencies": ["artefact", "program"],
            },
            *([{"aggregate": "unknown", "dependencies": unknown}] if unknown else []),
        ],
    }
    text = json.dumps(bom, indent=2, ensure_ascii=False)
    serial = uuid.uuid5(
        uuid.NAMESPACE_URL, "urn:sha256:" + hashlib.sha256(text.encode()).hexdigest()
    )
    bom["serialNumber"] = f"urn:uuid:{serial}"
    return json.dumps(bom, indent=2, ensure_ascii=False) + "\n"


def main(settings_path, release, source_date):
    with open(settings_path, encoding="utf-8") as file:
        settings = json.load(file)
    with open(os.path.join(settings["BUILD_DIR"], "release-builds.txt"), encoding="utf-8") as file:
        builds = file.read().splitlines()
    written = []
    for build in builds:
        with open(os.path.join(build, "release-packages.txt"), encoding="utf-8") as file:
            names = file.read().splitlines()
        with open(os.path.join(build, "third-party.json"), encoding="utf-8") as file:
            components = json.load(file)
        program = (
            "clock-report.exe"
            if os.path.exists(os.path.join(build, "clock-report.exe"))
            else "clock-report"
        )
        for name in names:
            artefacts = [(name, None)]
            if name.endswith(".zip") and os.path.exists(os.path.join(release, name[:-4] + ".msi")):
                artefacts.append((name[:-4] + ".msi", os.path.join(release, name)))
            for artefact, zip_of_msi in artefacts:
                text = sbom(
                    settings,
                    os.path.join(release, artefact),
                    components,
                    program,
                    int(source_date),
                    zip_of_msi,
                )
                with open(
                    os.path.join(release, artefact + ".cdx.json"), "w", encoding="utf-8"
                ) as out:
                    out.write(text)
                written.append(artefact + ".cdx.json")
    print("\n".join(written))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    if not shutil.which("objdump"):
        fail("objdump (package binutils) cannot be found")
    main(*sys.argv[1:])
