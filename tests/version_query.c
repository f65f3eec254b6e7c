// SPDX-FileCopyrightText: 2026 The clock-report developers
// SPDX-License-Identifier: MIT

/* Built for Windows and run under Wine by the tests: prints a program's
 * version information and its application manifest as Windows reads them,
 * one "name=value" line each, then the manifest's text.
 *
 *   version-query PROGRAM.EXE */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: version-query PROGRAM.EXE\n");
    return 2;
  }
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
  if (size == 0) {
    printf("GetFileVersionInfoSize failed: error %lu\n", (unsigned long)GetLastError());
    return 1;
  }
  void *data = malloc(size);
  if (data == NULL || !GetFileVersionInfoA(argv[1], 0, size, data)) {
    printf("GetFileVersionInfo failed: error %lu\n", (unsigned long)GetLastError());
    return 1;
  }
  VS_FIXEDFILEINFO *fixed = NULL;
  UINT length = 0;
  if (VerQueryValueA(data, "\\", (void **)&fixed, &length) && length >= sizeof *fixed) {
    printf("fixed FileVersion=%lu.%lu.%lu.%lu\n", (unsigned long)HIWORD(fixed->dwFileVersionMS),
           (unsigned long)LOWORD(fixed->dwFileVersionMS),
           (unsigned long)HIWORD(fixed->dwFileVersionLS),
           (unsigned long)LOWORD(fixed->dwFileVersionLS));
    printf("fixed ProductVersion=%lu.%lu.%lu.%lu\n",
           (unsigned long)HIWORD(fixed->dwProductVersionMS),
           (unsigned long)LOWORD(fixed->dwProductVersionMS),
           (unsigned long)HIWORD(fixed->dwProductVersionLS),
           (unsigned long)LOWORD(fixed->dwProductVersionLS));
  }
  /* As Windows' own tools look a string up: in the string table of the
   * first language and code page that the translation list names. */
  WORD *translation = NULL;
  if (!VerQueryValueA(data, "\\VarFileInfo\\Translation", (void **)&translation, &length) ||
      length < 2 * sizeof(WORD)) {
    printf("no translation list\n");
    free(data);
    return 1;
  }
  printf("Translation=%04X%04X\n", translation[0], translation[1]);
  static const char *const names[] = {"CompanyName",  "FileDescription", "FileVersion",
                                      "InternalName", "LegalCopyright",  "OriginalFilename",
                                      "ProductName",  "ProductVersion"};
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    char path[128];
    snprintf(path, sizeof path, "\\StringFileInfo\\%04X%04X\\%s", translation[0], translation[1],
             names[i]);
    char *value = NULL;
    if (VerQueryValueA(data, path, (void **)&value, &length)) {
      printf("%s=%s\n", names[i], value);
    }
  }
  HMODULE module = LoadLibraryExA(argv[1], NULL, LOAD_LIBRARY_AS_DATAFILE);
  HRSRC manifest =
      module != NULL ? FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24)) : NULL;
  HGLOBAL loaded = manifest != NULL ? LoadResource(module, manifest) : NULL;
  if (loaded != NULL) {
    printf("manifest:\n");
    fwrite(LockResource(loaded), 1, SizeofResource(module, manifest), stdout);
  }
  free(data);
  return 0;
}
