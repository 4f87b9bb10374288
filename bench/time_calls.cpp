// Times calls of the library loaded at run time, so that morvane.dll under
// Wine and the 32-bit Linux library are measured by the same program on the
// same pages.  Built for Windows it loads the DLL with LoadLibrary, built
// for Linux the shared library with dlopen.
//
//   time_calls LIBRARY MANIFEST SECONDS OUTPUT
//
// Each manifest line is "GROUP WIDTH HEIGHT INPUT" (bench --corpus-only writes
// it).  For each group the pages are decoded into OUTPUT over and over for
// SECONDS; one line "GROUP PAGES_PER_SECOND" follows.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "morvane.h"

typedef int(MORVANE_CALL *morvane_fn)(const char *, const char *, int, int);

static morvane_fn load(const char *library) {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(library);
    return module ? reinterpret_cast<morvane_fn>(reinterpret_cast<void *>(GetProcAddress(module, "morvane")))
                  : nullptr;
#else
    void *handle = dlopen(library, RTLD_NOW);
    return handle ? reinterpret_cast<morvane_fn>(dlsym(handle, "morvane")) : nullptr;
#endif
}

// Unix paths reach Wine's C runtime through its drive Z:.
static std::string native(const std::string &path) {
#if defined(_WIN32)
    if (!path.empty() && path[0] == '/') return "Z:" + path;
#endif
    return path;
}

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: time_calls LIBRARY MANIFEST SECONDS OUTPUT\n");
        return 2;
    }
    const morvane_fn morvane = load(argv[1]);
    FILE *manifest = fopen(native(argv[2]).c_str(), "r");
    const double seconds = atof(argv[3]);
    const std::string output = native(argv[4]);
    if (!morvane || !manifest) {
        fprintf(stderr, "time_calls: cannot load %s or read %s\n", argv[1], argv[2]);
        return 2;
    }
    struct page {
        int group, width;
        std::string path;
    };
    std::vector<page> pages;
    int group, width, height;
    char path[4096];
    while (fscanf(manifest, "%d %d %d %4095s", &group, &width, &height, path) == 4)
        pages.push_back({group, width, native(path)});
    fclose(manifest);
    for (int g = 0; !pages.empty() && g <= pages.back().group; ++g) {
        long decoded = 0;
        const auto start = std::chrono::steady_clock::now();
        double elapsed = 0;
        do {
            for (const page &p : pages)
                if (p.group == g) {
                    morvane(p.path.c_str(), output.c_str(), p.width, 8000);
                    ++decoded;
                }
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        } while (elapsed < seconds && decoded > 0);
        if (decoded) printf("%d %.1f\n", g, decoded / elapsed);
    }
    return 0;
}
