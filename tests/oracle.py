# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""The oracle of the report: the exact text that the program must write for
an instant and a zone, from the zone rules as Python's zoneinfo reads them
with its own code, and from the proleptic Gregorian calendar outside them;
never through the C library, whose conversion is what is under test."""

import datetime
import zoneinfo


LABELS = ("Number of sec since January 1,1970:", "Year", "Month: ", "Day: ", "Time: ")

# The last instant whose year still fits the C library's int tm_year, and the
# first: tm_year = INT_MAX and INT_MIN.
INT_MAX = 2**31 - 1
INT_MIN = -(2**31)


def days_from_civil(year, month, day):
    """Days since 1970-01-01 of a proleptic Gregorian date, for any year."""
    # Count from 1 March of year 0, so that the leap day ends the year.
    y = year - (month <= 2)
    months_since_march = (month + 9) % 12
    day_of_year = (153 * months_since_march + 2) // 5 + day - 1
    days = 365 * y + y // 4 - y // 100 + y // 400 + day_of_year
    return days - 719468


# The instants whose year is INT_MAX + 1900 and INT_MIN + 1900 at the ends:
# the last and the first that the C library converts.
LAST = (days_from_civil(INT_MAX + 1900 + 1, 1, 1)) * 86400 - 1
FIRST = days_from_civil(INT_MIN + 1900, 1, 1) * 86400


def civil_from_seconds(seconds):
    """(year, month, day, hour, minute, second) in UTC, for any count."""
    days, second_of_day = divmod(seconds, 86400)
    # Estimate the year, then step to the one that holds the day.
    year = 1970 + days * 400 // 146097
    while days_from_civil(year, 1, 1) > days:
        year -= 1
    while days_from_civil(year + 1, 1, 1) <= days:
        year += 1
    month = 12
    while days_from_civil(year, month, 1) > days:
        month -= 1
    day = days - days_from_civil(year, month, 1) + 1
    hour, rest = divmod(second_of_day, 3600)
    return year, month, day, hour, rest // 60, rest % 60


def local_fields(seconds, zone):
    """The local date and time of an instant in a zone of the zone database
    (a name, or a zoneinfo zone read from a file).

    Within the years 1 to 9999 the zone's rules come from zoneinfo, which
    reads the zone files with its own code. Outside them only UTC is known."""
    if zone == "UTC" and not -62135596800 <= seconds < 253402300800:
        return civil_from_seconds(seconds)
    utc = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
    rules = zone if isinstance(zone, datetime.tzinfo) else zoneinfo.ZoneInfo(zone)
    local = (utc + datetime.timedelta(seconds=seconds)).astimezone(rules)
    return local.year, local.month, local.day, local.hour, local.minute, local.second


def report(seconds, fields, newline="\n"):
    """The exact report text for a count and its local fields."""
    year, month, day, hour, minute, second = fields
    lines = (
        f"{LABELS[0]}{seconds}",
        f"{LABELS[1]}{year}",
        f"{LABELS[2]}{month}",
        f"{LABELS[3]}{day}",
        f"{LABELS[4]}{hour}:{minute}:{second}",
    )
    return "".join(line + newline for line in lines)


def parse_report(text):
    """The count and the six local fields of a report, checking its shape."""
    lines = text.split("\n")
    if len(lines) != 6 or lines[5] != "":
        raise AssertionError(f"not five lines: {text!r}")
    values = []
    for line, label in zip(lines, LABELS):
        if not line.startswith(label):
            raise AssertionError(f"{line!r} does not start with {label!r}")
        values.append(line[len(label) :])
    hour, minute, second = values[4].split(":")
    count = int(values[0])
    fields = tuple(int(v) for v in (values[1], values[2], values[3], hour, minute, second))
    if report(count, fields) != text:
        raise AssertionError(f"not in the report's exact form: {text!r}")
    return count, fields


def assert_reports_present(case, text, before, after, zone="UTC", *other_zones):
    """Checks a report made on the real clock: its count lies between the
    host clock's readings before and after the run, and its other lines are
    that count's local date and time in `zone` (or in one of `other_zones`).

    The C library's time() may read the kernel's coarse clock, which lags the
    precise one the host reading comes from by up to a tick: just after a
    second begins, the program can still see the second before."""
    count, fields = parse_report(text)
    case.assertLessEqual(before - 1, count)
    case.assertLessEqual(count, after)
    expected = [local_fields(count, z) for z in (zone, *other_zones)]
    if len(expected) == 1:
        case.assertEqual(fields, expected[0])
    else:
        case.assertIn(fields, expected)
