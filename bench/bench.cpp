// morvane against libtiff's Group 4 decoder, on the same pages in one run.
//
// The corpus is made here by libtiff's Group 4 encoder: fax pages 1728
// wide at 204 x 196 dpi (the bundled sample and two letters), scans 2480
// wide at 300 dpi, a dense page, random noise and a tiny page.  For each
// page both decoders do the same work: read the file holding the bare
// stream, decode every row and write the raw rows to a file.  libtiff gets
// the stream wrapped as a one-strip TIFF in memory and TIFFReadEncodedStrip.
//
//   bench [--seconds S] [--work DIR] [--sample FILE]     the table
//   bench --once GROUP morvane|libtiff [...]             one page, for callgrind
//   bench --corpus-only [...]                            the pages, and WORK/manifest.txt
//                                                        of "GROUP WIDTH FILE" for time_calls
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "libtiff_g4.h"
#include "morvane.h"

namespace {

using bytes = std::vector<uint8_t>;

// ============================================================================
//  Pages
// ============================================================================

struct bitmap {
    int width = 0, height = 0;
    bytes data;
    int stride() const { return (width + 7) / 8; }
    void set(int x, int y) {
        if (x >= 0 && x < width && y >= 0 && y < height)
            data[size_t(y) * stride() + x / 8] |= uint8_t(0x80 >> (x % 8));
    }
    void box(int x0, int y0, int x1, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) set(x, y);
    }
};

bitmap blank(int width, int height) {
    bitmap b;
    b.width = width;
    b.height = height;
    b.data.assign(size_t(b.stride()) * height, 0);
    return b;
}

// Text in 64 made-up glyphs of 5 x 7 cells, `scale` pixels a cell, in
// words and lines as a letter has them, with rules, a table frame and a
// diagonal drawing.
bitmap letter(int width, int height, int scale, int line_pitch, uint32_t seed) {
    bitmap page = blank(width, height);
    std::mt19937 rng(seed);
    uint8_t glyphs[64][7];
    for (auto &g : glyphs)
        for (uint8_t &row : g) row = uint8_t(rng() & 0x1F);
    const int margin = width / 14;
    page.box(margin, margin, width - margin, margin + scale * 2);
    for (int y = margin + 40 * scale; y + 7 * scale < height - margin; y += line_pitch * scale) {
        if (rng() % 9 == 0) continue;  // paragraph break
        int x = margin;
        const int end = width - margin - int(rng() % (width / 5));
        while (x < end) {
            const int letters = 1 + int(rng() % 9);
            for (int l = 0; l < letters && x < end; ++l, x += 6 * scale) {
                const auto &g = glyphs[rng() % 64];
                for (int r = 0; r < 7; ++r)
                    for (int c = 0; c < 5; ++c)
                        if (g[r] >> (4 - c) & 1)
                            page.box(x + c * scale, y + r * scale, x + (c + 1) * scale, y + (r + 1) * scale);
            }
            x += 6 * scale;
        }
    }
    // A table frame and a diagonal drawing in the lower part.
    const int top = height * 2 / 3;
    for (int r = 0; r <= 5; ++r) page.box(margin, top + r * 18 * scale, width - margin, top + r * 18 * scale + scale);
    for (int c = 0; c <= 4; ++c) {
        const int x = margin + c * (width - 2 * margin) / 4;
        page.box(x, top, x + scale, top + 90 * scale);
    }
    for (int t = 0; t < width / 3; ++t) page.box(margin + t, top + 100 * scale + t / 2, margin + t + scale, top + 100 * scale + t / 2 + scale);
    return page;
}

bitmap noise(int width, int height, uint32_t seed) {
    bitmap page = blank(width, height);
    std::mt19937 rng(seed);
    for (uint8_t &b : page.data) b = uint8_t(rng());
    if (width % 8) {  // pad bits stay 0, as in any packed row
        const uint8_t keep = uint8_t(0xFF00 >> (width % 8));
        for (int y = 0; y < height; ++y) page.data[size_t(y + 1) * page.stride() - 1] &= keep;
    }
    return page;
}

// Small text over an ordered-dither grey area: many short runs a row.
bitmap dense(int width, int height, uint32_t seed) {
    bitmap page = letter(width, height, 2, 9, seed);
    static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (int y = height / 5; y < height / 2; ++y)
        for (int x = width / 10; x < width * 9 / 10; ++x) {
            const int level = 16 * x / width;
            if (bayer[y % 4][x % 4] < level) page.set(x, y);
        }
    return page;
}

// ============================================================================
//  libtiff's Group 4 codec
// ============================================================================

bytes g4_encode(const bitmap &page, const std::string &scratch) {
    bytes stream;
    if (!libtiff_g4_encode(page.width, page.height, page.data, scratch.c_str(), &stream)) {
        fprintf(stderr, "bench: libtiff's Group 4 encoder failed\n");
        exit(1);
    }
    return stream;
}

// A little-endian TIFF in memory around a bare stream: header, the stream,
// and one IFD of eight entries.
bytes wrap_as_tiff(const bytes &stream, int width, int height) {
    bytes t(8);
    const auto put16 = [&](size_t at, uint32_t v) { t[at] = uint8_t(v); t[at + 1] = uint8_t(v >> 8); };
    const auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF); put16(at + 2, v >> 16); };
    t[0] = 'I';
    t[1] = 'I';
    put16(2, 42);
    const size_t ifd = 8 + (stream.size() + 1) / 2 * 2;  // word-aligned after the stream
    t.resize(ifd + 2 + 12 * 8 + 4, 0);
    if (!stream.empty()) memcpy(t.data() + 8, stream.data(), stream.size());
    put32(4, uint32_t(ifd));
    const uint32_t entries[][3] = {
        {256, 4, uint32_t(width)},  {257, 4, uint32_t(height)},   {258, 3, 1},
        {259, 3, 4},                {262, 3, 0},                  {273, 4, 8},
        {278, 4, uint32_t(height)}, {279, 4, uint32_t(stream.size())},
    };
    put16(ifd, 8);
    for (size_t i = 0; i < 8; ++i) {
        const size_t at = ifd + 2 + 12 * i;
        put16(at, entries[i][0]);
        put16(at + 2, entries[i][1]);
        put32(at + 4, 1);
        if (entries[i][1] == 3)
            put16(at + 8, entries[i][2]);
        else
            put32(at + 8, entries[i][2]);
    }
    return t;
}

struct memory_file {
    const bytes *data;
    toff_t at;
};
tsize_t mem_read(thandle_t h, tdata_t buf, tsize_t n) {
    auto *m = static_cast<memory_file *>(h);
    const toff_t left = m->data->size() - std::min<toff_t>(m->at, m->data->size());
    const tsize_t k = tsize_t(std::min<toff_t>(left, toff_t(n)));
    memcpy(buf, m->data->data() + m->at, size_t(k));
    m->at += toff_t(k);
    return k;
}
tsize_t mem_write(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto *m = static_cast<memory_file *>(h);
    m->at = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->at + off : m->data->size() + off;
    return m->at;
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<memory_file *>(h)->data->size(); }
int mem_map(thandle_t h, tdata_t *base, toff_t *size) {
    auto *m = static_cast<memory_file *>(h);
    *base = const_cast<uint8_t *>(m->data->data());
    *size = m->data->size();
    return 1;
}
void mem_unmap(thandle_t, tdata_t, toff_t) {}

bytes read_whole(const std::string &path) {
    bytes data;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return data;
    uint8_t buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) data.insert(data.end(), buffer, buffer + n);
    fclose(f);
    return data;
}

// The work of one page with libtiff: read, wrap, decode, write.
int decode_with_libtiff(const std::string &in, const std::string &out, int width, int height) {
    const bytes tiff = wrap_as_tiff(read_whole(in), width, height);
    memory_file m{&tiff, 0};
    TIFF *tif = TIFFClientOpen("memory", "rm", &m, mem_read, mem_write, mem_seek, mem_close, mem_size,
                               mem_map, mem_unmap);
    if (!tif) return -1;
    static bytes rows;
    rows.resize(size_t(TIFFStripSize(tif)));
    const tmsize_t got = TIFFReadEncodedStrip(tif, 0, rows.data(), tmsize_t(rows.size()));
    TIFFClose(tif);
    FILE *f = fopen(out.c_str(), "wb");
    if (!f) return -1;
    fwrite(rows.data(), 1, size_t(std::max<tmsize_t>(got, 0)), f);
    fclose(f);
    return got < 0 ? -1 : height;
}

// The work of one page with morvane: the library reads, decodes and writes.
int decode_with_morvane(const std::string &in, const std::string &out, int width, int) {
    return morvane(in.c_str(), out.c_str(), width, 8000);
}

// ============================================================================
//  Corpus and timing
// ============================================================================

struct page_file {
    std::string path;
    int width, height;
    size_t stream_size;
};
struct group {
    const char *name;
    std::vector<page_file> pages;
};

std::vector<group> make_corpus(const std::string &work, const std::string &sample) {
    const auto add = [&](group &g, const bitmap &page, const std::string &name) {
        const std::string path = work + "/" + name + ".t6";
        const bytes stream = g4_encode(page, work + "/scratch.tif");
        FILE *f = fopen(path.c_str(), "wb");
        fwrite(stream.data(), 1, stream.size(), f);
        fclose(f);
        g.pages.push_back({path, page.width, page.height, stream.size()});
    };
    std::vector<group> groups = {{"fax 1728 x 2287, 204 x 196 dpi", {}},
                                 {"scan 2480 x 3508, 300 dpi", {}},
                                 {"dense text and dither", {}},
                                 {"random noise", {}},
                                 {"tiny 64 x 32", {}}};
    const bytes sample_stream = read_whole(sample);
    if (!sample_stream.empty())
        groups[0].pages.push_back({sample, 1728, 2287, sample_stream.size()});
    add(groups[0], letter(1728, 2287, 3, 13, 1), "fax_letter_1");
    add(groups[0], letter(1728, 2287, 3, 11, 2), "fax_letter_2");
    add(groups[1], letter(2480, 3508, 4, 12, 3), "scan_1");
    add(groups[1], letter(2480, 3508, 5, 12, 4), "scan_2");
    add(groups[2], dense(1728, 2287, 5), "dense");
    add(groups[3], noise(1728, 2287, 6), "noise");
    add(groups[4], letter(64, 32, 1, 9, 7), "tiny");
    return groups;
}

using decoder = int (*)(const std::string &, const std::string &, int, int);

double seconds_for(decoder d, const group &g, const std::string &out, int reps) {
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r)
        for (const page_file &p : g.pages) d(p.path, out, p.width, p.height);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The rows of a page agree: morvane's first N rows are libtiff's N rows.
bool outputs_agree(const page_file &p, const std::string &work) {
    const std::string a = work + "/check_morvane.raw", b = work + "/check_libtiff.raw";
    if (decode_with_morvane(p.path, a, p.width, p.height) != p.height) return false;
    if (decode_with_libtiff(p.path, b, p.width, p.height) != p.height) return false;
    const bytes ours = read_whole(a), theirs = read_whole(b);
    return ours.size() >= theirs.size() && theirs.size() == size_t(p.height) * size_t((p.width + 7) / 8) &&
           std::equal(theirs.begin(), theirs.end(), ours.begin());
}

}  // namespace

int main(int argc, char **argv) {
    double budget = 1.0;  // seconds per decoder and group
    std::string work = "/tmp/morvane-bench", sample = "examples/sample.t6";
    const char *once_group = nullptr, *once_decoder = nullptr;
    bool corpus_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) budget = atof(argv[++i]);
        else if (a == "--work" && i + 1 < argc) work = argv[++i];
        else if (a == "--sample" && i + 1 < argc) sample = argv[++i];
        else if (a == "--corpus-only") corpus_only = true;
        else if (a == "--once" && i + 2 < argc) {
            once_group = argv[++i];
            once_decoder = argv[++i];
        } else {
            fprintf(stderr, "usage: bench [--seconds S] [--work DIR] [--sample FILE] [--once GROUP DECODER] [--corpus-only]\n");
            return 2;
        }
    }
    TIFFSetWarningHandler(nullptr);
    std::string mk = "mkdir -p '" + work + "'";
    if (system(mk.c_str()) != 0) return 1;
    const std::vector<group> groups = make_corpus(work, sample);
    const std::string out = work + "/out.raw";

    if (corpus_only) {
        FILE *manifest = fopen((work + "/manifest.txt").c_str(), "w");
        if (!manifest) return 1;
        for (size_t g = 0; g < groups.size(); ++g)
            for (const page_file &p : groups[g].pages) fprintf(manifest, "%zu %d %s\n", g, p.width, p.path.c_str());
        return fclose(manifest) == 0 ? 0 : 1;
    }

    if (once_group) {
        // One page of the group, once: the callgrind run counts this alone.
        const int index = atoi(once_group);
        if (index < 0 || index >= int(groups.size())) return 2;
        const page_file &p = groups[size_t(index)].pages.back();
        const decoder d = strcmp(once_decoder, "libtiff") == 0 ? decode_with_libtiff : decode_with_morvane;
        return d(p.path, out, p.width, p.height) == p.height ? 0 : 1;
    }

    printf("%-32s %6s %10s %12s %12s %8s\n", "group", "pages", "stream KB", "morvane p/s", "libtiff p/s",
           "ratio");
    bool agree = true;
    for (const group &g : groups) {
        size_t stream = 0;
        for (const page_file &p : g.pages) {
            stream += p.stream_size;
            if (!outputs_agree(p, work)) {
                fprintf(stderr, "bench: the decoders disagree on %s\n", p.path.c_str());
                agree = false;
            }
        }
        // Calibrate the repetitions on libtiff, then alternate the two
        // decoders in short rounds so that noise hits both alike.
        int reps = 1;
        while (seconds_for(decode_with_libtiff, g, out, reps) < budget / 20 && reps < (1 << 20)) reps *= 2;
        double ours = 0, theirs = 0;
        for (int round = 0; round < 10; ++round) {
            ours += seconds_for(decode_with_morvane, g, out, reps);
            theirs += seconds_for(decode_with_libtiff, g, out, reps);
        }
        const double pages = 10.0 * reps * double(g.pages.size());
        printf("%-32s %6zu %10.1f %12.0f %12.0f %8.2f\n", g.name, g.pages.size(), stream / 1024.0,
               pages / ours, pages / theirs, ours / theirs);
    }
    printf("ratio: morvane's time over libtiff's; below 1.00 morvane is faster\n");
    return agree ? 0 : 1;
}
