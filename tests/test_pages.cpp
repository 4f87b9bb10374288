// The page layer on its own, without the command: documents from paths and
// from bytes, pages in order, decoded rows and check records; the decoder
// from memory against the exported morvane() on files; hostile TIFFs whose
// chain of directories or counts lie.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "cases.h"
#include "g4_stream.h"
#include "pages.h"
#include "support.h"

namespace {

// A striped Group 4 TIFF of `pages`, written by libtiff's encoder.
bytes libtiff_tiff(const std::vector<bitmap> &pages, uint32_t rows_per_strip) {
    const std::string path = temp_path("layer.tif");
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif) throw std::runtime_error("libtiff cannot write " + path);
    for (const bitmap &b : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(b.width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(b.height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
        for (int y = 0; y < b.height; ++y) {
            bytes row = b.row(y);
            if (TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) < 0) throw std::runtime_error("scanline");
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return read_file(path);
}

bitmap noisy(int width, int height, unsigned seed) {
    bitmap b = blank_page(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            if ((seed >> 16) % 5 == 0 || (x / 7 + y / 5) % 3 == 0) b.set(x, y);
        }
    return b;
}

int status_of(const pages::file_report &r) {
    if (r.file_unreadable || r.unreadable) return 2;
    return r.damaged || r.file_damaged ? 1 : 0;
}

}  // namespace

TEST(page_layer, documents_from_paths_and_bytes_give_the_same_pages) {
    const std::vector<bitmap> sheets = {noisy(1728, 90, 1), noisy(803, 41, 2), noisy(5000, 12, 3)};
    const bytes file = libtiff_tiff(sheets, 16);
    const std::string path = temp_path("pages.tif");
    write_file(path, file);
    std::string error;
    auto by_path = pages::document::open(path, {}, &error);
    ASSERT_TRUE(by_path) << error;
    auto by_bytes = pages::document::open_bytes(file, {}, &error, "pages.tif");
    ASSERT_TRUE(by_bytes) << error;
    for (auto *doc : {by_path.get(), by_bytes.get()}) {
        EXPECT_EQ(doc->kind(), pages::container::tiff);
        ASSERT_EQ(doc->page_count(), 3u);
        EXPECT_EQ(doc->walk_fault(), "");
        for (uint32_t p = 0; p < 3; ++p) {
            const pages::page_info info = doc->info(p);
            EXPECT_EQ(info.number, p + 1);
            EXPECT_EQ(info.width, uint32_t(sheets[p].width));
            EXPECT_EQ(info.length, sheets[p].height);
            EXPECT_EQ(info.blocks, uint32_t((sheets[p].height + 15) / 16));
            EXPECT_EQ(info.compression, 4);
            std::vector<unsigned char> rows;
            const pages::page_record r = doc->decode(p, &rows);
            EXPECT_EQ(r.verdict, pages::page_verdict::clean) << r.ending;
            EXPECT_EQ(r.decoder, "morvane");
            EXPECT_EQ(r.rows, sheets[p].height);
            EXPECT_EQ(bytes(rows.begin(), rows.end()), sheets[p].data) << "page " << p + 1;
            const pages::page_record c = doc->check(p);
            EXPECT_EQ(c.verdict, pages::page_verdict::clean);
            EXPECT_EQ(c.rows, r.rows);
        }
    }
    // Pages may be taken in any order: each is read by its own offset.
    std::vector<unsigned char> rows;
    by_bytes->decode(2, &rows);
    EXPECT_EQ(bytes(rows.begin(), rows.end()), sheets[2].data);
    by_bytes->decode(0, &rows);
    EXPECT_EQ(bytes(rows.begin(), rows.end()), sheets[0].data);

    pages::check_options options;
    options.json = true;
    const pages::file_report report = by_bytes->check_all(options);
    EXPECT_EQ(report.pages, 3u);
    EXPECT_EQ(report.clean, 3u);
    EXPECT_EQ(status_of(report), 0);
    EXPECT_NE(report.text.find("\"page\":3,\"width\":5000"), std::string::npos) << report.text;
}

TEST(page_layer, bare_streams_from_paths_and_bytes) {
    const bitmap page = noisy(1728, 33, 9);
    const bytes stream = g4_encode(page);
    const std::string path = temp_path("page.t6");
    write_file(path, stream);
    std::string error;
    pages::open_options o;
    o.width = 1728;
    auto from_path = pages::document::open(path, o, &error, true);
    auto from_bytes = pages::document::open_bytes(stream, o, &error, "page.t6", true);
    ASSERT_TRUE(from_path && from_bytes) << error;
    EXPECT_FALSE(pages::document::open_bytes(stream, o, &error, "page.t6", false)) << "a bare stream taken for a TIFF";
    for (auto *doc : {from_path.get(), from_bytes.get()}) {
        EXPECT_EQ(doc->kind(), pages::container::bare);
        EXPECT_EQ(doc->page_count(), 1u);
        std::vector<unsigned char> rows;
        const pages::page_record r = doc->decode(0, &rows);
        EXPECT_EQ(r.verdict, pages::page_verdict::clean) << r.ending;
        EXPECT_EQ(r.ending, "EOFB");
        EXPECT_EQ(bytes(rows.begin(), rows.end()), page.data);
    }
}

// The streams over memory against the exported function on files: the same
// result, rows and messages for every fault case, and for whole pages.
TEST(page_layer, streams_in_memory_give_what_the_files_give) {
    pages::stream_decoder decoder;
    pages::decoded_stream got;
    std::vector<std::pair<std::string, std::pair<bytes, int>>> inputs;
    for (const fault_case &c : fault_cases()) inputs.push_back({c.name, {bits(c.words), c.width}});
    for (const named_page &p : noise_pages()) inputs.push_back({p.name, {g4_encode(p.page), p.page.width}});
    inputs.push_back({"empty", {bytes(), 1728}});
    for (const auto &[name, input] : inputs) {
        const decoded want = decode(input.first, input.second);
        decoder.decode(input.first.data(), input.first.size(), input.second, &got);
        ASSERT_FALSE(got.failed) << name << ": " << got.failure;
        EXPECT_EQ(got.result, want.result) << name;
        EXPECT_EQ(bytes(got.rows.begin(), got.rows.end()), want.output) << name;
        EXPECT_EQ(got.messages, want.text.err) << name;
        // Counted, not written: the same result, count and messages.
        const long stride = (input.second + 7) / 8;
        decoder.decode(input.first.data(), input.first.size(), input.second, &got, false);
        EXPECT_EQ(got.result, want.result) << name;
        EXPECT_TRUE(got.rows.empty()) << name;
        if (stride) {
            EXPECT_EQ(got.rows_written, long(want.output.size()) / stride) << name;
        }
        EXPECT_EQ(got.messages, want.text.err) << name;
    }
}

// A strip's rows are known, so only they are packed: the first rows handed
// over must be the rows of a whole decode, and nothing else may differ
// (the result, the rows written, the messages, the rows judged).
TEST(page_layer, wanting_the_first_rows_packs_only_those) {
    pages::stream_decoder decoder;
    pages::decoded_stream all, first;
    std::vector<std::pair<std::string, std::pair<bytes, int>>> inputs;
    for (const fault_case &c : fault_cases()) inputs.push_back({c.name, {bits(c.words), c.width}});
    for (const named_page &p : noise_pages()) inputs.push_back({p.name, {g4_encode(p.page), p.page.width}});
    for (const auto &[name, input] : inputs) {
        decoder.decode(input.first.data(), input.first.size(), input.second, &all);
        const size_t stride = size_t(input.second + 7) / 8;
        for (const int32_t wanted : {1, 2, 3, int32_t(all.rows_written / 2), int32_t(all.rows_written)}) {
            if (wanted <= 0 || stride == 0) continue;
            const std::string what = name + ", " + std::to_string(wanted) + " rows wanted";
            decoder.decode(input.first.data(), input.first.size(), input.second, &first, true, 8000, false, wanted);
            const size_t kept = std::min(size_t(wanted), size_t(all.rows_written)) * stride;
            EXPECT_EQ(bytes(first.rows.begin(), first.rows.end()), bytes(all.rows.begin(), all.rows.begin() + long(kept)))
                << what;
            EXPECT_EQ(first.result, all.result) << what;
            EXPECT_EQ(first.rows_written, all.rows_written) << what;
            EXPECT_EQ(first.messages, all.messages) << what;
            EXPECT_EQ(first.rows_finished, all.rows_finished) << what;
            EXPECT_EQ(first.off_row, all.off_row) << what;
            EXPECT_EQ(first.off_byte, all.off_byte) << what;
            EXPECT_EQ(first.off_flags, all.off_flags) << what;
        }
    }
}

// A TIFF strip's input may end in the first EOL of its EOFB: that EOL
// finishes a row of its own, no row of the strip, and the strip is clean.
// The EOL at each of the 8 bit places and across two or three bytes, with
// fill after it, and an EOL that is the whole strip.
TEST(page_layer, a_strip_that_ends_in_the_first_eol_of_its_eofb_is_clean) {
    pages::block_decoder decoder;
    for (int rows = 0; rows <= 17; ++rows) {
        std::string words;
        for (int r = 0; r < rows; ++r) words += "1 ";  // V0 at the end of the row: a white row
        for (const std::string &fill : {std::string(), std::string(" 00000000"), std::string(" 0000000000000000")}) {
            const bytes input = bits(words + "EOL" + fill);
            std::vector<unsigned char> got;
            const pages::block_outcome o = decoder.decode(input.data(), input.size(), 8, rows, &got);
            const std::string what = words + "EOL" + fill;
            EXPECT_TRUE(o.clean) << what << ": " << o.ending;
            EXPECT_EQ(o.rows, rows) << what;
            EXPECT_EQ(got, std::vector<unsigned char>(size_t(rows), 0)) << what;
        }
    }
    // Not an EOL: a fourth row, then ten 0 bits before the last 1 (a code
    // cut short), so a 1 among the eleven bits before it.  Taken for an
    // EOL, the fourth row would be the EOFB's and the strip clean; it holds
    // four rows where it should hold three.
    const bytes input = bits("1 1 1 1 00000000001");
    const pages::block_outcome o = decoder.decode(input.data(), input.size(), 8, 3, nullptr);
    EXPECT_FALSE(o.clean);
    EXPECT_EQ(o.rows, 3);
}

// ---------------------------------------------------------------------------
// Hostile files, written byte by byte: a little-endian classic TIFF whose
// directories hold one-row Group 4 pages 8 pixels wide, each strip the code
// words "1 EOFB" (V0 on the imaginary white row: a white row).
// ---------------------------------------------------------------------------
namespace {

struct hostile {
    bytes b;
    void u16(uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
    void u32(uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
    void put32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    }
    hostile() {
        b = {'I', 'I', 42, 0};
        u32(0);  // the first directory, set by the first page()
    }
    struct fields {
        uint32_t width = 8, length = 1, rows_per_strip = 1, strips = 1;
        bool unknown_tag = false;  // a private tag libtiff does not know
    };
    // A directory with its strip; returns the place of its link to the
    // next one, which is 0 until linked.
    size_t page() { return page(fields()); }
    size_t page(fields f) {
        const bytes strip = bits("1 EOFB");
        const size_t data = b.size();
        b.insert(b.end(), strip.begin(), strip.end());
        if (b.size() % 2) b.push_back(0);
        const size_t dir = b.size();
        if (dir_count == 0) put32(4, uint32_t(dir));
        ++dir_count;
        const uint16_t n = f.unknown_tag ? 9 : 8;
        u16(n);
        const auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
            u16(tag), u16(type), u32(count), u32(value);
        };
        entry(256, 4, 1, f.width);
        entry(257, 4, 1, f.length);
        entry(258, 3, 1, 1);
        entry(259, 3, 1, 4);
        entry(262, 3, 1, 0);
        entry(273, 4, f.strips, uint32_t(data));  // one strip's place: more are a lie
        entry(278, 4, 1, f.rows_per_strip);
        entry(279, 4, f.strips, uint32_t(strip.size()));
        if (f.unknown_tag) entry(65000, 3, 1, 7);
        const size_t link = b.size();
        u32(0);
        return link;
    }
    void link(size_t from, size_t to_dir) { put32(from, uint32_t(to_dir)); }
    size_t dir_of(size_t link) const { return link - 2 - 8 * 12; }  // of a page without the unknown tag
    int dir_count = 0;
};

struct hostile_case {
    const char *name;
    bytes file;
    uint32_t pages;          // that the walk finds
    std::string walk_fault;  // its text, or ""
    int status;              // check's
    std::string text;        // a piece of check's report
    uint32_t clean = UINT32_MAX;  // clean pages, if not all that the walk finds
};

std::vector<hostile_case> hostile_cases() {
    std::vector<hostile_case> cases;
    {
        hostile h;  // the first page links to itself
        const size_t l = h.page();
        h.link(l, h.dir_of(l));
        cases.push_back({"loop after one", h.b, 1, "page 1: the next directory points back to page 1", 1,
                         "loop after one: page 1: the next directory points back to page 1\n"});
    }
    {
        hostile h;  // 1 -> 2 -> 3 -> 2
        const size_t l1 = h.page();
        const size_t l2 = h.page();
        const size_t l3 = h.page();
        h.link(l1, h.dir_of(l2));
        h.link(l2, h.dir_of(l3));
        h.link(l3, h.dir_of(l2));
        cases.push_back({"loop after three", h.b, 3, "page 3: the next directory points back to page 2", 1, ""});
    }
    {
        hostile h;  // the second page's link points far past the end
        const size_t l1 = h.page();
        const size_t l2 = h.page();
        h.link(l1, h.dir_of(l2));
        h.put32(l2, 0x7FFFFFF0u);
        const std::string size = std::to_string(h.b.size());
        cases.push_back({"offset past the end", h.b, 2,
                         "page 2: the next directory is at byte 2147483632, past the end of the file (" + size +
                             " bytes)",
                         1, ""});
    }
    {
        hostile h;  // a link to a directory that the file's end cuts
        const size_t l1 = h.page();
        h.put32(l1, uint32_t(h.b.size() - 3));
        const std::string at = std::to_string(h.b.size() - 3), size = std::to_string(h.b.size());
        cases.push_back({"directory cut by the end", h.b, 1,
                         "page 2: its directory at byte " + at + " runs past the end of the file (" + size + " bytes)", 1,
                         ""});
    }
    {
        hostile h;  // a million strips in a file of some hundred bytes
        hostile::fields f;
        f.length = 1000000, f.rows_per_strip = 1, f.strips = 1000000;
        h.page(f);
        // libtiff finds the strips' arrays past the end: the directory
        // cannot be read, and the walk ends there.
        cases.push_back({"strips beyond the file", h.b, 1, "", 1,
                         "strips beyond the file: page 1: its directory cannot be read: IO error during reading of "
                         "\"StripOffsets\"\n",
                         0});
    }
    {
        hostile h;
        hostile::fields f;
        f.width = 0;
        h.page(f);
        cases.push_back({"zero width", h.b, 1, "", 1,
                         "zero width: page 1: its directory cannot be read: Computed scanline size is zero\n", 0});
    }
    {
        hostile h;  // a clean chain of three pages: the control
        const size_t l1 = h.page();
        const size_t l2 = h.page();
        const size_t l3 = h.page();
        h.link(l1, h.dir_of(l2));
        h.link(l2, h.dir_of(l3));
        cases.push_back({"clean chain", h.b, 3, "", 0, ""});
    }
    return cases;
}

// A directory's own warnings are notes of a clean page; the codec's are
// faults.
TEST(page_layer, directory_warnings_are_notes) {
    hostile h;
    hostile::fields f;
    f.unknown_tag = true;
    h.page(f);
    std::string error;
    auto doc = pages::document::open_bytes(h.b, {}, &error, "tagged.tif");
    ASSERT_TRUE(doc) << error;
    const pages::page_record r = doc->check(0);
    EXPECT_EQ(r.verdict, pages::page_verdict::clean) << r.ending;
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_NE(r.notes[0].find("65000"), std::string::npos) << r.notes[0];
    pages::check_options json;
    json.json = true;
    EXPECT_NE(doc->check_all(json).text.find("\"notes\":[\"" + r.notes[0]), std::string::npos);
}

// A chain of n one-row pages.
bytes many_pages(int n) {
    hostile h;
    size_t last = h.page();
    for (int i = 1; i < n; ++i) {
        const size_t next = h.page();
        h.link(last, h.dir_of(next));
        last = next;
    }
    return h.b;
}

}  // namespace

// A strip is read at the place that the page's check found; a file cut
// after it was opened (another program truncates it) still fails the read,
// with libtiff's words on why, and no row of the strip is taken.  The
// strip here lies after the directory, 128 KiB on (past what a read of
// the directory buffers), so the directory still reads.
TEST(page_layer, a_strip_cut_off_after_the_file_was_opened_cannot_be_read) {
    hostile h;
    const size_t dir = h.dir_of(h.page());
    const bytes strip = bits("1 EOFB");
    h.b.resize(h.b.size() + (size_t(128) << 10), 0);
    h.put32(dir + 2 + 5 * 12 + 8, uint32_t(h.b.size()));  // StripOffsets: the copy at the end
    h.b.insert(h.b.end(), strip.begin(), strip.end());
    const std::string path = temp_path("cut.tif");
    write_file(path, h.b);
    std::string error;
    auto doc = pages::document::open(path, {}, &error);
    ASSERT_TRUE(doc) << error;
    auto whole = pages::document::open_bytes(h.b, {}, &error, "cut.tif");
    ASSERT_TRUE(whole) << error;
    std::vector<unsigned char> rows;
    EXPECT_EQ(whole->decode(0, &rows).verdict, pages::page_verdict::clean);
    ASSERT_EQ(truncate(path.c_str(), off_t(h.b.size() - 1)), 0);
    const pages::page_record r = doc->decode(0, &rows);
    EXPECT_NE(r.verdict, pages::page_verdict::clean);
    EXPECT_EQ(r.rows, 0);
    ASSERT_FALSE(r.messages.empty());
    const std::string lead = "strip 1 cannot be read: ";
    EXPECT_EQ(r.messages[0].text.compare(0, lead.size(), lead), 0) << r.messages[0].text;
    EXPECT_GT(r.messages[0].text.size(), lead.size()) << "libtiff's words on why";
}

TEST(page_layer, hostile_chains_and_counts_end_the_walk_with_a_named_fault) {
    for (const hostile_case &c : hostile_cases()) {
        std::string error;
        auto doc = pages::document::open_bytes(c.file, {}, &error, c.name);
        ASSERT_TRUE(doc) << c.name << ": " << error;
        EXPECT_EQ(doc->page_count(), c.pages) << c.name;
        EXPECT_EQ(doc->walk_fault(), c.walk_fault) << c.name;
        const pages::file_report r = doc->check_all({});
        EXPECT_EQ(status_of(r), c.status) << c.name << ": " << r.text;
        EXPECT_NE(r.text.find(c.text), std::string::npos) << c.name << ": " << r.text;
        // The pages before the fault are checked, and are clean.
        if (c.status != 2) {
            EXPECT_EQ(r.clean, c.clean == UINT32_MAX ? c.pages : c.clean) << c.name;
        }
        pages::check_options json;
        json.json = true;
        const std::string records = doc->check_all(json).text;
        if (!c.walk_fault.empty()) {
            EXPECT_NE(records.find("{\"file\":" + pages::json_string(c.name) +
                                   ",\"page\":null,\"result\":\"damaged\",\"decoder\":null,\"ending\":" +
                                   pages::json_string(c.walk_fault)),
                      std::string::npos)
                << records;
        }
    }
}

// Every page costs the same wherever it stands: ten times the pages take
// about ten times as long (allowed: 20 times, for a noisy machine).
TEST(page_layer, pages_cost_the_same_wherever_they_stand) {
    const auto seconds = [](const bytes &file, uint32_t want) {
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        auto doc = pages::document::open_bytes(file, {}, &error, "many.tif");
        EXPECT_TRUE(doc) << error;
        if (!doc) return 0.0;
        const pages::file_report r = doc->check_all({});
        EXPECT_EQ(r.clean, want);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const bytes small = many_pages(1000), large = many_pages(10000);
    seconds(small, 1000);  // warm
    const double a = seconds(small, 1000), b = seconds(large, 10000);
    EXPECT_LT(b, 20 * a + 0.05) << a << " s for 1000 pages, " << b << " s for 10000";
}

// A page's first strip hands its buffer to the page's rows (no copy), the
// later strips append: in one strip or many, pages of other widths taken
// in turn into one reused vector or a fresh one, the rows are the page's.
TEST(page_layer, rows_are_the_pages_whichever_buffer_took_them) {
    const std::vector<bitmap> sheets = {noisy(2500, 90, 4), noisy(300, 17, 5), noisy(1728, 90, 6)};
    for (uint32_t rows_per_strip : {1u, 7u, 90u}) {
        SCOPED_TRACE("rows per strip " + std::to_string(rows_per_strip));
        std::string error;
        auto doc = pages::document::open_bytes(libtiff_tiff(sheets, rows_per_strip), {}, &error, "turns.tif");
        ASSERT_TRUE(doc) << error;
        std::vector<unsigned char> reused;
        for (uint32_t p : {0u, 1u, 2u, 0u, 2u, 1u}) {
            std::vector<unsigned char> fresh;
            for (auto *rows : {&reused, &fresh}) {
                const pages::page_record r = doc->decode(p, rows);
                EXPECT_EQ(r.verdict, pages::page_verdict::clean) << r.ending;
                EXPECT_EQ(bytes(rows->begin(), rows->end()), sheets[p].data) << "page " << p + 1;
            }
        }
    }
}
