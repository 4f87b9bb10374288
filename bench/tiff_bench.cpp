// The TIFF group of the benchmark.
//
//   tiff_bench --make DIR [FILES [KIND]]
//                                   FILES multi-page Group 4 TIFFs (default 200) made by
//                                   libtiff: fax, scan and photo pages mixed (or only
//                                   KIND: fax, scan or photo), some strips a page, a few
//                                   files with a strip zeroed in its middle
//   tiff_bench --libtiff PATH...    libtiff's decoding of every strip of every page of
//                                   every file (PATH a file or a folder of them), in any
//                                   compression libtiff has (TIFFReadEncodedStrip); prints
//                                   "PAGES STRIPS SECONDS"
//   tiff_bench --fax PBM DIR        the page of PBM (e.g. examples/sample.pbm) in Group 4,
//                                   DIR/a4-r1.tif with a row a strip, DIR/a4-one.tif in
//                                   one strip
//   tiff_bench --pages PBM N FILE   N pages of one row each in one Group 4 TIFF, the rows
//                                   of PBM in turn
//   tiff_bench --grey DIR N         N 8-bit grey pages, uncompressed (for tiffcp -c jpeg)
//   tiff_bench --time RUNS OUT CMD [ARG...]
//                                   runs CMD RUNS times (standard output to OUT, input
//                                   and errors from and to /dev/null); prints the wall
//                                   seconds a run and the last exit status
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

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

// Every path a file, or a folder of .tif files taken in name order.
int libtiff_decode(const std::vector<std::string> &paths) {
    std::vector<std::string> files;
    for (const std::string &path : paths) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            files.push_back(path);
            continue;
        }
        std::vector<std::string> in_folder;
        if (DIR *d = opendir(path.c_str())) {
            while (const dirent *e = readdir(d))
                if (strstr(e->d_name, ".tif")) in_folder.push_back(path + "/" + e->d_name);
            closedir(d);
        }
        std::sort(in_folder.begin(), in_folder.end());
        files.insert(files.end(), in_folder.begin(), in_folder.end());
    }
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


// A PBM (P4) file as a sheet.
bool read_pbm(const std::string &path, tiff_sheet &s) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    int width = 0, height = 0;
    const bool header = fscanf(f, "P4 %d %d", &width, &height) == 2 && fgetc(f) != EOF && width > 0 && height > 0;
    if (header) s = blank_sheet(width, height);
    const bool ok = header && fread(s.rows.data(), 1, s.rows.size(), f) == s.rows.size();
    fclose(f);
    return ok;
}

int make_fax(const std::string &pbm, const std::string &dir) {
    tiff_sheet page;
    if (!read_pbm(pbm, page)) {
        fprintf(stderr, "tiff_bench: cannot read the PBM %s\n", pbm.c_str());
        return 1;
    }
    tiff_layout row_a_strip, one_strip;
    row_a_strip.rows_per_strip = 1;
    const bool ok = write_tiff(dir + "/a4-r1.tif", "w", {page}, {row_a_strip}) &&
                    write_tiff(dir + "/a4-one.tif", "w", {page}, {one_strip});
    if (!ok) fprintf(stderr, "tiff_bench: libtiff cannot write the pages in %s\n", dir.c_str());
    return ok ? 0 : 1;
}

int make_pages(const std::string &pbm, int count, const std::string &path) {
    tiff_sheet page;
    if (!read_pbm(pbm, page)) {
        fprintf(stderr, "tiff_bench: cannot read the PBM %s\n", pbm.c_str());
        return 1;
    }
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    bool ok = tif != nullptr;
    const size_t stride = size_t(page.stride());
    for (int p = 0; ok && p < count; ++p) {
        tiff_sheet row = blank_sheet(page.width, 1);
        const size_t y = size_t(p % page.height);
        std::copy(page.rows.begin() + long(y * stride), page.rows.begin() + long((y + 1) * stride), row.rows.begin());
        // PageNumber holds 16 bits: the pages past 65535 go without it.
        ok = write_page(tif, row, tiff_layout{}, uint16_t(p), count <= 65535 ? uint16_t(count) : 1);
    }
    if (tif) TIFFClose(tif);
    if (!ok) fprintf(stderr, "tiff_bench: libtiff cannot write %s\n", path.c_str());
    return ok ? 0 : 1;
}

// Grey pages of 8 bits: a gradient with the fax sheet's text over it.
int make_grey(const std::string &dir, int count) {
    for (int f = 0; f < count; ++f) {
        const int width = 1728, height = 2200;
        const tiff_sheet text = draw_sheet(sheet_kind::fax, width, height, uint32_t(7000 + f));
        std::vector<uint8_t> grey(size_t(width) * size_t(height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const bool black = text.rows[size_t(y) * size_t(text.stride()) + size_t(x / 8)] & (0x80 >> (x % 8));
                grey[size_t(y) * size_t(width) + size_t(x)] = black ? uint8_t(30) : uint8_t(140 + 100 * (x + y) / (width + height));
            }
        char name[64];
        snprintf(name, sizeof name, "/grey-%02d.tif", f);
        const std::string path = dir + name;
        TIFF *tif = TIFFOpen(path.c_str(), "w");
        bool ok = tif != nullptr;
        if (ok) {
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(64));
            for (int y = 0, strip = 0; ok && y < height; y += 64, ++strip)
                ok = TIFFWriteEncodedStrip(tif, uint32_t(strip), grey.data() + size_t(y) * size_t(width),
                                           tmsize_t(std::min(64, height - y)) * width) >= 0;
            ok = ok && TIFFWriteDirectory(tif);
            TIFFClose(tif);
        }
        if (!ok) {
            fprintf(stderr, "tiff_bench: libtiff cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

// The wall time of a command, a run, over RUNS runs one after another.
int time_command(int runs, const char *out, char **argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < runs; ++r) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid) {
            fprintf(stderr, "tiff_bench: cannot run %s\n", argv[0]);
            return 1;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    printf("%.6f %d\n", seconds / runs, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && strcmp(argv[1], "--make") == 0)
        return make(argv[2], argc > 3 ? atoi(argv[3]) : 200, argc > 4 ? argv[4] : nullptr);
    if (argc >= 3 && strcmp(argv[1], "--libtiff") == 0) return libtiff_decode({argv + 2, argv + argc});
    if (argc == 4 && strcmp(argv[1], "--fax") == 0) return make_fax(argv[2], argv[3]);
    if (argc == 5 && strcmp(argv[1], "--pages") == 0) return make_pages(argv[2], atoi(argv[3]), argv[4]);
    if (argc == 4 && strcmp(argv[1], "--grey") == 0) return make_grey(argv[2], atoi(argv[3]));
    if (argc >= 5 && strcmp(argv[1], "--time") == 0 && atoi(argv[2]) > 0) return time_command(atoi(argv[2]), argv[3], argv + 4);
    fprintf(stderr, "usage: tiff_bench --make DIR [FILES [fax|scan|photo]] | --libtiff PATH... | --fax PBM DIR |\n"
                    "       --pages PBM N FILE | --grey DIR N | --time RUNS OUT CMD [ARG...]\n");
    return 2;
}
