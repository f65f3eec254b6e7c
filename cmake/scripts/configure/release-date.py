# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""release-date.py CHANGELOG

Run at configure time. The newest entry of the Debian changelog CHANGELOG
names the release: prints its version, its date (YYYY-MM-DD, in UTC) and
that date's midnight in seconds since 1970, one a line. The manual page is
dated with it, and a tree without history is built at that midnight."""

import calendar
import datetime
import email.utils
import re
import sys


def main(path):
    with open(path, encoding="utf-8") as file:
        changelog = file.read()
    heading = re.match(r"[a-z0-9.+-]+ \(([^)]+)\) ", changelog)
    signed = re.search(r"^ -- .+?  (.+)$", changelog, re.MULTILINE)
    if heading is None or signed is None:
        sys.exit(f"release-date.py: {path} does not begin with an entry of Debian's form")
    released = email.utils.parsedate_to_datetime(signed.group(1))
    if released.tzinfo is None:
        sys.exit(f"release-date.py: the newest entry of {path} has no time zone")
    day = released.astimezone(datetime.timezone.utc).date()
    print(heading.group(1))
    print(day.isoformat())
    print(calendar.timegm(day.timetuple()))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
