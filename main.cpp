// clock-report: reads the calendar clock once and reports that instant as
// seconds since 1970 (UTC) and as the local date and time of day.

// 32-bit Windows runtimes default to a 32-bit time_t, which ends in January
// 2038; this selects the 64-bit clock and conversion that msvcrt.dll has
// long carried (_time64, _localtime64).
#if defined(__MINGW32__) && !defined(_WIN64) && !defined(__MINGW_USE_VC2005_COMPAT)
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#define __MINGW_USE_VC2005_COMPAT 1
#endif
// So do 32-bit Linux targets of glibc (i386, armel, armhf, mipsel,
// powerpc); glibc 2.34 and later carry the 64-bit clock behind these two
// macros (__time64, __localtime64). On every other target they change
// nothing.
#if defined(__linux__) && !defined(_TIME_BITS)
#undef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64 // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#define _TIME_BITS 64        // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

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

int fail(const char *what, int error) {
  std::cerr << "clock-report: " << what;
  if (error != 0) {
    std::cerr << ": " << std::strerror(error);
  }
  std::cerr << std::endl;
  return 1;
}

} // namespace

int main() {
  setCaption();

  errno = 0;
  const std::time_t currentDateTime = std::time(nullptr);
  if (currentDateTime == static_cast<std::time_t>(-1)) {
    return fail("cannot read the system clock", errno);
  }

  std::cout << "Number of sec since January 1,1970:" << static_cast<long long>(currentDateTime)
            << std::endl;
  // The conversion may read zone files and change errno, so keep the reason
  // of a failed first line now.
  int writeError = std::cout ? 0 : errno;

  setAsideForeignZone();
  errno = 0;
  const std::tm *localTime = std::localtime(&currentDateTime);
  if (localTime == nullptr) {
    return fail("cannot convert the clock reading to local time", errno);
  }

  // For the last instants the library converts, tm_year is INT_MAX: adding
  // 1900 needs a wider type.
  std::cout << "Year" << static_cast<long long>(localTime->tm_year) + 1900 << std::endl;
  std::cout << "Month: " << localTime->tm_mon + 1 << std::endl;
  std::cout << "Day: " << localTime->tm_mday << std::endl;
  std::cout << "Time: " << localTime->tm_hour << ':' << localTime->tm_min << ':'
            << localTime->tm_sec << std::endl;

  if (!std::cout) {
    return fail("write error", writeError != 0 ? writeError : errno);
  }
  return 0;
}
