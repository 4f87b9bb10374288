// The TIFF group of the benchmark.
//
//   tiff_bench --make DIR [FILES [KIND]]
//                                   FILES multi-page Group 4 TIFFs (default 200) made by
//                                   libtiff: fax, scan and photo pages mixed (or only
//                                   KIND: fax, scan or photo), some strips a page, a few
//                                   files with a strip zeroed in its middle
//   tiff_bench --libtiff DIR        libtiff's decoding of every strip of every page of
//                                   every file (TIFFReadEncodedStrip); prints
//                                   "PAGES STRIPS SECONDS"
#include <dirent.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tiff_pages.h"

namespace {

int make(const std::string &dir, int files, const char *only) {
    std::mt19937 rng(2026);
    for (int f = 0; f < files; ++f) {
        const int pages = 2 + int(rng() % 5);
        std::vector<tiff_sheet> sheets;
        std::vector<tiff_layout> layouts;
        for (int p = 0; p < pages; ++p) {
            const uint32_t pick = rng() % 10;  // 6 fax, 3 scan, 1 photo in 10
            sheet_kind kind = pick < 6 ? sheet_kind::fax : pick < 9 ? sheet_kind::scan : sheet_kind::photo;
            if (only) kind = strcmp(only, "fax") == 0 ? sheet_kind::fax : strcmp(only, "scan") == 0 ? sheet_kind::scan : sheet_kind::photo;
            const int width = kind == sheet_kind::fax ? 1728 : kind == sheet_kind::scan ? 2480 : 1200;
            const int height = kind == sheet_kind::fax ? 2200 : kind == sheet_kind::scan ? 3500 : 900;
            sheets.push_back(draw_sheet(kind, width, height, rng()));
            tiff_layout l;
            const uint32_t strips[] = {0, 0, 256, 512, 1024, 128};
            l.rows_per_strip = strips[rng() % 6];
            l.lsb_first = rng() % 8 == 0;
            layouts.push_back(l);
        }
        char name[64];
        snprintf(name, sizeof name, "/doc-%03d.tif", f);
        const std::string path = dir + name;
        if (!write_tiff(path, "w", sheets, layouts)) {
            fprintf(stderr, "tiff_bench: libtiff cannot write %s\n", path.c_str());
            return 1;
        }
        if (f % 40 == 7) {
            // A damaged file: 8 zero bytes in the middle of the last page's first strip.
            TIFF *tif = TIFFOpen(path.c_str(), "r");
            TIFFSetDirectory(tif, tdir_t(pages - 1));
            const uint64_t at = TIFFGetStrileOffset(tif, 0) + TIFFGetStrileByteCount(tif, 0) / 2;
            TIFFClose(tif);
            FILE *out = fopen(path.c_str(), "r+b");
            fseek(out, long(at), SEEK_SET);
            fwrite("\0\0\0\0\0\0\0\0", 1, 8, out);
            fclose(out);
        }
    }
    return 0;
}

int libtiff_decode(const std::string &dir) {
    std::vector<std::string> files;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            if (strstr(e->d_name, ".tif")) files.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    long pages = 0, strips = 0;
    std::vector<uint8_t> buffer;
    const auto start = std::chrono::steady_clock::now();
    for (const std::string &f : files) {
        TIFF *tif = TIFFOpen(f.c_str(), "r");
        if (!tif) continue;
        do {
            ++pages;
            buffer.resize(size_t(TIFFStripSize(tif)));
            for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s, ++strips)
                TIFFReadEncodedStrip(tif, s, buffer.data(), tmsize_t(buffer.size()));
        } while (TIFFReadDirectory(tif));
        TIFFClose(tif);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("%ld %ld %.4f\n", pages, strips, seconds);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && strcmp(argv[1], "--make") == 0)
        return make(argv[2], argc > 3 ? atoi(argv[3]) : 200, argc > 4 ? argv[4] : nullptr);
    if (argc == 3 && strcmp(argv[1], "--libtiff") == 0) return libtiff_decode(argv[2]);
    fprintf(stderr, "usage: tiff_bench --make DIR [FILES [fax|scan|photo]] | --libtiff DIR\n");
    return 2;
}
