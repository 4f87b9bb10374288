// morvane against libtiff's Group 4 decoder, on the same pages in one run.
//
// The corpus is made here by libtiff's Group 4 encoder: fax pages 1728
// wide at 204 x 196 dpi (the bundled sample and two letters), scans 2480
// wide at 300 dpi, a dense page, random noise, a tiny page, a photograph
// made bilevel by error diffusion and by a clustered-dot screen at 300 dpi
// (A4 and letter) and 600 dpi (A4), a sparse page, and pages 5000 wide of
// long runs, of lone dots and of text, and checkerboards of 1- and 2-pixel
// squares 1728 and 5000 wide.  Both decoders do the whole job of
// whole_job.h on each page; the sparse and wide pages also get the write
// floor of that job.  Then 2 MB of the byte 0x55 through morvane alone at
// widths 64 and 5000, and a last line with the worst group and the worst
// page.
//
// The Group 3 table (bench_g3, this file built with the page layer's T.4
// codec: linked into bench, the decoder's static copy would take the place
// of the shared library): the fax, scan and photo pages coded by libtiff's
// Group 3 encoder as 1D, 2D and 2D with fill bits, the codec against
// libtiff's decoder, the same whole job.
//
//   bench [--seconds S] [--work DIR] [--sample FILE]     the table, the 0x55 ratio, and the
//         [--only TEXT]... [--pages]                     worst group and page; --only
//                                                        keeps the groups whose names hold
//                                                        TEXT ("0x55" for that stream),
//                                                        --pages adds a line a page
//   bench_g3 [--seconds S] [--work DIR] [--sample FILE]  the Group 3 table
//            [--only TEXT]... [--pages]
//   bench --once GROUP morvane|libtiff [...]             one page, for callgrind
//   bench --corpus-only [...]                            the pages, WORK/manifest.txt of
//                                                        "GROUP WIDTH HEIGHT FILE" for
//                                                        time_calls and dll_bench, and
//                                                        WORK/groups.txt of "GROUP NAME"
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "libtiff_g4.h"
#include "morvane.h"
#include "whole_job.h"
#if defined(MORVANE_BENCH_G3)
#include "g3_record.h"
#endif

namespace {

using namespace whole_job;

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

// A photograph's darkness (0 white to 1 black) at (x, y) in inches on a
// page of w x h inches: a diagonal gradient, shaded disks and rings, a pale
// sky at the top, grain in every pixel, and a white margin round the print.
double photo_tone(double x, double y, double w, double h, double grain) {
    const double margin = 0.4;
    if (x < margin || y < margin || x > w - margin || y > h - margin) return 0;
    double t = 0.1 + 0.75 * (0.55 * x / w + 0.45 * y / h);
    if (y < h / 5) t = 0.03 + 0.12 * y / (h / 5);  // sky: light, slowly darker
    struct disk { double cx, cy, r; };
    static const disk disks[] = {{0.25, 0.35, 0.12}, {0.7, 0.3, 0.18}, {0.45, 0.62, 0.2},
                                 {0.8, 0.75, 0.1},   {0.2, 0.8, 0.14}};
    for (const disk &d : disks) {
        const double dx = x - d.cx * w, dy = y - d.cy * h, r = d.r * w;
        const double dist = std::sqrt(dx * dx + dy * dy);
        if (dist < r) t = 0.95 - 0.85 * dist / r;                                  // a lit sphere
        else if (dist < 1.4 * r) t = 0.5 + 0.4 * std::sin(dist * 2 * M_PI / 0.25);  // rings round it
    }
    return std::min(1.0, std::max(0.0, t + grain));
}

// Grain of -0.08 to 0.08, from a xorshift: millions of pixels a page.
struct grain_source {
    uint32_t x;
    double operator()() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return (double(x) / 4294967296.0 - 0.5) * 0.16;
    }
};

// The photograph at `dpi`, made bilevel by Floyd-Steinberg error diffusion:
// runs of a few pixels in every grey, lone dots in the light ones.
bitmap photo_diffused(int width, int height, int dpi, uint32_t seed) {
    bitmap page = blank(width, height);
    grain_source grain{seed};
    const double w = double(width) / dpi, h = double(height) / dpi;
    std::vector<double> err(size_t(width) + 2, 0), next(size_t(width) + 2, 0);
    for (int y = 0; y < height; ++y) {
        std::fill(next.begin(), next.end(), 0.0);
        for (int x = 0; x < width; ++x) {
            const double v = photo_tone((x + 0.5) / dpi, (y + 0.5) / dpi, w, h, grain()) + err[size_t(x) + 1];
            const double out = v > 0.5 ? 1.0 : 0.0;
            if (out > 0) page.set(x, y);
            const double e = v - out;
            err[size_t(x) + 2] += e * 7 / 16;
            next[size_t(x)] += e * 3 / 16;
            next[size_t(x) + 1] += e * 5 / 16;
            next[size_t(x) + 2] += e * 1 / 16;
        }
        std::swap(err, next);
    }
    return page;
}

// The photograph through a clustered-dot screen of 85 lines an inch at 45
// degrees: round dots that grow with the grey and join in the dark.
bitmap photo_screened(int width, int height, int dpi, uint32_t seed) {
    bitmap page = blank(width, height);
    grain_source grain{seed};
    const double w = double(width) / dpi, h = double(height) / dpi;
    const double period = dpi / 85.0 * std::sqrt(2.0);  // pixels along each screen axis
    // The spot function cos(2 pi u) + cos(2 pi v), u and v the diagonals
    // x + y and x - y over the period: one table of cosines for both.
    std::vector<double> wave(size_t(width) + 2 * size_t(height));  // -height to width + height
    for (size_t i = 0; i < wave.size(); ++i) wave[i] = std::cos(2 * M_PI * (double(i) - height) / period);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double spot = 0.5 + (wave[size_t(x + y + height)] + wave[size_t(x - y + height)]) / 4;
            if (1 - spot < photo_tone((x + 0.5) / dpi, (y + 0.5) / dpi, w, h, grain())) page.set(x, y);
        }
    return page;
}

// A thick line from (x0, y0) to (x1, y1).
void stroke(bitmap &page, int x0, int y0, int x1, int y1, int thickness) {
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= steps; ++i) {
        const int x = x0 + (x1 - x0) * i / std::max(steps, 1), y = y0 + (y1 - y0) * i / std::max(steps, 1);
        page.box(x, y, x + thickness, y + thickness);
    }
}

// A few marks on a large white page: short strokes, a tick, a page number.
bitmap sparse(int width, int height, uint32_t seed) {
    bitmap page = blank(width, height);
    std::mt19937 rng(seed);
    for (int i = 0; i < 10; ++i) {
        const int x = 100 + int(rng() % unsigned(width - 400)), y = 100 + int(rng() % unsigned(height - 400));
        const int dx = int(rng() % 160) - 80, dy = int(rng() % 120) - 60;
        stroke(page, x, y, x + dx, y + dy, 3 + int(rng() % 3));
    }
    stroke(page, width / 2 - 20, height - 150, width / 2 - 20, height - 110, 4);
    stroke(page, width / 2 + 4, height - 150, width / 2 + 24, height - 110, 4);
    return page;
}

// Long runs across a wide page: bands, large blocks, big disks and a broad
// diagonal, so that most rows hold a few changes hundreds of pixels apart.
bitmap long_runs(int width, int height) {
    bitmap page = blank(width, height);
    for (int y = 0; y < height; y += 400) page.box(0, y, width, y + 40);
    page.box(width / 10, height / 8, width / 2, height / 3);
    page.box(width * 6 / 10, height / 2, width * 9 / 10, height * 7 / 8);
    const int cx[] = {width / 4, width * 3 / 4, width / 2}, cy[] = {height * 2 / 3, height / 4, height / 2};
    const int r[] = {height / 6, height / 7, height / 10};
    for (int i = 0; i < 3; ++i)
        for (int y = cy[i] - r[i]; y <= cy[i] + r[i]; ++y) {
            const int half = int(std::sqrt(double(r[i]) * r[i] - double(y - cy[i]) * (y - cy[i])));
            page.box(cx[i] - half, y, cx[i] + half, y + 1);
        }
    for (int y = 0; y < height; ++y) page.box(y * width / height, y, y * width / height + 300, y + 1);
    return page;
}

// Lone dots of one or two pixels strewn over a wide page, about one in 150
// pixels of a row: nearly every code is a horizontal mode with long runs.
bitmap isolated_dots(int width, int height, uint32_t seed) {
    bitmap page = blank(width, height);
    std::mt19937 rng(seed);
    const size_t dots = size_t(width) * height / 150;
    for (size_t i = 0; i < dots; ++i) {
        const int x = int(rng() % unsigned(width)), y = int(rng() % unsigned(height));
        const int size = 1 + int(rng() % 4 == 0);
        page.box(x, y, x + size, y + size);
    }
    return page;
}

// Squares of `size` pixels, black and white in turn: a change every `size`
// pixels of every row, and every `size` rows the row above inverted (at 1
// pixel each code is a vertical mode one off).
bitmap checkerboard(int width, int height, int size) {
    bitmap page = blank(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((x / size + y / size) % 2) page.set(x, y);
    return page;
}

// ============================================================================
//  libtiff's Group 4 and Group 3 codecs
// ============================================================================

bytes g4_encode(const bitmap &page, const std::string &scratch) {
    bytes stream;
    if (!libtiff_g4_encode(page.width, page.height, page.data, scratch.c_str(), &stream)) {
        fprintf(stderr, "bench: libtiff's Group 4 encoder failed\n");
        exit(1);
    }
    return stream;
}

#if defined(MORVANE_BENCH_G3)
// libtiff's Group 3 coding of the page with `t4_options` (T4Options), one
// strip, read back bare.
bytes g3_encode(const bitmap &page, int t4_options, const std::string &scratch) {
    bytes stream;
    if (!libtiff_ccitt_encode(page.width, page.height, page.data, COMPRESSION_CCITTFAX3, uint32_t(t4_options),
                              scratch.c_str(), &stream) ||
        stream.empty()) {
        fprintf(stderr, "bench: libtiff's Group 3 encoder failed\n");
        exit(1);
    }
    return stream;
}

// The whole job of a Group 3 page with the page layer's codec: read the
// file, decode every row into the page, write the page with one call, as
// libtiff's job does.
int decode_g3_with_morvane(const page_file &p, const std::string &out) {
    static pages::g3_record record;  // one for the run, grown for the widest page
    static bytes rows;
    const bytes stream = read_whole(p.path);
    t4_decoder &decoder = *pages::g3_fit(record, p.width, stream.size());
    t4_params params;
    params.columns = p.width;
    params.rows = p.height;
    params.k = p.t4_options & GROUP3OPT_2DENCODING ? 1 : 0;
    t4_begin(&decoder, params, stream.data(), stream.size());
    const size_t stride = size_t(p.width + 7) / 8;
    rows.assign(stride * size_t(p.height), 0);
    int n = 0;
    for (; n < p.height; ++n) {
        const t4_status s = t4_next_row(&decoder, rows.data() + stride * size_t(n));
        if (s != t4_status::row && s != t4_status::damaged_row) break;
    }
    FILE *f = fopen(out.c_str(), "wb");
    if (!f) return -1;
    fwrite(rows.data(), 1, stride * size_t(n), f);
    return fclose(f) == 0 ? n : -1;
}
#endif

void write_stream(const std::string &path, const bytes &stream) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(stream.data(), 1, stream.size(), f) != stream.size() || fclose(f) != 0) {
        fprintf(stderr, "bench: cannot write %s\n", path.c_str());
        exit(1);
    }
}

// ============================================================================
//  Corpus and timing
// ============================================================================

struct group {
    std::string name;
    std::vector<page_file> pages;
};

bool wanted_by(const std::string &name, const std::vector<std::string> &only) {
    if (only.empty()) return true;
    for (const std::string &o : only)
        if (name.find(o) != std::string::npos) return true;
    return false;
}

// The groups in a fixed order: their numbers are the manifest's and
// --once's.
const char *const group_names[] = {"fax 1728 x 2287, 204 x 196 dpi",
                                   "scan 2480 x 3508, 300 dpi",
                                   "dense text and dither",
                                   "random noise",
                                   "tiny 64 x 32",
                                   "photo, error diffusion, 300 dpi",
                                   "photo, clustered dot, 300 dpi",
                                   "photo, error diffusion, 600 dpi",
                                   "photo, clustered dot, 600 dpi",
                                   "sparse 2480 x 3508",
                                   "wide 5000, long runs",
                                   "wide 5000, isolated dots",
                                   "wide 5000, text",
                                   "checkerboard 1 px, 1728 x 2287",
                                   "checkerboard 1 px, 5000 x 3500",
                                   "checkerboard 2 px, 1728 x 2287",
                                   "checkerboard 2 px, 5000 x 3500"};
const int group_count = int(sizeof group_names / sizeof group_names[0]);

// The corpus; a group left out by --only keeps its place with no pages.
std::vector<group> make_corpus(const std::string &work, const std::string &sample,
                               const std::vector<std::string> &only) {
    std::vector<group> groups;
    for (const char *name : group_names) groups.push_back({name, {}});
    const auto wanted = [&](size_t g) { return wanted_by(groups[g].name, only); };
    const auto add = [&](size_t g, const auto &draw, const std::string &name) {
        if (!wanted(g)) return;
        const bitmap page = draw();
        const std::string path = work + "/" + name + ".t6";
        const bytes stream = g4_encode(page, work + "/scratch.tif");
        write_stream(path, stream);
        groups[g].pages.push_back({path, page.width, page.height, stream.size()});
    };
    const bytes sample_stream = read_whole(sample);
    if (!sample_stream.empty() && wanted(0))
        groups[0].pages.push_back({sample, 1728, 2287, sample_stream.size()});
    add(0, [] { return letter(1728, 2287, 3, 13, 1); }, "fax_letter_1");
    add(0, [] { return letter(1728, 2287, 3, 11, 2); }, "fax_letter_2");
    add(1, [] { return letter(2480, 3508, 4, 12, 3); }, "scan_1");
    add(1, [] { return letter(2480, 3508, 5, 12, 4); }, "scan_2");
    add(2, [] { return dense(1728, 2287, 5); }, "dense");
    add(3, [] { return noise(1728, 2287, 6); }, "noise");
    add(4, [] { return letter(64, 32, 1, 9, 7); }, "tiny");
    // A4 and US letter at 300 dpi; A4 alone at 600 dpi, since letter is
    // 5100 pixels wide there, above the widest row.
    add(5, [] { return photo_diffused(2480, 3508, 300, 8); }, "photo_diffused_300_a4");
    add(5, [] { return photo_diffused(2550, 3300, 300, 9); }, "photo_diffused_300_letter");
    add(6, [] { return photo_screened(2480, 3508, 300, 10); }, "photo_screened_300_a4");
    add(6, [] { return photo_screened(2550, 3300, 300, 11); }, "photo_screened_300_letter");
    add(7, [] { return photo_diffused(4960, 7016, 600, 12); }, "photo_diffused_600_a4");
    add(8, [] { return photo_screened(4960, 7016, 600, 13); }, "photo_screened_600_a4");
    add(9, [] { return sparse(2480, 3508, 14); }, "sparse");
    add(10, [] { return long_runs(5000, 3500); }, "wide_long_runs");
    add(11, [] { return isolated_dots(5000, 3500, 15); }, "wide_dots");
    add(12, [] { return letter(5000, 3500, 3, 12, 16); }, "wide_text");
    add(13, [] { return checkerboard(1728, 2287, 1); }, "checker_1px_1728");
    add(14, [] { return checkerboard(5000, 3500, 1); }, "checker_1px_5000");
    add(15, [] { return checkerboard(1728, 2287, 2); }, "checker_2px_1728");
    add(16, [] { return checkerboard(5000, 3500, 2); }, "checker_2px_5000");
    return groups;
}

#if defined(MORVANE_BENCH_G3)
// The Group 3 groups: each kind of page in each coding, a group apiece.
std::vector<group> make_g3_corpus(const std::string &work, const std::string &sample,
                                  const std::vector<std::string> &only) {
    const char *const kinds[] = {"fax 1728 x 2287", "scan 2480 x 3508", "photo, 300 dpi", "photo, 600 dpi"};
    struct coding {
        const char *name, *suffix;
        int options;
    };
    const coding codings[] = {{"1D", "1d", 0},
                              {"2D", "2d", GROUP3OPT_2DENCODING},
                              {"2D fill", "2df", GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS}};
    std::vector<group> groups;
    for (const char *k : kinds)
        for (const coding &c : codings) groups.push_back({std::string(k) + ", " + c.name, {}});
    const auto add_page = [&](size_t kind, const bitmap &page, const std::string &name) {
        for (size_t c = 0; c < 3; ++c) {
            group &g = groups[kind * 3 + c];
            if (!wanted_by(g.name, only)) continue;
            const std::string path = work + "/" + name + "." + codings[c].suffix;
            const bytes stream = g3_encode(page, codings[c].options, work + "/scratch.tif");
            write_stream(path, stream);
            g.pages.push_back({path, page.width, page.height, stream.size(), codings[c].options});
        }
    };
    const auto add = [&](size_t kind, const auto &draw, const std::string &name) {
        if (wanted_by(groups[kind * 3].name, only) || wanted_by(groups[kind * 3 + 1].name, only) ||
            wanted_by(groups[kind * 3 + 2].name, only))
            add_page(kind, draw(), name);
    };
    // The bundled sample, its rows by libtiff's Group 4 decoder.
    add(0, [&] {
        bitmap page = blank(1728, 2287);
        if (!libtiff_g4_decode(read_whole(sample), 1728, 2287, (work + "/scratch.tif").c_str(), &page.data)) {
            fprintf(stderr, "bench: libtiff cannot decode %s\n", sample.c_str());
            exit(1);
        }
        return page;
    }, "sample");
    add(0, [] { return letter(1728, 2287, 3, 13, 1); }, "fax_letter_1");
    add(0, [] { return letter(1728, 2287, 3, 11, 2); }, "fax_letter_2");
    add(1, [] { return letter(2480, 3508, 4, 12, 3); }, "scan_1");
    add(1, [] { return letter(2480, 3508, 5, 12, 4); }, "scan_2");
    add(2, [] { return photo_diffused(2480, 3508, 300, 8); }, "photo_diffused_300_a4");
    add(2, [] { return photo_diffused(2550, 3300, 300, 9); }, "photo_diffused_300_letter");
    add(2, [] { return photo_screened(2480, 3508, 300, 10); }, "photo_screened_300_a4");
    add(2, [] { return photo_screened(2550, 3300, 300, 11); }, "photo_screened_300_letter");
    add(3, [] { return photo_diffused(4960, 7016, 600, 12); }, "photo_diffused_600_a4");
    add(3, [] { return photo_screened(4960, 7016, 600, 13); }, "photo_screened_600_a4");
    return groups;
}
#endif

}  // namespace

int main(int argc, char **argv) {
    double budget = 1.0;  // seconds per decoder and group
    std::string work = "/tmp/morvane-bench", sample = "examples/sample.t6";
    const char *once_group = nullptr, *once_decoder = nullptr;
    std::vector<std::string> only;
    bool corpus_only = false, per_page = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) budget = atof(argv[++i]);
        else if (a == "--work" && i + 1 < argc) work = argv[++i];
        else if (a == "--sample" && i + 1 < argc) sample = argv[++i];
        else if (a == "--only" && i + 1 < argc) only.push_back(argv[++i]);
        else if (a == "--pages") per_page = true;
        else if (a == "--corpus-only") corpus_only = true;
        else if (a == "--once" && i + 2 < argc) {
            once_group = argv[++i];
            once_decoder = argv[++i];
        } else {
            fprintf(stderr, "usage: bench [--seconds S] [--work DIR] [--sample FILE] [--only TEXT]... [--pages]\n"
                            "             [--once GROUP DECODER] [--corpus-only]\n");
            return 2;
        }
    }
    TIFFSetWarningHandler(nullptr);
    std::string mk = "mkdir -p '" + work + "'";
    if (system(mk.c_str()) != 0) return 1;
    const std::string out = work + "/out.raw";

#if defined(MORVANE_BENCH_G3)
    {  // bench_g3: the Group 3 table alone
        const std::vector<group> groups = make_g3_corpus(work, sample, only);
        table t;
        t.per_page = per_page;
        t.head();
        for (const group &g : groups) t.group(g.name.c_str(), g.pages, budget, work, decode_g3_with_morvane);
        t.legend();
        t.worst();
        return t.agree ? 0 : 1;
    }
#endif

    if (once_group) {
        // One page of the group, once: the callgrind run counts this alone.
        const int index = atoi(once_group);
        if (index < 0 || index >= group_count) return 2;
        const std::vector<group> groups = make_corpus(work, sample, {group_names[index]});
        const page_file &p = groups[size_t(index)].pages.back();
        const decoder d = strcmp(once_decoder, "libtiff") == 0 ? decode_with_libtiff : decode_with_morvane;
        return d(p, out) == p.height ? 0 : 1;
    }


    const std::vector<group> groups = make_corpus(work, sample, only);
    if (corpus_only) {
        // manifest.txt: "GROUP WIDTH HEIGHT FILE" a page; groups.txt:
        // "GROUP NAME".
        FILE *manifest = fopen((work + "/manifest.txt").c_str(), "w");
        FILE *names = fopen((work + "/groups.txt").c_str(), "w");
        if (!manifest || !names) return 1;
        for (size_t g = 0; g < groups.size(); ++g) {
            fprintf(names, "%zu %s\n", g, groups[g].name.c_str());
            for (const page_file &p : groups[g].pages) fprintf(manifest, "%zu %d %d %s\n", g, p.width, p.height, p.path.c_str());
        }
        return (fclose(manifest) == 0) & (fclose(names) == 0) ? 0 : 1;
    }

    table t;
    t.per_page = per_page;
    t.head();
    for (const group &g : groups) t.group(g.name.c_str(), g.pages, budget, work);
    t.legend();
    t.floors();

    bool wanted_0x55 = only.empty();
    for (const std::string &o : only) wanted_0x55 |= strstr("0x55 stream", o.c_str()) != nullptr;
    if (wanted_0x55) {
        if (!the_0x55_line(work, budget)) return 1;
    }
    t.worst();
    return t.agree ? 0 : 1;
}
