# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""release-date.py CHANGELOG RELEASED

Run at configure time. The newest entry of the Debian changelog CHANGELOG
that is released names the release; an entry above it for the distribution
UNRELEASED holds the changes that no release has yet. Writes RELEASED, the
changelog of the releases alone (which the packages carry), and prints the
release's version, its date (YYYY-MM-DD, in UTC), that date's midnight in
seconds since 1970, and the unreleased entry's version or an empty line,
one a line. The manual page is dated with the release's date, and a tree
without history is built at that midnight."""

import calendar
import datetime
import email.utils
import re
import sys

HEADING = re.compile(r"[a-z0-9.+-]+ \(([^)]+)\) ([a-zA-Z0-9 .+-]+);")


def main(path, released_path):
    with open(path, encoding="utf-8") as file:
        changelog = file.read()
    heading = HEADING.match(changelog)
    unreleased = ""
    if heading is not None and heading.group(2) == "UNRELEASED":
        unreleased = heading.group(1)
        start = re.search(r"^\S", changelog[heading.end() :], re.MULTILINE)
        changelog = changelog[heading.end() + start.start() :] if start else ""
        heading = HEADING.match(changelog)
    signed = re.search(r"^ -- .+?  (.+)$", changelog, re.MULTILINE)
    if heading is None or signed is None:
        sys.exit(f"release-date.py: {path} does not begin with an entry of Debian's form")
    if heading.group(2) == "UNRELEASED":
        sys.exit(f"release-date.py: {path} has two UNRELEASED entries; only the newest may be")
    released = email.utils.parsedate_to_datetime(signed.group(1))
    if released.tzinfo is None:
        sys.exit(f"release-date.py: the newest entry of {path} has no time zone")
    day = released.astimezone(datetime.timezone.utc).date()
    try:
        with open(released_path, encoding="utf-8") as file:
            unchanged = file.read() == changelog
    except FileNotFoundError:
        unchanged = False
    if not unchanged:
        with open(released_path, "w", encoding="utf-8") as file:
            file.write(changelog)
    print(heading.group(1))
    print(day.isoformat())
    print(calendar.timegm(day.timetuple()))
    print(unreleased)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(*sys.argv[1:])
