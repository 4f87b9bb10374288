// The Group 3 codec of the page layer against libtiff's Group 3 decoder,
// on the same pages in one run: fax, scan and photo pages (tiff_pages.h)
// coded by libtiff as 1D, 2D and 2D with fill bits, one strip a page.
// Each side decodes the page's strip from memory into rows: the codec from
// the raw strip, libtiff by TIFFReadEncodedStrip on the TIFF open in
// memory.  The figure is the best of the runs in `seconds` per side.
//
//   g3_bench [--seconds S] [--plain]     --plain: the codec's plain path
#include <tiffio.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "g3_record.h"
#include "tiff_pages.h"

namespace {

using bytes = std::vector<uint8_t>;
using clock_type = std::chrono::steady_clock;

// The handle that the callbacks below receive from libtiff. It borrows the bytes, so the vector
// and this struct must both outlive the open TIFF. A seek may leave `at` beyond the end.
struct memory_file {
    const bytes *data;
    toff_t at = 0;
};
// Copies what is left when asked for more: with 100 bytes and `at` at 90, a read of 20 gives 10
// and leaves `at` at 100.
tmsize_t mem_read(thandle_t h, void *to, tmsize_t n) {
    memory_file *m = static_cast<memory_file *>(h);
    // Compared before subtracting, since these are unsigned and a position past the end would wrap
    // to a huge count.
    const toff_t left = m->data->size() > m->at ? m->data->size() - m->at : 0;
    const tmsize_t take = tmsize_t(std::min<toff_t>(toff_t(n), left));
    memcpy(to, m->data->data() + m->at, size_t(take));
    m->at += toff_t(take);
    return take;
}
tmsize_t mem_write(thandle_t, void *, tmsize_t) { return -1; }
// Anything but SEEK_SET and SEEK_CUR counts from the end. The position isn't clamped here;
// mem_read copes with one too far.
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    memory_file *m = static_cast<memory_file *>(h);
    m->at = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : m->data->size()) + off;
    return m->at;
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<memory_file *>(h)->data->size(); }
// Returning 0 declines the mapping, so libtiff falls back to mem_read and mem_seek.
int mem_map(thandle_t, void **, toff_t *) { return 0; }
void mem_unmap(thandle_t, void *, toff_t) {}

// A file that can't be opened gives the same empty result as an empty one; main then stops when
// TIFFClientOpen refuses it.
bytes read_all(const std::string &path) {
    bytes v;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        // `c` is an int so that a byte of 0xFF stays distinct from EOF.
        for (int c; (c = getc(f)) != EOF;) v.push_back(uint8_t(c));
        fclose(f);
    }
    return v;
}

// Keeps the fastest run, as interruptions can only add time. The budget is checked between runs
// and three are made regardless: with 1.0 s, a body of 0.4 s runs 3 times, one of 2 s also 3
// times. `body` must be repeatable.
template <class F>
double best_seconds(double budget, F body) {
    double best = 1e9;
    const auto start = clock_type::now();
    int runs = 0;
    while (runs < 3 || std::chrono::duration<double>(clock_type::now() - start).count() < budget) {
        const auto t0 = clock_type::now();
        body();
        best = std::min(best, std::chrono::duration<double>(clock_type::now() - t0).count());
        ++runs;
    }
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    double budget = 1.0;
    bool plain = false;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--seconds") && i + 1 < argc) budget = atof(argv[++i]);
        else if (!strcmp(argv[i], "--plain")) plain = true;
        else {
            fprintf(stderr, "usage: g3_bench [--seconds S] [--plain]\n");
            return 2;
        }
    }
    TIFFSetWarningHandler(nullptr);
    struct page_kind {
        const char *name;
        sheet_kind kind;
        int width, height;
    };
    const page_kind kinds[] = {{"fax 1728 x 2200", sheet_kind::fax, 1728, 2200},
                               {"scan 2480 x 3500", sheet_kind::scan, 2480, 3500},
                               {"photo 2480 x 3500", sheet_kind::photo, 2480, 3500}};
    struct coding {
        const char *name;
        uint32_t options;
    };
    const coding codings[] = {{"1D", 0}, {"2D", GROUP3OPT_2DENCODING}, {"2D fill", GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS}};
    printf("%-20s %-8s %10s %12s %12s %7s\n", "page", "coding", "bytes", "morvane ms", "libtiff ms", "ratio");
    const std::string path = "/tmp/g3_bench.tif";
    for (const page_kind &k : kinds)
        for (const coding &c : codings) {
            const tiff_sheet sheet = draw_sheet(k.kind, k.width, k.height, 1);
            tiff_layout l;
            l.compression = COMPRESSION_CCITTFAX3;
            l.t4_options = c.options;
            if (!write_tiff(path, "w", {sheet}, {l})) return 1;
            const bytes file = read_all(path);
            memory_file m{&file};
            TIFF *tif = TIFFClientOpen("bench", "r", &m, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map,
                                       mem_unmap);
            if (!tif) return 1;
            // Sized and filled before the timers start, so fetching the coded strip isn't charged
            // to the codec.
            bytes raw(size_t(TIFFRawStripSize(tif, 0))), decoded(size_t(TIFFStripSize(tif)));
            TIFFReadRawStrip(tif, 0, raw.data(), tmsize_t(raw.size()));
            t4_params p;
            p.columns = k.width;
            p.rows = k.height;
            // Fill bits aren't passed on: "2D" and "2D fill" both give k = 1.
            p.k = (c.options & GROUP3OPT_2DENCODING) ? 1 : 0;
            auto record = std::make_unique<pages::g3_record>();
            t4_decoder *d = pages::g3_fit(*record, k.width, raw.size());
            bytes rows(decoded.size());
            // Rows are padded to whole bytes: 1728 pixels take 216.
            const size_t stride = size_t(k.width + 7) / 8;
            bool same = true;
            const double ours = best_seconds(budget, [&] {
                // Begun anew in every run, so that each decodes from the first byte of the strip.
                t4_begin(d, p, raw.data(), raw.size());
                uint8_t *at = rows.data();
                // Any status other than `row` ends the loop, a damaged row included, whereas
                // bench's Group 3 job carries on past one.
                while ((plain ? t4_next_row_plain(d, at) : t4_next_row(d, at)) ==
                       t4_status::row)
                    at += stride;
            });
            const double theirs = best_seconds(budget, [&] {
                TIFFReadEncodedStrip(tif, 0, decoded.data(), tmsize_t(decoded.size()));
            });
            // Compared outside both timers, on what the last runs left. A mismatch marks the table
            // line but doesn't change the exit status.
            same = rows == decoded;
            TIFFClose(tif);
            // Below 1 the codec is faster: 2 ms against 5 ms prints 0.40.
            printf("%-20s %-8s %10zu %12.3f %12.3f %7.2f%s\n", k.name, c.name, raw.size(), ours * 1e3, theirs * 1e3,
                   ours / theirs, same ? "" : "  ROWS DIFFER");
        }
    remove(path.c_str());
    return 0;
}
