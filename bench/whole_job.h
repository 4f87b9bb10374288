// The whole job of one page for morvane and for libtiff, its timing and the
// table of the two, shared by the Linux benchmark and the Windows one (the
// DLL against libtiff's DLL).  For each page both decoders do the same
// work: read the file holding the bare stream, decode every row and write
// the raw rows to a file.  libtiff gets the stream wrapped as a one-strip
// TIFF in memory and TIFFReadEncodedStrip.  For the pages whose time is the
// file work (sparse, 5000 wide) the table also times the write floor: the
// same opens, reads, writes and closes as morvane's, with no decoding.
#ifndef MORVANE_BENCH_WHOLE_JOB_H
#define MORVANE_BENCH_WHOLE_JOB_H

#include <fcntl.h>
#include <tiffio.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "morvane.h"

namespace whole_job {

using bytes = std::vector<uint8_t>;

// A little-endian TIFF in memory around a bare stream: header, the stream,
// and one IFD of eight entries, nine for Group 3 (t4_options >= 0: the
// stream is T.4 with those T4Options).
inline bytes wrap_as_tiff(const bytes &stream, int width, int height, int t4_options = -1) {
    bytes t(8);
    const auto put16 = [&](size_t at, uint32_t v) { t[at] = uint8_t(v); t[at + 1] = uint8_t(v >> 8); };
    const auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF); put16(at + 2, v >> 16); };
    t[0] = 'I';
    t[1] = 'I';
    put16(2, 42);
    const size_t ifd = 8 + (stream.size() + 1) / 2 * 2;  // word-aligned after the stream
    const size_t count = t4_options >= 0 ? 9 : 8;
    t.resize(ifd + 2 + 12 * count + 4, 0);
    if (!stream.empty()) memcpy(t.data() + 8, stream.data(), stream.size());
    put32(4, uint32_t(ifd));
    const uint32_t entries[][3] = {
        {256, 4, uint32_t(width)},  {257, 4, uint32_t(height)},   {258, 3, 1},
        {259, 3, t4_options >= 0 ? 3u : 4u}, {262, 3, 0},         {273, 4, 8},
        {278, 4, uint32_t(height)}, {279, 4, uint32_t(stream.size())}, {292, 4, uint32_t(t4_options)},
    };
    put16(ifd, uint32_t(count));
    for (size_t i = 0; i < count; ++i) {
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
inline tsize_t mem_read(thandle_t h, tdata_t buf, tsize_t n) {
    auto *m = static_cast<memory_file *>(h);
    const toff_t left = m->data->size() - std::min<toff_t>(m->at, m->data->size());
    const tsize_t k = tsize_t(std::min<toff_t>(left, toff_t(n)));
    memcpy(buf, m->data->data() + m->at, size_t(k));
    m->at += toff_t(k);
    return k;
}
inline tsize_t mem_write(thandle_t, tdata_t, tsize_t) { return -1; }
inline toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto *m = static_cast<memory_file *>(h);
    m->at = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->at + off : m->data->size() + off;
    return m->at;
}
inline int mem_close(thandle_t) { return 0; }
inline toff_t mem_size(thandle_t h) { return static_cast<memory_file *>(h)->data->size(); }
inline int mem_map(thandle_t h, tdata_t *base, toff_t *size) {
    auto *m = static_cast<memory_file *>(h);
    *base = const_cast<uint8_t *>(m->data->data());
    *size = m->data->size();
    return 1;
}
inline void mem_unmap(thandle_t, tdata_t, toff_t) {}

inline bytes read_whole(const std::string &path) {
    bytes data;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return data;
    uint8_t buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) data.insert(data.end(), buffer, buffer + n);
    fclose(f);
    return data;
}

struct page_file {
    std::string path;
    int width, height;
    size_t stream_size;
    int t4_options = -1;  // Group 3: its T4Options; -1: Group 4
};

// The work of one page with libtiff: read, wrap, decode, write.
inline int decode_with_libtiff(const page_file &p, const std::string &out) {
    const int height = p.height;
    const bytes tiff = wrap_as_tiff(read_whole(p.path), p.width, height, p.t4_options);
    memory_file m{&tiff, 0};
    TIFF *tif = TIFFClientOpen("memory", "rm", &m, mem_read, mem_write, mem_seek, mem_close, mem_size,
                               mem_map, mem_unmap);
    if (!tif) return -1;
    // Cleared first: libtiff's decoder leaves the pad bits of a row's last
    // byte as it found them (rows of 2550 pixels have two).
    static bytes rows;
    rows.assign(size_t(TIFFStripSize(tif)), 0);
    const tmsize_t got = TIFFReadEncodedStrip(tif, 0, rows.data(), tmsize_t(rows.size()));
    TIFFClose(tif);
    FILE *f = fopen(out.c_str(), "wb");
    if (!f) return -1;
    fwrite(rows.data(), 1, size_t(std::max<tmsize_t>(got, 0)), f);
    fclose(f);
    return got < 0 ? -1 : height;
}

// The work of one page with morvane: the library reads, decodes and writes.
inline int decode_with_morvane(const page_file &p, const std::string &out) {
    return morvane(p.path.c_str(), out.c_str(), p.width, 8000);
}

// The write floor of morvane's whole job: the files opened as morvane opens
// them, with buffers of its size, the stream read through and `rows` (what
// morvane wrote) written in buffer-sized pieces, then both closed.
inline int write_floor(const page_file &p, const std::string &out, const bytes &rows) {
    enum { buffer_bytes = 64 * 1024 };  // the decoder's stream buffers
    static char input_buffer[buffer_bytes], output_buffer[buffer_bytes], chunk[buffer_bytes];
    FILE *in = fopen(p.path.c_str(), "rb");
    if (!in) return -1;
    FILE *o = fopen(out.c_str(), "wb");
    if (!o) {
        fclose(in);
        return -1;
    }
    setvbuf(in, input_buffer, _IOFBF, sizeof input_buffer);
    setvbuf(o, output_buffer, _IOFBF, sizeof output_buffer);
    while (fread(chunk, 1, sizeof chunk, in) == sizeof chunk) {
    }
    for (size_t at = 0; at < rows.size(); at += buffer_bytes)
        fwrite(rows.data() + at, 1, std::min<size_t>(buffer_bytes, rows.size() - at), o);
    const bool closed = fclose(o) == 0;
    fclose(in);
    return closed ? p.height : -1;
}

// The groups whose time is the file work rather than the decoding.
inline bool write_bound(const std::string &group_name) {
    return group_name.rfind("sparse", 0) == 0 || group_name.rfind("wide 5000", 0) == 0;
}

// ============================================================================
//  Timing and the table
// ============================================================================

using decoder = int (*)(const page_file &, const std::string &);

template <class Job>
double seconds_for(Job job, int reps) {
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r) job();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
inline double seconds_for(decoder d, const page_file &p, const std::string &out, int reps) {
    return seconds_for([&] { d(p, out); }, reps);
}

// The rows of a page agree: morvane's first N rows are libtiff's N rows.
inline bool outputs_agree(const page_file &p, const std::string &work, decoder our_job, decoder their_job) {
    const std::string a = work + "/check_morvane.raw", b = work + "/check_libtiff.raw";
    if (our_job(p, a) != p.height) return false;
    if (their_job(p, b) != p.height) return false;
    const bytes ours = read_whole(a), theirs = read_whole(b);
    return ours.size() >= theirs.size() && theirs.size() == size_t(p.height) * size_t((p.width + 7) / 8) &&
           std::equal(theirs.begin(), theirs.end(), ours.begin());
}

// The table: a line a group (and with `per_page` a line a page) of pages
// per second for each decoder and the ratio of their times; last, the
// worst group and the worst page.
struct table {
    bool per_page = false;
    double worst_group = 0, worst_page = 0;
    std::string worst_group_name, worst_page_name;
    bool agree = true;
    std::vector<std::string> floor_lines;  // a line a write-bound page

    void head() const {
        printf("%-32s %6s %10s %9s %12s %12s %8s\n", "group", "pages", "stream KB", "rows MB", "morvane p/s",
               "libtiff p/s", "ratio");
    }

    // Checks every page of the group against libtiff, then times them: per
    // page, the repetitions calibrated on libtiff, then the two decoders
    // alternated in short rounds so that noise hits both alike, and the
    // write floor with them for a write-bound group.  The group's time is
    // one decoding of each of its pages.
    void group(const char *name, const std::vector<page_file> &pages, double budget, const std::string &work,
               decoder our_job = decode_with_morvane, decoder their_job = decode_with_libtiff) {
        if (pages.empty()) return;
        const std::string out = work + "/out.raw";
        const bool floored = write_bound(name);
        size_t stream = 0;
        double rows = 0;  // the MB that libtiff writes; morvane writes one row more
        std::vector<bytes> written(pages.size());  // morvane's file, for the floor
        for (size_t i = 0; i < pages.size(); ++i) {
            const page_file &p = pages[i];
            stream += p.stream_size;
            rows += double(p.height) * ((p.width + 7) / 8) / 1e6;
            if (!outputs_agree(p, work, our_job, their_job)) {
                fprintf(stderr, "bench: the decoders disagree on %s\n", p.path.c_str());
                agree = false;
            }
            if (floored) written[i] = read_whole(work + "/check_morvane.raw");
        }
        const double slice = budget / 20 / double(pages.size());
        std::vector<double> ours(pages.size(), 0), theirs(pages.size(), 0), floor(pages.size(), 0);
        std::vector<int> reps(pages.size(), 1);
        for (size_t i = 0; i < pages.size(); ++i)
            while (seconds_for(their_job, pages[i], out, reps[i]) < slice && reps[i] < (1 << 20)) reps[i] *= 2;
        for (int round = 0; round < 10; ++round)
            for (size_t i = 0; i < pages.size(); ++i) {
                ours[i] += seconds_for(our_job, pages[i], out, reps[i]) / (10.0 * reps[i]);
                theirs[i] += seconds_for(their_job, pages[i], out, reps[i]) / (10.0 * reps[i]);
                if (floored)
                    floor[i] += seconds_for([&] { write_floor(pages[i], out, written[i]); }, reps[i]) / (10.0 * reps[i]);
            }
        double group_ours = 0, group_theirs = 0;
        for (size_t i = 0; i < pages.size(); ++i) {
            group_ours += ours[i];
            group_theirs += theirs[i];
            const std::string file = pages[i].path.substr(pages[i].path.find_last_of("/\\") + 1);
            if (ours[i] / theirs[i] > worst_page) {
                worst_page = ours[i] / theirs[i];
                worst_page_name = file;
            }
            if (per_page)
                printf("  %-30s %6s %10.1f %9.2f %12.1f %12.1f %8.2f\n", file.c_str(), "", pages[i].stream_size / 1024.0,
                       double(pages[i].height) * ((pages[i].width + 7) / 8) / 1e6, 1 / ours[i], 1 / theirs[i],
                       ours[i] / theirs[i]);
            if (floored) {
                char line[256];
                snprintf(line, sizeof line, "  %-30s %12.1f %12.1f %12.1f %8.2f %9.2f %9.2f", file.c_str(), 1 / ours[i],
                         1 / theirs[i], 1 / floor[i], ours[i] / theirs[i], ours[i] / floor[i], theirs[i] / floor[i]);
                floor_lines.push_back(line);
            }
        }
        const double n = double(pages.size());
        printf("%-32s %6zu %10.1f %9.2f %12.1f %12.1f %8.2f\n", name, pages.size(), stream / 1024.0, rows,
               n / group_ours, n / group_theirs, group_ours / group_theirs);
        fflush(stdout);
        if (group_ours / group_theirs > worst_group) {
            worst_group = group_ours / group_theirs;
            worst_group_name = name;
        }
    }

    void legend() const { printf("ratio: morvane's time over libtiff's; below 1.00 morvane is faster\n"); }

    // The write-bound pages against their floor, one line each, indented
    // (bench/wine_extra.awk reads the table above and skips them).
    void floors() const {
        if (floor_lines.empty()) return;
        printf("  %-30s %12s %12s %12s %8s %9s %9s\n", "write floor, page", "morvane p/s", "libtiff p/s", "floor p/s",
               "ratio", "m / floor", "l / floor");
        for (const std::string &l : floor_lines) printf("%s\n", l.c_str());
        printf("  floor: morvane's opens, reads, writes and closes of the page, no decoding; "
               "m / floor, l / floor: morvane's, libtiff's time over it (goal for morvane: 1.10 at most)\n");
    }

    void worst() const {
        if (!worst_group_name.empty())
            printf("worst group: %s %.2f; worst page: %s %.2f\n", worst_group_name.c_str(), worst_group,
                   worst_page_name.c_str(), worst_page);
    }
};

// ============================================================================
//  The 0x55 stream
// ============================================================================

// 2 MB of the byte 0x55, decoded by morvane alone at `width`: millions of
// rows of a few codes each, of which only those below the write limit reach
// the file, so that the time must not grow with the width.  Seconds a call,
// and the call's result into *lines.
inline double seconds_for_0x55(const std::string &path, const std::string &out, int width, double budget,
                               int *lines) {
    int reps = 0;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    do {
        *lines = morvane(path.c_str(), out.c_str(), width, 8000);
        ++reps;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < budget || (reps < 3 && elapsed < 1));
    return elapsed / reps;
}

// The line of the 0x55 stream: its time at width 5000 over its time at
// width 64.  The stream ends without EOFB, and each call says so on
// standard error and output: those go to the null device meanwhile.
inline bool the_0x55_line(const std::string &work, double budget) {
    const std::string path = work + "/0x55.bin", out = work + "/out.raw";
    FILE *f = fopen(path.c_str(), "wb");
    const bytes stream(2 << 20, 0x55);
    if (!f || fwrite(stream.data(), 1, stream.size(), f) != stream.size() || fclose(f) != 0) return false;
#if defined(_WIN32)
    const int null = _open("NUL", _O_WRONLY);
#define dup _dup
#define dup2 _dup2
#define close _close
#else
    const int null = open("/dev/null", O_WRONLY);
#endif
    fflush(stdout);
    fflush(stderr);
    const int saved_out = dup(1), saved_err = dup(2);
    dup2(null, 1);
    dup2(null, 2);
    int narrow_lines = 0, wide_lines = 0;
    const double narrow = seconds_for_0x55(path, out, 64, budget / 2, &narrow_lines);
    const double wide = seconds_for_0x55(path, out, 5000, budget / 2, &wide_lines);
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(null);
    close(saved_out);
    close(saved_err);
#if defined(_WIN32)
#undef dup
#undef dup2
#undef close
#endif
    printf("0x55 stream, 2 MB, morvane alone: width 64 %.3f s (result %d), width 5000 %.3f s (result %d), "
           "ratio %.2f\n", narrow, narrow_lines, wide, wide_lines, wide / narrow);
    return true;
}

}  // namespace whole_job

#endif
