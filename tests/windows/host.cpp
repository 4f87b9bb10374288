// A host program that loads the library at run time, as Windows hosts do,
// and decodes the cases of a manifest.  Built for Windows it loads
// morvane.dll with LoadLibrary; built for Linux it loads libmorvane.so with
// dlopen, so that both libraries can be compared on the same cases.
//
//   host LIBRARY MANIFEST OUTDIR
//
// Each manifest line is "NAME WIDTH LINE_LIMIT INPUT".  For each case the
// host writes a "== NAME" line to standard output and to standard error,
// decodes INPUT into OUTDIR/NAME.raw, and appends "NAME RESULT" to
// OUTDIR/results.txt.
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "morvane.h"

typedef int(MORVANE_CALL *morvane_fn)(const char *, const char *, int, int);

#if defined(_WIN32)
static HMODULE module;

// A thread started and ended sends the library its thread notifications,
// which must leave it working.
static DWORD WINAPI idle_thread(LPVOID) { return 0; }
static void start_and_end_a_thread() {
    HANDLE thread = CreateThread(nullptr, 0, idle_thread, nullptr, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}
#endif

static morvane_fn load(const char *library) {
#if defined(_WIN32)
    module = LoadLibraryA(library);
    if (!module) return nullptr;
    start_and_end_a_thread();
    FARPROC by_name = GetProcAddress(module, "morvane");
    FARPROC by_ordinal = GetProcAddress(module, MAKEINTRESOURCEA(1));
    if (!by_name || by_name != by_ordinal) {
        fprintf(stderr, "host: morvane by name %p, by ordinal 1 %p\n", (void *)by_name,
                (void *)by_ordinal);
        return nullptr;
    }
    return reinterpret_cast<morvane_fn>(reinterpret_cast<void *>(by_name));
#else
    void *module = dlopen(library, RTLD_NOW);
    if (!module) return nullptr;
    return reinterpret_cast<morvane_fn>(dlsym(module, "morvane"));
#endif
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: host LIBRARY MANIFEST OUTDIR\n");
        return 2;
    }
    const morvane_fn decode = load(argv[1]);
    if (!decode) {
        fprintf(stderr, "host: cannot load morvane from %s\n", argv[1]);
        return 3;
    }
    FILE *manifest = fopen(argv[2], "r");
    char results_path[1024];
    snprintf(results_path, sizeof results_path, "%s/results.txt", argv[3]);
    FILE *results = fopen(results_path, "w");
    if (!manifest || !results) {
        fprintf(stderr, "host: cannot open the manifest or the results file\n");
        return 2;
    }
    char name[256], input[768];
    int width, line_limit;
    while (fscanf(manifest, "%255s %d %d %767s", name, &width, &line_limit, input) == 4) {
        char output[1024];
        snprintf(output, sizeof output, "%s/%s.raw", argv[3], name);
        printf("== %s\n", name);
        fflush(stdout);
        fprintf(stderr, "== %s\n", name);
        const int result = decode(input, output, width, line_limit);
        fflush(stdout);
        fprintf(results, "%s %d\n", name, result);
    }
    fclose(results);
    fclose(manifest);
#if defined(_WIN32)
    if (!FreeLibrary(module)) return 4;  // the process-detach notification
#endif
    return 0;
}
