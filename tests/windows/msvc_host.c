/* A host as an MSVC user builds it: the header, morvane.lib, x86 with
 * SAFESEH, or x64.  It needs no Windows SDK: it declares the two imports it uses, and links
 * import libraries made from one-line .def files; no C runtime start-up,
 * so `start` is the entry point.  It decodes page.t6 (the sample page) into
 * page.raw, prints the result and exits 0 when it is the page's 2287 rows. */
#include "morvane.h"

__declspec(dllimport) int __cdecl printf(const char *format, ...);
__declspec(dllimport) void __stdcall ExitProcess(unsigned code);

void __cdecl start(void) {
    const int rows = morvane("page.t6", "page.raw", 1728, 8000);
    printf("%d\n", rows);
    ExitProcess(rows == 2287 ? 0 : 1);
}
