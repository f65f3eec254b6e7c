// SPDX-FileCopyrightText: 2026 The clock-report developers
// SPDX-License-Identifier: MIT

// clock-report: reads the calendar clock once and reports that instant as
// seconds since 1970 (UTC) and as the local date and time of day.

// 32-bit Windows runtimes default to a 32-bit time_t, which ends in January
// 2038; this selects the 64-bit clock and conversion that msvcrt.dll has
// long carried (_time64, _localtime64).
#if defined(__MINGW32__) && !defined(_WIN64) && !defined(__MINGW_USE_VC2005_COMPAT)
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#define __MINGW_USE_VC2005_COMPAT 1
#endif
// So do glibc's 32-bit Linux targets; glibc 2.34 and later carry the
// 64-bit clock behind these two macros (__time64, __localtime64). On every
// other target they change nothing.
#if defined(__linux__) && !defined(_TIME_BITS)
#undef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64 // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#define _TIME_BITS 64        // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#endif

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

static_assert(sizeof(std::time_t) >= 8, "a 32-bit time_t ends in January 2038");

// The window's caption while the program runs.
#define CLOCK_REPORT_CAPTION "clock-report"

namespace {

#ifdef _WIN32
void setCaption() { SetConsoleTitleA(CLOCK_REPORT_CAPTION); }

// The runtime reads TZ only in its own short form, tzn[+|-]hh[:mm[:ss]][dzn]:
// a three-letter name, the hours west of UTC, optionally minutes and seconds,
// and an optional three-letter name for daylight saving time, which it then
// applies by the United States' dates (JST-9, IST-5:30, PST8PDT). A name
// alone (UTC) it reads as no offset.
bool isRuntimeZone(const char *tz) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  static const char digits[] = "0123456789";
  if (std::strspn(tz, letters) != 3) {
    return false;
  }
  tz += 3;
  if (*tz == '\0') {
    return true;
  }
  if (*tz == '+' || *tz == '-') {
    ++tz;
  }
  const std::size_t hours = std::strspn(tz, digits);
  if (hours < 1 || hours > 2) {
    return false;
  }
  tz += hours;
  for (int field = 0; field < 2 && *tz == ':'; ++field) {
    if (std::strspn(tz + 1, digits) != 2) {
      return false;
    }
    tz += 3;
  }
  return *tz == '\0' || (std::strspn(tz, letters) == 3 && tz[3] == '\0');
}

// Anything else, such as the zone names that POSIX shells on Windows export
// (Europe/Berlin), the runtime misreads without a word, mostly as UTC. Such
// a value is taken out of the program's own environment, so that the
// conversion uses Windows' own zone.
void setAsideForeignZone() {
  const char *tz = std::getenv("TZ");
  if (tz != nullptr && !isRuntimeZone(tz)) {
    _putenv("TZ=");
    _tzset();
  }
}
#else
// A terminal takes its window title as an OSC 2 sequence. It goes to the
// controlling terminal, never to standard output, so a redirected report
// stays plain text. A background job stays silent: with `stty tostop` a
// write would stop it.
void setCaption() {
  const char *term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) {
    return;
  }
  const int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    return;
  }
  if (tcgetpgrp(tty) == getpgrp()) {
    static const char sequence[] = "\033]2;" CLOCK_REPORT_CAPTION "\a";
    // A title that cannot be set is no reason to withhold the report.
    const ssize_t written = write(tty, sequence, sizeof sequence - 1);
    static_cast<void>(written);
  }
  close(tty);
}

// The C library reads every form of TZ itself.
void setAsideForeignZone() {}
#endif

// A line of output, assembled whole in a fixed buffer and then handed to the
// stream in one piece. The longest is a message with the system's reason;
// anything longer is cut short rather than overrun the buffer, and the
// newline always has its byte.
struct Line {
  char text[256];
  std::size_t length = 0;
};

void append(Line &line, const char *text) {
  const std::size_t room = sizeof line.text - 1 - line.length;
  const std::size_t full = std::strlen(text);
  const std::size_t count = full < room ? full : room;
  std::memcpy(line.text + line.length, text, count);
  line.length += count;
}

// Numbers in plain decimal: no padding, no grouping, a sign only when
// negative, whatever the locale. A character is no number here.
template <typename Integer, std::enable_if_t<std::is_integral_v<Integer>, int> = 0>
void append(Line &line, Integer number) {
  static_assert(!std::is_same_v<Integer, char> && !std::is_same_v<Integer, bool>,
                "a character or a truth value is written as text");
  char *const end = line.text + sizeof line.text - 1;
  const std::to_chars_result result = std::to_chars(line.text + line.length, end, number);
  if (result.ec == std::errc()) {
    line.length = static_cast<std::size_t>(result.ptr - line.text);
  }
}

// Writes the parts as one line and flushes it, so that each line has left
// the program before the next step. Whether it got through; if not, errno
// says why.
template <typename... Parts> bool writeLine(std::FILE *stream, const Parts &...parts) {
  Line line;
  (append(line, parts), ...);
  line.text[line.length++] = '\n';
  return std::fwrite(line.text, 1, line.length, stream) == line.length && std::fflush(stream) == 0;
}

int fail(const char *what, int error) {
  if (error != 0) {
    writeLine(stderr, "clock-report: ", what, ": ", std::strerror(error));
  } else {
    writeLine(stderr, "clock-report: ", what);
  }
  return 1;
}

} // namespace

int main() {
  setCaption();

  errno = 0;
  // The calendar time: a count of whole seconds since 1970-01-01 00:00:00 UTC.
  const std::time_t currentDateTime = std::time(nullptr);
  if (currentDateTime == static_cast<std::time_t>(-1)) {
    return fail("cannot read the system clock", errno);
  }

  bool written = writeLine(stdout, "Number of sec since January 1,1970:", currentDateTime);
  // The conversion may read zone files and change errno, so keep the reason
  // of a failed first line now.
  const int firstError = written ? 0 : errno;

  setAsideForeignZone();
  errno = 0;
  const std::tm *localTime = std::localtime(&currentDateTime);
  if (localTime == nullptr) {
    return fail("cannot convert the clock reading to local time", errno);
  }

  // Once a line is lost, none after it is written: what got through is the
  // report's beginning. For the last instants the library converts, tm_year
  // is INT_MAX: adding 1900 needs a wider type.
  written = written &&
            writeLine(stdout, "Year", static_cast<long long>(localTime->tm_year) + 1900) &&
            writeLine(stdout, "Month: ", localTime->tm_mon + 1) &&
            writeLine(stdout, "Day: ", localTime->tm_mday) &&
            writeLine(stdout, "Time: ", localTime->tm_hour, ":", localTime->tm_min, ":",
                      localTime->tm_sec);

  if (!written) {
    return fail("write error", firstError != 0 ? firstError : errno);
  }
  return 0;
}
