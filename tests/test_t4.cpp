// The Group 3 codec (src/codec/g3): damaged streams
// written as code words, pages coded by libtiff (its API and tiffcp) with
// every row against libtiff's own decoding, and the fast path against the
// plain one on all of them and on damaged copies.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support.h"
#include "g3_record.h"
#include "t4_cases.h"
#include "tiff_pages.h"

namespace {

// A stream through a fresh record (t4_cases.h's t4_run).
t4_result run_t4(const uint8_t *data, size_t size, const t4_params &p, bool plain) {
    // Lists as long as the data needs (g3_fit), no longer: a row that
    // writes past them is a heap overflow under AddressSanitizer.
    auto record = std::make_unique<pages::g3_record>();
    return t4_run(pages::g3_fit(*record, p.columns, size), p, data, size, plain);
}

t4_result run_t4(const bytes &data, const t4_params &p, bool plain) { return run_t4(data.data(), data.size(), p, plain); }

}  // namespace

// Streams read otherwise than as coded, with no row damaged (t4_cases.h).
TEST(t4_codec, notes_read_the_rows_as_fax_receivers_do) {
    for (const note_case &c : note_cases()) {
        SCOPED_TRACE(c.name);
        const t4_result r = run_t4(bits(c.words), c.p, false);
        EXPECT_EQ(pictures(r, c.p.columns), c.rows);
        EXPECT_EQ(r.notes, c.notes);
        EXPECT_FALSE(r.has_fault) << r.fault_text;
        EXPECT_EQ(r.damaged, 0);
        EXPECT_TRUE(r.rtc);
        EXPECT_EQ(r, run_t4(bits(c.words), c.p, true)) << "the plain path differs";
    }
}

TEST(t4_codec, damage_cases_give_their_rows_counts_and_messages) {
    for (const damage_case &c : damage_cases()) {
        SCOPED_TRACE(c.name);
        const t4_result r = run_t4(bits(c.words), c.p, false);
        EXPECT_EQ(pictures(r, c.p.columns), c.rows);
        EXPECT_EQ(r.damaged, c.damaged);
        EXPECT_EQ(r.longest, c.longest);
        EXPECT_EQ(r.missing, c.missing);
        EXPECT_EQ(r.messages, c.messages);
        EXPECT_EQ(r.has_fault, !c.messages.empty());
        if (!c.messages.empty()) {
            std::string first = c.messages[0];
            first.pop_back();
            EXPECT_EQ(r.fault_text, first);
        }
        EXPECT_EQ(r, run_t4(bits(c.words), c.p, true)) << "the plain path differs";
    }
}

// Rows are written from their changing elements by an XOR of marks a word
// at a time: a row black from pixel 1 to its end, at widths around the
// word sizes, has every pixel black and its pad bits clear.
TEST(t4_codec, rows_black_to_their_end_keep_their_pad_bits_clear) {
    const struct {
        int width;
        const char *black;  // black width - 1 as code words
    } cases[] = {{9, "000101"},
                 {31, "000001101000"},
                 {32, "000001101001"},
                 {33, "000001101010"},
                 {63, "000001100110"},
                 {64, "000001100111"},
                 {65, "0000001111 0000110111"},
                 {72, "0000001111 00011"},
                 {129, "000011001000 0000110111"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        // White 1, then black to the end; RTC.
        const std::string words = std::string("EOL 000111 ") + c.black + " " + RTC;
        for (bool black_is_1 : {true, false}) {
            t4_params p = params(0, c.width);
            p.black_is_1 = black_is_1;
            const t4_result r = run_t4(bits(words), p, false);
            ASSERT_EQ(r.statuses.size(), 2u) << (r.messages.empty() ? "" : r.messages[0]);
            bytes expected(size_t(c.width + 7) / 8, black_is_1 ? 0xFF : 0x00);
            expected[0] = black_is_1 ? 0x7F : 0x80;
            if (c.width % 8) expected.back() &= uint8_t(0xFF << (8 - c.width % 8));
            EXPECT_EQ(hex(r.rows), hex(expected));
            EXPECT_EQ(r, run_t4(bits(words), p, true)) << "the plain path differs";
        }
    }
}

TEST(t4_codec, the_first_fault_names_its_row_and_byte) {
    const t4_result r = run_t4(bits("EOL 1011 011 EOL 0111 10 EOL 000000001 EOL 10011 " + RTC), params(0, 8), false);
    EXPECT_TRUE(r.has_fault);
    EXPECT_EQ(r.fault_row, 2);
    EXPECT_EQ(r.fault_byte, 5u);
    EXPECT_EQ(r.fault_text, "EOL in row 2, byte 5, after 5 of 8 pixels");
    EXPECT_EQ(r.damaged, 2);
    EXPECT_EQ(r.longest, 2);
    EXPECT_TRUE(r.rtc);
}

TEST(t4_codec, damaged_rows_before_error_stops_decoding) {
    t4_params p = params(0, 8);
    p.damaged_rows_before_error = 1;
    const t4_result r = run_t4(bits("EOL 000000001 EOL 000000001 EOL 0111 10 1000 " + RTC), p, false);
    EXPECT_EQ(r.statuses,
              (std::vector<t4_status>{t4_status::damaged_row, t4_status::damaged_row, t4_status::error}));
    ASSERT_EQ(r.messages.size(), 3u);
    EXPECT_EQ(r.messages[2], "more than 1 damaged rows in a row at row 2, byte 7: decoding stops\n");
    // One damaged row at a time is allowed.
    const t4_result ok = run_t4(bits("EOL 000000001 EOL 0111 10 1000 EOL 000000001 EOL 10011 " + RTC), p, false);
    EXPECT_EQ(ok.statuses.back(), t4_status::end);
    EXPECT_EQ(ok.damaged, 2);
    EXPECT_EQ(ok.longest, 1);
}

TEST(t4_codec, byte_and_word_aligned_rows_without_eols) {
    t4_params p = params(0, 8, 2);
    p.end_of_line = false;
    p.encoded_byte_align = true;
    // White 4 black 4 (7 bits), a fill bit, then white 2 black 3 white 3.
    const t4_result bytes_aligned = run_t4(bits("1011 011 0 0111 10 1000"), p, false);
    EXPECT_EQ(pictures(bytes_aligned, 8), (std::vector<std::string>{"....XXXX", "..XXX..."}));
    EXPECT_FALSE(bytes_aligned.has_fault);
    p.encoded_byte_align = false;
    p.word_align = true;
    const t4_result words_aligned = run_t4(bits("1011 011 0^9 0111 10 1000"), p, false);
    EXPECT_EQ(pictures(words_aligned, 8), (std::vector<std::string>{"....XXXX", "..XXX..."}));
    // Without EOLs a damaged row cannot be left behind: the page ends.
    p.word_align = false;
    const t4_result cut = run_t4(bits("1011 0011 10011"), p, false);
    EXPECT_EQ(cut.damaged, 1);
    EXPECT_EQ(cut.missing, 1);
    EXPECT_EQ(cut.messages, (std::vector<std::string>{
                                "run past the width in row 1, byte 1 (to pixel 9 of 8), skipping to EOL\n",
                                "the data ends at byte 2, after row 1 of 2\n"}));
}

// Byte-aligned rows with EOLs (bare --align): each row from the byte after
// its EOL; fill bits before each EOL; RTC's EOLs back to back.
TEST(t4_codec, byte_aligned_rows_after_their_eols) {
    for (const int k : {0, 1}) {
        SCOPED_TRACE(k);
        t4_params p = params(k, 8);
        p.encoded_byte_align = true;
        const std::string tag = k ? "1 " : "";
        const std::string pad = "0000 ", fill = k ? "" : "0 ";
        const t4_result r = run_t4(bits("EOL " + pad + tag + "1011 011 " + fill + "EOL " + pad + tag + "0111 10 1000 " +
                                        (k ? RTC_2D : RTC)),
                                   p, false);
        EXPECT_EQ(pictures(r, 8), (std::vector<std::string>{"....XXXX", "..XXX..."}));
        EXPECT_FALSE(r.has_fault) << r.fault_text;
        EXPECT_TRUE(r.rtc);
        EXPECT_EQ(r, run_t4(bits("EOL " + pad + tag + "1011 011 " + fill + "EOL " + pad + tag + "0111 10 1000 " +
                                 (k ? RTC_2D : RTC)),
                            p, true));
    }
}

TEST(t4_codec, black_is_1_false_writes_0_for_black) {
    t4_params p = params(0, 10);
    p.black_is_1 = false;
    // White 4, black 6 at width 10: the pad bits stay 0.
    const t4_result r = run_t4(bits("EOL 1011 0010 " + RTC), p, false);
    EXPECT_EQ(r.rows, (std::vector<uint8_t>{0xF0, 0x00}));
}

TEST(t4_codec, parameters_it_does_not_take) {
    const t4_result g4 = run_t4(bits("EOL"), params(-1, 8), false);
    EXPECT_EQ(g4.statuses, std::vector<t4_status>{t4_status::error});
    EXPECT_EQ(g4.messages, std::vector<std::string>{"K -1: a Group 4 stream, not Group 3\n"});
    const t4_result wide = run_t4(bits("EOL"), params(0, T4_MOST_COLUMNS + 1), false);
    EXPECT_EQ(wide.messages, std::vector<std::string>{"Columns 536870913 is not 1..536870912\n"});
    // Wider than the lists the caller gave: refused, not written past them.
    std::vector<int32_t> lists(t4_list_entries(100));
    t4_decoder d;
    t4_attach(&d, lists.data(), 100, vsnprintf);
    const bytes eol = bits("EOL");
    t4_begin(&d, params(0, 101), eol.data(), eol.size());
    uint8_t row[16];
    EXPECT_EQ(t4_next_row(&d, row), t4_status::error);
    EXPECT_STREQ(t4_message(&d), "Columns 101 is not 1..100\n");
}

TEST(t4_codec, two_streams_decode_at_once) {
    const bytes a = bits("EOL 1011 011 EOL 0111 10 1000 " + RTC), b = bits("EOL 0111 10 1000 EOL 1011 011 " + RTC);
    pages::g3_record ra_record, rb_record;
    t4_decoder *da = pages::g3_fit(ra_record, 8), *db = pages::g3_fit(rb_record, 8);
    t4_begin(da, params(0, 8), a.data(), a.size());
    t4_begin(db, params(0, 8), b.data(), b.size());
    uint8_t ra = 0, rb = 0;
    std::vector<uint8_t> got;
    while (t4_next_row(da, &ra) == t4_status::row && t4_next_row(db, &rb) == t4_status::row) {
        got.push_back(ra);
        got.push_back(rb);
    }
    EXPECT_EQ(got, (std::vector<uint8_t>{0x0F, 0x38, 0x38, 0x0F}));
}

namespace {

// A claimed width far beyond what a few bytes can code: 100,000,000 columns.
constexpr int HUGE_WIDTH = 100000000;

// Rows HUGE_WIDTH wide, each given by its black runs [from, to).
using black_runs = std::vector<std::pair<int, int>>;
bytes huge_rows(const std::vector<black_runs> &rows) {
    const size_t stride = size_t(HUGE_WIDTH + 7) / 8;
    bytes out(stride * rows.size(), 0);
    for (size_t y = 0; y < rows.size(); ++y)
        for (const auto &run : rows[y])
            for (int x = run.first; x < run.second; ++x) out[y * stride + size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
    return out;
}

}  // namespace

// A row's changing elements cost a code bit each at least, so a stream of a
// few bytes needs lists of a few entries whatever width it claims: 2D rows
// (tag 0) at 100,000,000 columns, against the white row before the first,
// with lists of 8 * size + 4 entries each (a few hundred bytes, not the
// 800 MB that 8 bytes a column would take), and the damage that writes a
// row as a copy of the one above.  W0 is 00110101, B10 0000100; V0 1, VR1
// 011, VR3 0000011, VL1 010, VL3 0000010, pass 0001, horizontal 001.
TEST(t4_codec, a_few_bytes_at_a_huge_width_take_lists_of_a_few_entries) {
    const int w = HUGE_WIDTH;
    const std::string W = std::to_string(w);
    const struct {
        const char *name;
        std::string words;
        std::vector<black_runs> rows;
        std::vector<t4_status> statuses;  // of each row
        std::vector<std::string> messages;
    } cases[] = {
        {"rows made, copied, moved and ended at the width",
         // H W0 B10, then V0 to the width; the same by V0 V0 V0; moved one
         // right by VR1 VR1; then pass over it, VL3 from the width and V0.
         "EOL 0 001 00110101 0000100 1 EOL 0 1 1 1 EOL 0 011 011 1 EOL 0 0001 0000010 1 " + RTC_2D,
         {{{0, 10}}, {{0, 10}}, {{1, 11}}, {{w - 3, w}}},
         {t4_status::row, t4_status::row, t4_status::row, t4_status::row},
         {}},
        {"a vertical code past the width, and the 2D row below it",
         // Row 1 is its last pixel (VL1 from the width); row 2's VR3 from
         // the width is 3 past it: written as row 1, and row 3's V0 V0 is
         // decoded against it, damaged too.
         "EOL 0 010 1 EOL 0 1 0000011 EOL 0 1 1 " + RTC_2D,
         {{{w - 1, w}}, {{w - 1, w}}, {{w - 1, w}}},
         {t4_status::row, t4_status::damaged_row, t4_status::damaged_row},
         {"run past the width in row 2, byte 4 (to pixel " + std::to_string(w + 3) + " of " + W +
          "), skipping to EOL\n"}},
        {"an EOL after 10 pixels of a 2D row, and a 1D row cut after 8",
         // Row 1 ends at an EOL after H W0 B10: written white (no row above);
         // row 2 is 1D (tag 1), W4 B4, then an EOL; row 3 is a V0 to the width.
         "EOL 0 001 00110101 0000100 EOL 1 1011 011 EOL 0 1 " + RTC_2D,
         {{}, {}, {}},
         {t4_status::damaged_row, t4_status::damaged_row, t4_status::damaged_row},
         {"EOL in row 1, byte 4, after 10 of " + W + " pixels\n",
          "EOL in row 2, byte 7, after 8 of " + W + " pixels\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bytes data = bits(c.words);
        pages::g3_record record;
        pages::g3_fit(record, w, data.size());
        EXPECT_EQ(record.lists.size(), 2 * (8 * data.size() + 4));
        EXPECT_LT(record.lists.size() * sizeof(int32_t), size_t(2048));
        const t4_result r = run_t4(data, params(1, w), false);
        std::vector<t4_status> statuses = c.statuses;
        statuses.push_back(t4_status::end);
        EXPECT_EQ(r.statuses, statuses);
        EXPECT_EQ(r.messages, c.messages);
        EXPECT_TRUE(r.rtc);
        EXPECT_TRUE(r.rows == huge_rows(c.rows)) << "the rows differ";
        EXPECT_TRUE(r == run_t4(data, params(1, w), true)) << "the plain path differs";
    }
}

// Lists too short for the data are refused, not written past: the storage
// takes rows as wide as its lists only where the data could code more
// changes than they hold.
TEST(t4_codec, lists_shorter_than_the_data_needs_are_refused) {
    const bytes eol = bits("EOL 0111 10 1000 " + RTC);  // 6 bytes: up to 48 changes a row
    std::vector<int32_t> lists(2 * (20 + 4));       // 20 a row
    t4_decoder d;
    t4_attach(&d, lists.data(), lists.size(), 1000, vsnprintf);
    uint8_t row[128];
    t4_begin(&d, params(0, 21), eol.data(), eol.size());
    EXPECT_EQ(t4_next_row(&d, row), t4_status::error);
    EXPECT_STREQ(t4_message(&d), "Columns 21 is not 1..20\n");
    // 20 columns: a change a pixel at most, which the lists hold.
    t4_begin(&d, params(0, 8), eol.data(), eol.size());
    EXPECT_EQ(t4_next_row(&d, row), t4_status::row);
    EXPECT_EQ(row[0], 0x38);
    // Two bytes code at most 16 changes a row: any width up to the caller's
    // widest.  A 2D row (tag 0), V0 from the width: white.
    const bytes two = bits("EOL 0 1");
    ASSERT_EQ(two.size(), 2u);
    t4_begin(&d, params(1, 1000), two.data(), two.size());
    EXPECT_EQ(t4_next_row(&d, row), t4_status::row);
    t4_begin(&d, params(1, 1001), two.data(), two.size());
    EXPECT_EQ(t4_next_row(&d, row), t4_status::error);
    EXPECT_STREQ(t4_message(&d), "Columns 1001 is not 1..1000\n");
}

// ---------------------------------------------------------------------------
// Pages coded by libtiff
// ---------------------------------------------------------------------------

namespace {

// One page's coded strips and libtiff's decoding of them, as stored samples.
struct coded_page {
    uint32_t width = 0, length = 0, rows_per_strip = 0;
    uint16_t compression = 0, photometric = 0;
    uint32_t t4_options = 0;
    std::vector<bytes> strips;  // bits in arrival order (FillOrder 2 reversed)
    bytes samples;              // libtiff's TIFFReadEncodedStrip
};

uint8_t reversed(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i)) r |= uint8_t(0x80 >> i);
    return r;
}

std::vector<coded_page> read_coded(const std::string &path) {
    std::vector<coded_page> out;
    // libtiff's complaints (its RLEW decoder's) are not the test's output.
    struct quiet {
        TIFFErrorHandler e = TIFFSetErrorHandler(nullptr), w = TIFFSetWarningHandler(nullptr);
        ~quiet() {
            TIFFSetErrorHandler(e);
            TIFFSetWarningHandler(w);
        }
    } q;
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return out;
    do {
        coded_page c;
        uint16_t fill = FILLORDER_MSB2LSB;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &c.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &c.length);
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &c.rows_per_strip);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &c.compression);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &c.photometric);
        TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
        if (c.compression == COMPRESSION_CCITTFAX3) TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &c.t4_options);
        if (c.rows_per_strip > c.length) c.rows_per_strip = c.length;
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            bytes raw(size_t(TIFFRawStripSize(tif, s)));
            TIFFReadRawStrip(tif, s, raw.data(), tmsize_t(raw.size()));
            if (fill == FILLORDER_LSB2MSB)
                for (uint8_t &b : raw) b = reversed(b);
            c.strips.push_back(raw);
            bytes part(size_t(TIFFStripSize(tif)));
            const tmsize_t got = TIFFReadEncodedStrip(tif, s, part.data(), tmsize_t(part.size()));
            part.resize(got > 0 ? size_t(got) : 0);
            c.samples.insert(c.samples.end(), part.begin(), part.end());
        }
        out.push_back(c);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return out;
}

t4_params params_of(const coded_page &c, uint32_t strip) {
    return t4_params_of_tiff(uint16_t(c.compression), uint32_t(c.t4_options), int(c.width),
                             long(std::min(c.rows_per_strip, c.length - strip * c.rows_per_strip)));
}

// The page's strips through the codec: clean, and the rows must be
// `expected` (the samples libtiff was given), and libtiff's decoding of
// them where libtiff reads its own coding back.  It does not for 32771:
// libtiff's RLEW decoder aligns on the address of its buffer and loses the
// rows after a 16-bit boundary it misses ("Bad code word"), while its
// encoder aligns each row within the strip, as this codec reads it.
void expect_libtiffs_rows(const coded_page &c, const bytes &expected, const std::string &what) {
    SCOPED_TRACE(what);
    bytes rows;
    for (uint32_t s = 0; s < c.strips.size(); ++s) {
        const t4_params p = params_of(c, s);
        const t4_result fast = run_t4(c.strips[s], p, false);
        EXPECT_FALSE(fast.has_fault) << "strip " << s + 1 << ": " << fast.fault_text;
        EXPECT_EQ(fast.damaged, 0);
        rows.insert(rows.end(), fast.rows.begin(), fast.rows.end());
        EXPECT_TRUE(fast == run_t4(c.strips[s], p, true)) << "strip " << s + 1 << ": the plain path differs";
    }
    const size_t stride = (c.width + 7) / 8;
    const auto same_rows = [&](const bytes &oracle, const char *whose) {
        ASSERT_EQ(rows.size(), oracle.size()) << whose;
        for (size_t y = 0; y * stride < rows.size(); ++y)
            ASSERT_TRUE(std::equal(rows.begin() + long(y * stride), rows.begin() + long((y + 1) * stride),
                                   oracle.begin() + long(y * stride)))
                << whose << ", row " << y + 1;
    };
    bytes coded = expected;  // pad bits 0, as the codec writes them (BlackIsZero samples have them 1)
    if (c.width % 8)
        for (size_t at = stride - 1; at < coded.size(); at += stride) coded[at] &= uint8_t(0xFF << (8 - c.width % 8));
    same_rows(coded, "the samples coded");
    if (c.compression != COMPRESSION_CCITTRLEW) same_rows(c.samples, "libtiff's decoding");
}

struct g3_layout {
    const char *name;
    uint16_t compression;
    uint32_t t4_options;
};

const g3_layout g3_layouts[] = {
    {"1D", COMPRESSION_CCITTFAX3, 0},
    {"2D", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING},
    {"1D with fill bits", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS},
    {"2D with fill bits", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS},
    {"CCITT RLE (2)", COMPRESSION_CCITTRLE, 0},
    {"CCITT RLE on words (32771)", COMPRESSION_CCITTRLEW, 0},
};

}  // namespace

TEST(t4_codec, every_row_of_libtiff_coded_pages_is_libtiffs) {
    struct sheet_case {
        sheet_kind kind;
        int width, height;
    };
    const sheet_case sheets[] = {
        {sheet_kind::fax, 1728, 160}, {sheet_kind::scan, 2000, 120}, {sheet_kind::photo, 611, 90},
        {sheet_kind::fax, 2600, 60},  {sheet_kind::photo, 5, 7},
    };
    for (const g3_layout &l : g3_layouts)
        for (const sheet_case &s : sheets)
            for (int variant = 0; variant < 4; ++variant) {
                tiff_layout layout;
                layout.compression = l.compression;
                layout.t4_options = l.t4_options;
                layout.lsb_first = variant & 1;
                layout.black_is_zero = variant & 2;
                layout.rows_per_strip = variant == 3 ? 32 : 0;
                const std::string path = temp_path("g3.tif");
                const tiff_sheet sheet = draw_sheet(s.kind, s.width, s.height, uint32_t(s.width + variant));
                ASSERT_TRUE(write_tiff(path, "w", {sheet}, {layout}));
                const std::vector<coded_page> coded = read_coded(path);
                ASSERT_EQ(coded.size(), 1u);
                expect_libtiffs_rows(coded[0], stored_samples(sheet, layout), std::string(l.name) + " " + std::to_string(s.width) + "x" +
                                                   std::to_string(s.height) + " variant " + std::to_string(variant));
            }
}

TEST(t4_codec, pages_recoded_by_tiffcp) {
    if (std::system("tiffcp -h >/dev/null 2>&1") == 127) GTEST_SKIP() << "no tiffcp";
    const std::string source = temp_path("g4.tif");
    const tiff_sheet sheet = draw_sheet(sheet_kind::scan, 1728, 200, 7);
    ASSERT_TRUE(write_tiff(source, "w", {sheet}, {tiff_layout{}}));
    for (const char *coding : {"g3:1d", "g3:2d", "g3:2d:fill", "g3:1d:fill"})
        for (const char *fill : {"-f msb2lsb", "-f lsb2msb"}) {
            const std::string out = temp_path("tiffcp.tif");
            const std::string command = std::string("tiffcp -c ") + coding + " " + fill + " " + source + " " + out;
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            const std::vector<coded_page> coded = read_coded(out);
            ASSERT_EQ(coded.size(), 1u);
            expect_libtiffs_rows(coded[0], sheet.rows, command);
        }
}

// Rows wider than a 16-bit count, and than 2^20 (where a run's sum stops
// growing below wider widths), coded by libtiff's Group 3 encoder: each
// row equal to libtiff's, fast and plain alike.
TEST(t4_codec, rows_of_any_width_are_libtiffs) {
    const int widths[] = {32769, 35000, 65534, 1048577};
    for (const g3_layout &l : {g3_layouts[0], g3_layouts[1]})
        for (const int width : widths) {
            tiff_layout layout;
            layout.compression = l.compression;
            layout.t4_options = l.t4_options;
            const std::string path = temp_path("g3-wide.tif");
            const tiff_sheet sheet = draw_sheet(sheet_kind::scan, width, 24, uint32_t(width));
            ASSERT_TRUE(write_tiff(path, "w", {sheet}, {layout}));
            const std::vector<coded_page> coded = read_coded(path);
            ASSERT_EQ(coded.size(), 1u);
            expect_libtiffs_rows(coded[0], stored_samples(sheet, layout), std::string(l.name) + " " + std::to_string(width));
        }
}

// Damaged copies of libtiff's pages: flipped bits, cut ends.  Fast and
// plain must agree on every row, count and message.
TEST(t4_codec, fast_and_plain_paths_agree_on_damaged_pages) {
    std::mt19937 rng(22);
    for (const g3_layout &l : g3_layouts) {
        tiff_layout layout;
        layout.compression = l.compression;
        layout.t4_options = l.t4_options;
        const std::string path = temp_path("g3-damage.tif");
        ASSERT_TRUE(write_tiff(path, "w", {draw_sheet(sheet_kind::scan, 300, 80, 3)}, {layout}));
        const coded_page c = read_coded(path)[0];
        for (int trial = 0; trial < 150; ++trial) {
            bytes data = c.strips[0];
            const int flips = 1 + int(rng() % 4);
            for (int f = 0; f < flips; ++f) data[rng() % data.size()] ^= uint8_t(1 << (rng() % 8));
            if (trial % 5 == 0) data.resize(rng() % data.size());
            t4_params p = params_of(c, 0);
            if (trial % 3 == 0) p.rows = 0;
            const t4_result fast = run_t4(data, p, false), plain = run_t4(data, p, true);
            ASSERT_TRUE(fast == plain) << l.name << " trial " << trial;
        }
    }
}

// Damaged copies of libtiff's pages, each damage where it takes an EOL
// or lands inside a row: every row keeps its place (the strip's rows are
// known), and no row that differs from the clean page is a good row.
TEST(t4_codec, damage_keeps_the_rows_in_place_and_every_good_row_right) {
    const struct {
        const char *name;
        bytes with;
    } damages[] = {
        {"ff 00 ff 00 ff 00 ff 00", {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00}},
        {"8 bytes ff", bytes(8, 0xFF)},
        {"64 bytes 00", bytes(64, 0x00)},
        {"3 bytes 55", bytes(3, 0x55)},
    };
    int cases = 0, lost = 0;
    for (const g3_layout &l : g3_layouts) {
        if (l.compression != COMPRESSION_CCITTFAX3) continue;
        tiff_layout layout;
        layout.compression = l.compression;
        layout.t4_options = l.t4_options;
        const std::string path = temp_path("g3-in-place.tif");
        const tiff_sheet sheet = draw_sheet(sheet_kind::scan, 1728, 400, 5);
        ASSERT_TRUE(write_tiff(path, "w", {sheet}, {layout}));
        const coded_page c = read_coded(path)[0];
        const t4_params p = params_of(c, 0);
        const t4_result clean = run_t4(c.strips[0], p, false);
        ASSERT_FALSE(clean.has_fault);
        const size_t stride = (c.width + 7) / 8;
        for (const auto &damage : damages)
            for (int eighth = 1; eighth < 8; ++eighth)
                for (const int shift : {0, 9, 20}) {
                    SCOPED_TRACE(std::string(l.name) + ", " + damage.name + " at " + std::to_string(eighth) +
                                 "/8 + " + std::to_string(shift));
                    bytes data = c.strips[0];
                    const size_t at = data.size() * size_t(eighth) / 8 + size_t(shift);
                    std::copy(damage.with.begin(), damage.with.end(), data.begin() + long(at));
                    const t4_result r = run_t4(data, p, false);
                    ASSERT_TRUE(r == run_t4(data, p, true)) << "the plain path differs";
                    ASSERT_EQ(r.rows.size(), clean.rows.size());
                    EXPECT_EQ(r.missing, 0);
                    for (size_t y = 0; y < r.statuses.size(); ++y) {
                        if (r.statuses[y] != t4_status::row) continue;
                        ASSERT_TRUE(std::equal(r.rows.begin() + long(y * stride), r.rows.begin() + long((y + 1) * stride),
                                               clean.rows.begin() + long(y * stride)))
                            << "row " << y + 1 << " is wrong and counted good; " << ::testing::PrintToString(r.messages);
                    }
                    ++cases;
                    for (const std::string &m : r.messages) lost += m.find("lost") != std::string::npos;
                }
    }
    EXPECT_GT(lost, 0);  // some of them take an EOL
    EXPECT_GT(cases, 0);
}

TEST(t4_codec, fast_and_plain_paths_agree_on_every_short_stream) {
    // Every stream of up to 14 bits behind an EOL, at two widths, 1D and 2D.
    for (int k = 0; k <= 1; ++k)
        for (int width : {3, 8})
            for (int length = 0; length <= 14; ++length)
                for (uint32_t v = 0; v < (1u << length); ++v) {
                    std::string words = "EOL";
                    for (int b = length - 1; b >= 0; --b) words += (v >> b) & 1 ? " 1" : " 0";
                    const bytes data = bits(words);
                    const t4_params p = params(k, width);
                    ASSERT_TRUE(run_t4(data, p, false) == run_t4(data, p, true)) << words;
                }
}

// ---------------------------------------------------------------------------
// Group 3 TIFF pages through the page layer
// ---------------------------------------------------------------------------

#include "pages.h"

namespace {

// A Compression 3 page of 8 x 6 pixels in strips of 2 rows, each strip given
// as code words; FillOrder 2 stores each byte's bits reversed.
bytes group3_tiff(const std::vector<std::string> &strips, bool lsb_first, bool with_tag) {
    const std::string path = temp_path("g3-layer.tif");
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif) throw std::runtime_error("libtiff cannot write " + path);
    tiff_layout l;
    l.compression = COMPRESSION_CCITTFAX3;
    l.rows_per_strip = 2;
    l.lsb_first = lsb_first;
    set_page_fields(tif, blank_sheet(8, 6), l, 0, 1);
    if (with_tag) TIFFSetField(tif, TIFFTAG_BADFAXLINES, uint32_t(0));
    for (size_t s = 0; s < strips.size(); ++s) {
        bytes b = bits(strips[s]);
        if (lsb_first)
            for (uint8_t &c : b) c = reversed(c);
        TIFFWriteRawStrip(tif, uint32_t(s), b.data(), tmsize_t(b.size()));
    }
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return read_file(path);
}

}  // namespace

TEST(t4_codec, a_damaged_group3_page_through_the_layer) {
    // Strip 2's first row is a bad white code: it is written as the page's
    // row above it (strip 1's last).  Strip 3 ends after its first row:
    // row 6 is missing, written white.
    const std::vector<std::string> strips = {"EOL 1011 011 EOL 0111 10 1000", "EOL 000000001 EOL 1011 011", "EOL 10011"};
    for (const bool lsb_first : {false, true}) {
        SCOPED_TRACE(lsb_first ? "FillOrder 2" : "FillOrder 1");
        std::string error;
        auto doc = pages::document::open_bytes(group3_tiff(strips, lsb_first, true), {}, &error);
        ASSERT_TRUE(doc) << error;
        std::vector<unsigned char> rows;
        const pages::page_record r = doc->decode(0, &rows);
        EXPECT_EQ(rows, (std::vector<unsigned char>{0x0F, 0x38, 0x38, 0x0F, 0x00, 0x00}));
        EXPECT_EQ(r.verdict, pages::page_verdict::damaged);
        EXPECT_EQ(r.decoder, "morvane");
        EXPECT_EQ(r.rows, 2);
        EXPECT_EQ(r.fault_block, 2u);
        EXPECT_EQ(r.fax.damaged_rows, 1);
        EXPECT_EQ(r.fax.consecutive_damaged_rows, 1);
        EXPECT_EQ(r.fax.missing_rows, 1);
        EXPECT_EQ(r.fax.fault_row, 3);
        EXPECT_EQ(r.fax.fault_block, 2u);
        EXPECT_EQ(r.fax.fault_byte, 2u);
        EXPECT_EQ(r.fax.fault_text, "bad white run code in row 3, byte 2, skipping to EOL");
        ASSERT_EQ(r.messages.size(), 2u);
        EXPECT_EQ(r.messages[0].block, 2u);
        EXPECT_EQ(r.messages[1].block, 3u);
        EXPECT_EQ(r.messages[1].text, "the data ends at byte 3, after row 5 of 6");
        EXPECT_EQ(r.ending, "1 damaged row (at most 1 in a row), 1 missing row");
        EXPECT_EQ(r.bad_fax_lines, 0);
        EXPECT_EQ(r.clean_fax_data, -1);
        EXPECT_EQ(r.fax_tags_fault, "BadFaxLines 0 says the page is clean: " + r.ending);
        // check() counts the same without rows.
        const pages::page_record c = doc->check(0);
        EXPECT_EQ(c.fax.damaged_rows, 1);
        EXPECT_EQ(c.fax.missing_rows, 1);
        EXPECT_EQ(c.fax.fault_text, r.fax.fault_text);
    }
    // Clean, and the tag's 0 is right.
    std::string error;
    auto clean = pages::document::open_bytes(
        group3_tiff({"EOL 1011 011 EOL 0111 10 1000", "EOL 10011 EOL 10011", "EOL 10011 EOL 10011"}, false, true), {},
        &error);
    ASSERT_TRUE(clean) << error;
    const pages::page_record c = clean->check(0);
    EXPECT_EQ(c.verdict, pages::page_verdict::clean);
    EXPECT_EQ(c.rows, 6);
    EXPECT_EQ(c.fax_tags_fault, "");
    EXPECT_TRUE(c.messages.empty());
}

// One file of pages narrow, widest and between, coded by libtiff, through
// the page layer: the document's record grows its lists for the widest
// page so far, and they serve the narrower pages after it.
TEST(t4_codec, pages_of_many_widths_through_the_layer) {
    const std::vector<tiff_sheet> sheets = {draw_sheet(sheet_kind::fax, 1728, 40, 1),
                                            draw_sheet(sheet_kind::scan, 65534, 20, 2),
                                            draw_sheet(sheet_kind::scan, 35000, 20, 3),
                                            draw_sheet(sheet_kind::photo, 32769, 16, 4)};
    tiff_layout layout;
    layout.compression = COMPRESSION_CCITTFAX3;
    layout.t4_options = GROUP3OPT_2DENCODING;
    const std::string path = temp_path("g3-widths.tif");
    ASSERT_TRUE(write_tiff(path, "w", sheets, std::vector<tiff_layout>(sheets.size(), layout)));
    std::string error;
    auto doc = pages::document::open_bytes(read_file(path), {}, &error);
    ASSERT_TRUE(doc) << error;
    const std::vector<coded_page> coded = read_coded(path);
    ASSERT_EQ(coded.size(), sheets.size());
    for (size_t i = 0; i < sheets.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        std::vector<unsigned char> rows;
        const pages::page_record r = doc->decode(uint32_t(i), &rows);
        EXPECT_EQ(r.verdict, pages::page_verdict::clean) << r.ending;
        EXPECT_EQ(r.decoder, "morvane");
        EXPECT_EQ(rows.size(), size_t(sheets[i].width + 7) / 8 * size_t(sheets[i].height));
        EXPECT_TRUE(rows == coded[i].samples);
    }
}

// Pages labelled Compression 3 whose rows have no EOLs: libtiff's CCITT RLE
// strips (rows from a byte), and its T.4 1D strips with every EOL taken
// out (rows back to back).  Each strip is read as rows without EOLs, since
// that reading decodes it cleanly, and a note says so.
TEST(t4_codec, group3_pages_coded_without_eols_are_read_as_such) {
    const tiff_sheet sheet = draw_sheet(sheet_kind::scan, 1728, 90, 11);
    const struct {
        const char *name;
        uint16_t coded_as;
        bool strip_eols;
        const char *note;
    } cases[] = {
        {"CCITT RLE labelled T.4", COMPRESSION_CCITTRLE, false,
         "Compression 3 with no EOL in 3 of 3 strips (from strip 1): read as rows without EOLs, each from a byte (as "
         "Compression 2)"},
        {"T.4 1D without its EOLs", COMPRESSION_CCITTFAX3, true,
         "Compression 3 with no EOL in 3 of 3 strips (from strip 1): read as rows without EOLs, back to back"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tiff_layout layout;
        layout.compression = c.coded_as;
        layout.rows_per_strip = 32;
        const std::string coded = temp_path("g3-coded.tif");
        ASSERT_TRUE(write_tiff(coded, "w", {sheet}, {layout}));
        const coded_page page = read_coded(coded)[0];
        const std::string path = temp_path("g3-no-eol.tif");
        TIFF *tif = TIFFOpen(path.c_str(), "w");
        ASSERT_TRUE(tif);
        tiff_layout labelled = layout;
        labelled.compression = COMPRESSION_CCITTFAX3;
        set_page_fields(tif, sheet, labelled, 0, 1);
        for (size_t strip = 0; strip < page.strips.size(); ++strip) {
            bytes data = page.strips[strip];
            if (c.strip_eols) {  // no code holds eleven zeros: each is an EOL
                std::string b;
                for (uint8_t x : data)
                    for (int i = 7; i >= 0; --i) b += (x >> i) & 1 ? '1' : '0';
                for (size_t at; (at = b.find("000000000001")) != std::string::npos;) b.erase(at, 12);
                data = bits(b);
            }
            TIFFWriteRawStrip(tif, uint32_t(strip), data.data(), tmsize_t(data.size()));
        }
        TIFFWriteDirectory(tif);
        TIFFClose(tif);
        std::string error;
        auto doc = pages::document::open_bytes(read_file(path), {}, &error);
        ASSERT_TRUE(doc) << error;
        std::vector<unsigned char> rows;
        const pages::page_record r = doc->decode(0, &rows);
        EXPECT_EQ(r.verdict, pages::page_verdict::clean) << r.ending;
        EXPECT_EQ(rows, sheet.rows);
        EXPECT_EQ(r.notes, std::vector<std::string>{c.note});
    }
    // A T.4 page that does not start with an EOL but has EOLs after: read
    // with its EOLs (the first row kept, with a note), not as rows without.
    std::string error;
    auto doc = pages::document::open_bytes(group3_tiff({"1011 011 EOL 0111 10 1000", "EOL 10011 EOL 10011",
                                                        "EOL 10011 EOL 10011"},
                                                       false, false),
                                           {}, &error);
    ASSERT_TRUE(doc) << error;
    std::vector<unsigned char> rows;
    const pages::page_record r = doc->decode(0, &rows);
    EXPECT_EQ(r.verdict, pages::page_verdict::clean) << r.ending;
    EXPECT_EQ(rows, (std::vector<unsigned char>{0x0F, 0x38, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(r.notes, std::vector<std::string>{"strip 1: no EOL before row 1: the row decodes and is kept"});
}

// A Compression 3 TIFF of one strip, these code words, 8 pixels by
// `rows` until `fields` sets more, opened through the layer (null, with
// the reason as a test failure, when it cannot be).
template <class Fields>
std::unique_ptr<pages::document> one_strip_group3(const char *name, int rows, uint32_t t4_options,
                                                  const char *words, Fields fields) {
    const std::string path = temp_path(name);
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif) {
        ADD_FAILURE() << "cannot write " << path;
        return nullptr;
    }
    tiff_layout l;
    l.compression = COMPRESSION_CCITTFAX3;
    l.t4_options = t4_options;
    set_page_fields(tif, blank_sheet(8, rows), l, 0, 1);
    fields(tif);
    bytes b = bits(words);
    TIFFWriteRawStrip(tif, 0, b.data(), tmsize_t(b.size()));
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
    std::string error;
    auto doc = pages::document::open_bytes(read_file(path), {}, &error);
    if (!doc) ADD_FAILURE() << error;
    return doc;
}

TEST(t4_codec, a_group3_page_whose_length_lies_costs_its_data_only) {
    // ImageLength 4,000,000,000 in one strip of two rows: the rest are
    // missing, counted, not stored.
    auto doc = one_strip_group3("g3-long.tif", 1, 0, "EOL 1011 011 EOL 0111 10 1000", [](TIFF *tif) {
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(4000000000u));
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(0xFFFFFFFFu));  // one strip
    });
    ASSERT_TRUE(doc);
    const auto start = std::chrono::steady_clock::now();
    const pages::page_record r = doc->check(0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    EXPECT_EQ(r.verdict, pages::page_verdict::damaged);
    EXPECT_EQ(r.fax.missing_rows, 4000000000L - 2);
    EXPECT_EQ(r.fax.damaged_rows, 0);
    EXPECT_EQ(r.rows, 2);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].text, "the data ends at byte 6, after row 2 of 4000000000");
    // decode() would hold the rows: refused.
    std::vector<unsigned char> rows;
    EXPECT_EQ(doc->decode(0, &rows).verdict, pages::page_verdict::unreadable);
}

// A TIFF page 100,000,000 pixels wide in a strip of a few bytes: decoded
// and checked by the codec with lists for its few bytes (the rows
// themselves, 12.5 MB each, are the memory it takes).
TEST(t4_codec, a_huge_width_in_a_few_bytes_through_the_layer) {
    const int w = HUGE_WIDTH;
    // The rows of the first codec case: H W0 B10 V0; V0 V0 V0; VR1 VR1 V0;
    // pass VL3 V0.
    auto doc = one_strip_group3("g3-huge-width.tif", 4, GROUP3OPT_2DENCODING,
                                "EOL 0 001 00110101 0000100 1 EOL 0 1 1 1 EOL 0 011 011 1 EOL 0 0001 0000010 1",
                                [](TIFF *tif) { TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(HUGE_WIDTH)); });
    ASSERT_TRUE(doc);
    const pages::page_record c = doc->check(0);
    EXPECT_EQ(c.verdict, pages::page_verdict::clean) << c.ending;
    EXPECT_EQ(c.rows, 4);
    std::vector<unsigned char> rows;
    const pages::page_record r = doc->decode(0, &rows);
    EXPECT_EQ(r.verdict, pages::page_verdict::clean) << r.ending;
    EXPECT_EQ(r.decoder, "morvane");
    EXPECT_TRUE(rows == huge_rows({{{0, 10}}, {{0, 10}}, {{1, 11}}, {{w - 3, w}}})) << "the rows differ";
}

#include <dirent.h>

#include "g3_input.h"

// fuzz_g3's minimised corpus: fast and plain agree on each input.
TEST(t4_codec, fast_and_plain_paths_agree_on_the_fuzz_corpus) {
    const std::string dir = std::string(MORVANE_CORPUS_DIR) + "/fuzz_g3";
    DIR *folder = opendir(dir.c_str());
    ASSERT_TRUE(folder) << dir;
    int inputs = 0;
    while (const dirent *e = readdir(folder)) {
        if (e->d_name[0] == '.') continue;
        const bytes input = read_file(dir + "/" + e->d_name);
        if (input.size() < G3_INPUT_HEAD) continue;
        const t4_params p = g3_input_params(input.data());
        const uint8_t *stream = input.data() + G3_INPUT_HEAD;
        const size_t size = input.size() - G3_INPUT_HEAD;
        ASSERT_TRUE(run_t4(stream, size, p, false) == run_t4(stream, size, p, true)) << e->d_name;
        ++inputs;
    }
    closedir(folder);
    EXPECT_GT(inputs, 0);
}
