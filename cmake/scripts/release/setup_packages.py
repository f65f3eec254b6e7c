# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""setup_packages.py SETTINGS RELEASE_DIR SOURCE_DATE MADE

The packages that add the repositories to a user's machine: the keyring
.deb, for apt, and the release .rpm, for dnf. Each holds the release's
public keys and its repository's source, and a release makes its own of
each, of its version, so that a change of keys reaches users as an
upgrade. A user installs one of them from the signed repository, once the
key that signs it has been compared, and takes every later one from it.

Run by the packages target of a release signed with an OpenPGP key, before
it signs the .rpm packages and lists the release's files in SHA256SUMS:
writes both packages into RELEASE_DIR (the .rpm where the release has .rpm
packages, and so a dnf repository), unsigned, and their names, one a line,
into the file MADE. They
hold nothing but the public keys and the settings, so a rebuild that has
the public keys alone makes them byte for byte."""

import hashlib
import json
import os
import re
import shlex
import shutil
import sys
import tempfile

from repository import (
    APT_PACKAGES,
    COMPONENT,
    DNF_PACKAGES,
    KEYRING,
    KEYRING_PATH,
    ORIGIN,
    RELEASE_PACKAGE,
    RPM_KEY_PATH,
    SUITE,
    exported,
    fail,
    run,
    signing_keys,
)


# dnf keeps the keys that verified the repository's index in a keyring of
# its cache (<cachedir>/clock-report-<hash>/pubring, where the cache is
# /var/cache/dnf, or /var/cache/libdnf5 for dnf5, which keeps them alike),
# and drops none of them, not even on "dnf clean all": a retired key would
# verify an index for ever.
# Where the keys have changed since dnf's keyring was last set aside (as the
# file beside it, pubring.keys, records), it is set aside again, and dnf
# makes it anew from the .repo's gpgkey, this package's keys alone. A Lua
# scriptlet, which rpm runs within itself: it needs no shell in the root.
# (Each % of Lua's patterns is doubled, for rpmbuild.)
FORGET_KEYS = f"""\
local function contents(path)
  local file = io.open(path, "rb")
  if not file then return nil end
  local data = file:read("a")
  file:close()
  return data
end
local keys = contents("{RPM_KEY_PATH}")
for _, cache in ipairs({{"/var/cache/dnf", "/var/cache/libdnf5"}}) do
  for _, name in ipairs(posix.dir(cache) or {{}}) do
    local folder = cache .. "/" .. name
    local ours = name:match("^clock%%-report%%-[0-9a-f]+$")
    if keys and ours and contents(folder .. "/pubring.keys") ~= keys then
      local kept = posix.stat(folder .. "/pubring", "type") == "directory"
      -- A name of its own, though two changes come within one second.
      local aside = folder .. "/pubring.set-aside-" .. os.time() .. "-"
      for number = 1, 100 do
        if not kept then break end
        kept = not os.rename(folder .. "/pubring", aside .. number)
      end
      local mark = not kept and io.open(folder .. "/pubring.keys", "wb")
      if mark then
        mark:write(keys)
        mark:close()
      end
    end
  end
end
"""


def package_tree(folder, files, source_date):
    """Writes `files` (path to bytes) under `folder`, with the modes and
    the times that the package must hold whatever the umask and the clock."""
    for path, data in files.items():
        target = os.path.join(folder, path.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as file:
            file.write(data)
    for below, folders, names in os.walk(folder):
        os.chmod(below, 0o755)
        os.utime(below, (source_date, source_date))
        for name in names:
            os.chmod(os.path.join(below, name), 0o644)
            os.utime(os.path.join(below, name), (source_date, source_date))


# lintian's findings that are what the keyring package is for, each with its
# reason, as lintian reads them from the package itself.
KEYRING_OVERRIDES = f"""\
# The package adds the project's apt repository: its source is what it is for.
{KEYRING}: package-installs-apt-sources [etc/apt/sources.list.d/clock-report.sources]
# Its pin lets that repository supply the project's own packages and nothing
# else, whatever else it offered: what keeps a source of others' packages safe.
{KEYRING}: package-installs-apt-preferences [etc/apt/preferences.d/clock-report.pref]
# A binary keyring, as apt's keyrings in /usr/share/keyrings are named; the
# source's Signed-By names this file, and installed sources keep naming it.
{KEYRING}: openpgp-file-has-implementation-specific-extension [{KEYRING_PATH.lstrip("/")}]
"""


def keyring_deb(settings, scratch, source_date):
    """The .deb that adds the apt repository: the keyring, the source that
    names it, and the pin. Its version is the release's, so that a key
    change reaches apt as an upgrade."""
    url = settings["REPOSITORY_URL"]
    keys = signing_keys(settings)
    doc = f"/usr/share/doc/{KEYRING}"
    changelog = "changelog.gz" if "-" not in settings["DEB_VERSION"] else "changelog.Debian.gz"
    with open(os.path.join(settings["BUILD_DIR"], "copyright"), "rb") as file:
        copyright_file = file.read()
    with open(os.path.join(settings["BUILD_DIR"], "changelog.gz"), "rb") as file:
        changelog_file = file.read()
    files = {
        KEYRING_PATH: exported(settings, keys),
        "/etc/apt/sources.list.d/clock-report.sources": (
            f"Types: deb\nURIs: {url}deb\nSuites: {SUITE}\nComponents: {COMPONENT}\n"
            f"Signed-By: {KEYRING_PATH}\n"
        ).encode(),
        # The repository may supply the project's own packages, and nothing
        # else: whatever else it offered, or a package of its named as a
        # need, is never installed from it (a negative priority).
        "/etc/apt/preferences.d/clock-report.pref": (
            f"Package: *\nPin: release o={ORIGIN}\nPin-Priority: -1\n\n"
            f"Package: {' '.join(APT_PACKAGES)}\nPin: release o={ORIGIN}\nPin-Priority: 500\n"
        ).encode(),
        f"{doc}/copyright": copyright_file,
        f"{doc}/{changelog}": changelog_file,
        f"/usr/share/lintian/overrides/{KEYRING}": KEYRING_OVERRIDES.encode(),
    }
    tree = os.path.join(scratch, "keyring-deb")
    package_tree(tree, files, source_date)
    size = sum(len(data) + 1023 for data in files.values()) // 1024
    control = (
        f"Package: {KEYRING}\nVersion: {settings['DEB_VERSION']}\nArchitecture: all\n"
        f"Maintainer: {settings['MAINTAINER']}\nInstalled-Size: {size}\nSection: misc\n"
        f"Priority: optional\nMulti-Arch: foreign\nHomepage: {settings['HOMEPAGE']}\n"
        "Description: clock-report's apt repository and the keys that sign it\n"
        " Adds clock-report's signed apt repository to apt: its source, the keys that\n"
        " verify it, and a pin that lets it supply clock-report and this package\n"
        " alone. A change of the keys reaches apt as an upgrade of this package.\n"
    )
    conffiles = "".join(f"{path}\n" for path in sorted(files) if path.startswith("/etc/"))
    # As dpkg-deb's packages carry them: each file's MD5 and its path,
    # without the leading "/", which dpkg --verify checks.
    md5sums = "".join(
        f"{hashlib.md5(files[path], usedforsecurity=False).hexdigest()}  {path.lstrip('/')}\n"
        for path in sorted(files)
    )
    package_tree(
        os.path.join(tree, "DEBIAN"),
        {"control": control.encode(), "conffiles": conffiles.encode(), "md5sums": md5sums.encode()},
        source_date,
    )
    deb = os.path.join(scratch, f"{KEYRING}_{settings['DEB_VERSION']}_all.deb")
    run(
        settings["DPKG_DEB"],
        "--root-owner-group",
        "-Zxz",
        "--build",
        tree,
        deb,
        env={**os.environ, "SOURCE_DATE_EPOCH": str(source_date)},
    )
    return deb


def recipe_text(value):
    """`value` as rpmbuild reads it literally: it expands a macro at every
    "%" of its recipe, and of a macro's definition, but "%%"."""
    return str(value).replace("%", "%%")


def release_rpm(settings, scratch, source_date):
    """The .rpm that adds the dnf repository: the .repo file, and the keys
    in the one file that it names. Its version is the release's, so that a
    key change reaches dnf as an upgrade; the packages target signs it as
    it signs the other .rpm packages. The .repo is the user's to change, and kept
    where it was changed; the keys are the release's, and replaced with
    each, whatever the user changed."""
    url = settings["REPOSITORY_URL"]
    files = {
        "/etc/yum.repos.d/clock-report.repo": (
            f"[clock-report]\nname=clock-report\nbaseurl={url}rpm\nenabled=1\n"
            f"gpgcheck=1\nrepo_gpgcheck=1\n"
            f"gpgkey=file://{RPM_KEY_PATH}\n"
            f"includepkgs={' '.join(DNF_PACKAGES)}\n"
        ).encode(),
        RPM_KEY_PATH: exported(settings, signing_keys(settings), armoured=True),
    }
    top = os.path.join(scratch, "release-rpm")
    files_tree = os.path.join(top, "files")
    package_tree(files_tree, files, source_date)
    listed = "\n".join(
        f"%config(noreplace) {recipe_text(path)}"
        if path.startswith("/etc/yum.repos.d/")
        else recipe_text(path)
        for path in files
    )
    # The main .rpm's changelog (cmake/cpack-rpm.cmake), already as a
    # recipe reads it, whose newest entry is of this version-release too.
    version_release = f"{settings['VERSION']}-{settings['PACKAGE_REVISION']}"
    with open(os.path.join(settings["BUILD_DIR"], "rpm-changelog"), encoding="utf-8") as file:
        changelog = file.read()
    newest = re.match(r"\* .* - (\S+)\n", changelog)
    if not newest or newest.group(1) != recipe_text(version_release):
        fail(
            f"the .rpm changelog {settings['BUILD_DIR']}/rpm-changelog is not of "
            f"{version_release}: configure the build again"
        )
    recipe = os.path.join(top, f"{RELEASE_PACKAGE}.rpmbuild")
    with open(recipe, "w", encoding="utf-8") as file:
        file.write(
            f"Name: {RELEASE_PACKAGE}\nVersion: {recipe_text(settings['VERSION'])}\n"
            f"Release: {recipe_text(settings['PACKAGE_REVISION'])}\n"
            "Summary: The dnf repository of clock-report and the keys that sign it\n"
            "Group: System Environment/Base\n"
            f"License: MIT\nURL: {recipe_text(settings['HOMEPAGE'])}\n"
            f"Packager: {recipe_text(settings['MAINTAINER'])}\n"
            "BuildArch: noarch\n\n%description\n"
            "Adds clock-report's signed dnf repository: its .repo file, which lets it\n"
            "supply clock-report and this package alone, and the keys that verify it.\n"
            "A change of the keys reaches dnf as an upgrade of this package.\n\n"
            f"%install\ncp -a {recipe_text(shlex.quote(files_tree + '/.'))} %{{buildroot}}/\n\n"
            f"%files\n{listed}\n\n%posttrans -p <lua>\n{FORGET_KEYS}\n%changelog\n{changelog}"
        )
    run(
        settings["RPMBUILD"],
        "--quiet",
        "-bb",
        "--define",
        f"_topdir {recipe_text(top)}",
        "--define",
        "_buildhost reproducible",
        "--define",
        "use_source_date_epoch_as_buildtime 1",
        "--define",
        "clamp_mtime_to_source_date_epoch 1",
        "--define",
        "_build_id_links none",
        # rpmbuild expands the recipe's path as well, but not in all it does
        # with it: the scratch folder (TMPDIR) can hold no "%", as no space.
        recipe,
        env={**os.environ, "SOURCE_DATE_EPOCH": str(source_date), "TZ": "UTC"},
    )
    name = f"{RELEASE_PACKAGE}-{settings['VERSION']}-{settings['PACKAGE_REVISION']}.noarch.rpm"
    rpm = os.path.join(scratch, name)
    shutil.move(os.path.join(top, "RPMS", "noarch", name), rpm)
    return rpm


def main(settings_path, release, source_date, made_list):
    with open(settings_path, encoding="utf-8") as file:
        settings = json.load(file)
    has_rpms = any(name.endswith(".rpm") for name in os.listdir(release))
    with tempfile.TemporaryDirectory() as scratch:
        made = [keyring_deb(settings, scratch, int(source_date))]
        if has_rpms:
            made.append(release_rpm(settings, scratch, int(source_date)))
        for path in made:
            # Copied, not renamed: TMPDIR may be another file system.
            shutil.copyfile(path, os.path.join(release, os.path.basename(path)))
    with open(made_list, "w", encoding="utf-8") as file:
        file.writelines(f"{os.path.basename(path)}\n" for path in made)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
