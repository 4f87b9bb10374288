// morvane.dll against libtiff's DLL (libtiff for 32-bit Windows, built by
// scripts/build-mingw-deps with the same MinGW-w64), in one program under
// Wine: the same whole job of whole_job.h on the same pages as bench, the
// rows checked against libtiff's, the write floor of the write-bound pages,
// and the 0x55 stream through the DLL.
//
//   dll_bench WORK SECONDS [--pages]
//
// WORK is a folder that bench --corpus-only filled (manifest.txt of
// "GROUP WIDTH HEIGHT FILE", groups.txt of "GROUP NAME"), a Unix path or a
// Windows one; the table goes to standard output.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "whole_job.h"

using namespace whole_job;

// Unix paths reach Wine's C runtime through its drive Z:.
static std::string native(const std::string &path) {
    if (!path.empty() && path[0] == '/') return "Z:" + path;
    return path;
}

int main(int argc, char **argv) {
    if (argc < 3 || argc > 4 || (argc == 4 && std::string(argv[3]) != "--pages")) {
        fprintf(stderr, "usage: dll_bench WORK SECONDS [--pages]\n");
        return 2;
    }
    const std::string work = native(argv[1]);
    const double budget = atof(argv[2]);
    FILE *manifest = fopen((work + "/manifest.txt").c_str(), "r");
    FILE *names = fopen((work + "/groups.txt").c_str(), "r");
    if (!manifest || !names) {
        fprintf(stderr, "dll_bench: cannot read %s/manifest.txt and groups.txt\n", work.c_str());
        return 2;
    }
    std::map<int, std::string> group_names;
    int group;
    char text[4096];
    while (fscanf(names, "%d %4095[^\n]", &group, text) == 2) group_names[group] = text;
    fclose(names);
    std::map<int, std::vector<page_file>> pages;
    int width, height;
    while (fscanf(manifest, "%d %d %d %4095s", &group, &width, &height, text) == 4) {
        const std::string path = native(text);
        const size_t size = read_whole(path).size();
        if (size == 0) {
            fprintf(stderr, "dll_bench: cannot read %s\n", path.c_str());
            return 2;
        }
        pages[group].push_back({path, width, height, size});
    }
    fclose(manifest);

    TIFFSetWarningHandler(nullptr);
    table t;
    t.per_page = argc == 4;
    t.head();
    for (const auto &g : pages) t.group(group_names[g.first].c_str(), g.second, budget, work);
    t.legend();
    t.floors();
    if (!the_0x55_line(work, budget)) return 1;
    t.worst();
    return t.agree ? 0 : 1;
}
