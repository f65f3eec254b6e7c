// SPDX-FileCopyrightText: 2026 The clock-report developers
// SPDX-License-Identifier: MIT

/* Built for Windows and run under Wine by the tests: runs a program with TZ
 * changed in its Windows environment only. Wine takes Windows' own zone from
 * the host's TZ, so this is how a test gives the program one TZ and Windows
 * another.
 *
 *   with-zone -       PROGRAM.EXE    runs it with no TZ at all
 *   with-zone =VALUE  PROGRAM.EXE    runs it with TZ=VALUE (VALUE may be empty)
 *
 * Its exit status is the program's; 2 is its own usage error, and 126 says
 * that the program could not be started at all: under Wine, that is Wine's
 * failure, whose own words the tests report. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(int argc, char **argv) {
  if (argc != 3 || (strcmp(argv[1], "-") != 0 && argv[1][0] != '=')) {
    fprintf(stderr, "usage: with-zone -|=VALUE PROGRAM.EXE\n");
    return 2;
  }
  const char *value = argv[1][0] == '=' ? argv[1] + 1 : NULL;
  if (!SetEnvironmentVariableA("TZ", value) && value != NULL) {
    fprintf(stderr, "with-zone: SetEnvironmentVariable failed: error %lu\n",
            (unsigned long)GetLastError());
    return 2;
  }
  char commandLine[MAX_PATH + 3];
  if (snprintf(commandLine, sizeof commandLine, "\"%s\"", argv[2]) >= (int)sizeof commandLine) {
    fprintf(stderr, "with-zone: program path too long\n");
    return 2;
  }
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessA(argv[2], commandLine, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
    fprintf(stderr, "with-zone: cannot start %s: error %lu\n", argv[2],
            (unsigned long)GetLastError());
    return 126;
  }
  DWORD status = 2;
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return (int)status;
}
