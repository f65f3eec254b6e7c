"""What the clock-report tests share: the programs under test, a pinned clock,
and an oracle for the report that does not go through the C library."""

import datetime
import os
import subprocess
import tempfile
import zoneinfo
from settings import DYNAMIC, EMULATOR, FAKE_CLOCK, LINUX_BUILT, STATIC, WINDOWS_BUILT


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


def assert_rows(case, rows, check, shown=5):
    """Runs check(row) for every row of a table. Where rows fail, one failure
    reports the first few and how many of the table's rows failed, rather
    than a failure for each: a fault of the program fails most rows alike."""
    failed = []
    for row in rows:
        try:
            check(row)
        except AssertionError as error:
            failed.append(f"{row!r}:\n{error}")
    if failed:
        case.fail(
            f"{len(failed)} of {len(rows)} rows failed; the first "
            f"{min(shown, len(failed))}:\n\n" + "\n\n".join(failed[:shown])
        )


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


def environment(zone="UTC", now=None, log=None, preload=True, **extra):
    """A small environment for a run: a zone, optionally a pinned clock."""
    env = {"PATH": "/usr/bin:/bin", "TZ": zone}
    # A sanitized build's settings, which the test suite is given.
    env.update(
        {
            name: value
            for name, value in os.environ.items()
            if name in ("ASAN_OPTIONS", "UBSAN_OPTIONS")
        }
    )
    if preload:
        env["LD_PRELOAD"] = FAKE_CLOCK
    if now is not None:
        env["CLOCK_REPORT_TEST_NOW"] = str(now)
    if log is not None:
        env["CLOCK_REPORT_TEST_LOG"] = log
    env.update(extra)
    return env


def machine_without(directory, *prefixes):
    """An environment that stands for this machine without the programs
    whose names start with any of `prefixes`: its PATH a folder, made in
    `directory`, of links to every other program on PATH, and none of the
    build's settings for the tests."""
    tools = os.path.join(directory, "bin")
    os.mkdir(tools)
    for folder in os.environ.get("PATH", "/usr/bin:/bin").split(os.pathsep):
        if not os.path.isdir(folder):
            continue
        for name in os.listdir(folder):
            link = os.path.join(tools, name)
            if not name.startswith(prefixes) and not os.path.lexists(link):
                os.symlink(os.path.join(folder, name), link)
    env = environment_of_a_user()
    env["PATH"] = tools
    return env


def options_of_this_build(cross=False):
    """The cmake options that make another build of the project like this
    one: the same programs, the other architectures' too where `cross` is
    set and this build made them, each linked as this build links it."""
    return [
        f"-DCLOCK_REPORT_WINDOWS={'ON' if WINDOWS_BUILT else 'OFF'}",
        f"-DCLOCK_REPORT_LINUX_CROSS={'ON' if cross and LINUX_BUILT else 'OFF'}",
        f"-DCLOCK_REPORT_STATIC={'ON' if STATIC else 'OFF'}",
    ]


def environment_of_a_user():
    """This machine's environment without the build's settings for the
    tests: what a user's own build of the project starts from."""
    return {
        name: value
        for name, value in os.environ.items()
        if not name.startswith(("CLOCK_REPORT", "CTEST", "CMAKE", "SOURCE_DATE_EPOCH"))
    }


def c_library_version():
    """The version of the source package of the build machine's own C
    library, as its package manager says."""
    return checked(["dpkg-query", "-W", "-f", "${source:Version}", "libc6-dev"]).strip()


def c_library_sources(static):
    """The files of the C library's source that a release carries: those of
    the version linked, where the program holds the library (is static)."""
    if not static:
        return set()
    version = c_library_version()
    return {f"glibc-{version}.tar.xz", f"glibc-{version}-debian.tar.xz"}


def read(path):
    """A file's bytes."""
    with open(path, "rb") as file:
        return file.read()


def command(program, *args):
    """The command line that runs a program under test, with its arguments:
    the one place that starts it, so that every test runs it on every target."""
    return [*EMULATOR, program, *args]


def checked(args, timeout=300, **kwargs):
    """Runs a helper command that must succeed, and returns its output. A
    failure shows the command's own output, not only its status."""
    result = subprocess.run(
        args, capture_output=True, text=True, timeout=timeout, check=False, **kwargs
    )
    if result.returncode != 0:
        raise AssertionError(
            f"{' '.join(map(str, args))} exited {result.returncode}:\n"
            f"{result.stdout}{result.stderr}"
        )
    return result.stdout


def run_at(now, zone="UTC", args=(), program=None, **kwargs):
    """Runs the program with its clock pinned to `now`, capturing its output."""
    return subprocess.run(
        command(program or DYNAMIC, *args),
        env=environment(zone, now),
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=30,
        check=False,
        **kwargs,
    )


class Log:
    """A call log for the pinned clock, read back as a list of lines."""

    def __enter__(self):
        self.directory = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.directory.name, "calls")
        return self

    def lines(self):
        try:
            with open(self.path, encoding="ascii") as file:
                return file.read().splitlines()
        except FileNotFoundError:
            return []

    def __exit__(self, *exc):
        self.directory.cleanup()
