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
  }
  static const char *const names[] = {"CompanyName",     "FileDescription", "FileVersion",
                                      "InternalName",    "LegalCopyright",  "OriginalFilename",
                                      "ProductName",     "ProductVersion"};
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    char path[128];
    snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", names[i]);
    char *value = NULL;
    if (VerQueryValueA(data, path, (void **)&value, &length)) {
      printf("%s=%s\n", names[i], value);
    }
  }
  HMODULE module = LoadLibraryExA(argv[1], NULL, LOAD_LIBRARY_AS_DATAFILE);
  HRSRC manifest = module != NULL ? FindResourceA(module, MAKEINTRESOURCEA(1),
                                                  MAKEINTRESOURCEA(24))
                                  : NULL;
  HGLOBAL loaded = manifest != NULL ? LoadResource(module, manifest) : NULL;
  if (loaded != NULL) {
    printf("manifest:\n");
    fwrite(LockResource(loaded), 1, SizeofResource(module, manifest), stdout);
  }
  free(data);
  return 0;
}
