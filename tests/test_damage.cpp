// Where a Group 4 page's damage starts, as check places it.  A row is
// damaged when its codes do not end exactly at the row's width, hold a code
// that T.6 has not, or meet an EOL or a run of 0 bits where none may stand;
// check counts the rows before the first such row as clean.
//
// Code-word cases, one for each rule; then damaged copies of pages that
// libtiff's encoder coded, each against libtiff's decoder (the row of its
// first warning) and against the clean page's rows.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cases.h"
#include "libtiff_g4.h"
#include "pages.h"
#include "support.h"
#include "tiff_pages.h"

namespace {

// ---------------------------------------------------------------------------
// Code-word cases
// ---------------------------------------------------------------------------

struct damage_case {
    const char *what;
    std::string words;   // the bare stream, as code words
    int width;
    long clean_rows;     // check's "N rows clean before it"; -1: the page is clean
    const char *fault;   // the first fault's text, up to its row and byte
};

pages::page_record check_bare(const bytes &stream, int width, pages::file_report *report = nullptr) {
    std::string error;
    pages::open_options o;
    o.width = width;
    auto doc = pages::document::open_bytes(stream, o, &error, "case.t6", true);
    EXPECT_TRUE(doc) << error;
    if (!doc) return {};
    if (report) {
        pages::check_options c;
        c.width = width;
        c.json = true;
        *report = doc->check_all(c);
    }
    return doc->check(0);
}

TEST(group4_damage, each_rule_names_the_row_where_the_damage_starts) {
    // Width 8 throughout.  ROW_DOTS (H W3 B2, V0: changes at 4 and 6),
    // ROW_BLACK (H W0 B8) and ROW_WHITE (H W8 B0) each end at 9, the
    // element after the row.
    const std::vector<damage_case> cases = {
        {"three whole rows", page_of({ROW_DOTS, ROW_BLACK, ROW_WHITE}, "EOFB"), 8, -1, ""},
        // H W0 B9: a2 at 10, a run that overruns the row.
        {"a run that overruns", page_of({ROW_DOTS, "001 00110101 000100", ROW_WHITE}, "EOFB"), 8, 1,
         "codes past the end of row 2, byte "},
        // V0 V0 to 4 and 6, then VR3 on the element after the row: a1 at 12.
        {"VR3 past the row", page_of({ROW_DOTS, "1 1 0000011", ROW_WHITE}, "EOFB"), 8, 1,
         "codes past the end of row 2, byte "},
        // H W2 B2 to 5, with a1 beyond it: a1 and a2 past the row.
        {"a1 and a2 past the row", page_of({ROW_BLACK, "001 0111 11 001 1011 11"}, "EOFB"), 8, 1,
         "codes past the end of row 2, byte "},
        // V0 to 4, then VL3 from the change at 6: a1 at 3, left of a0.
        {"a vertical code left of a0", page_of({ROW_DOTS, "1 0000010 1 1 1", ROW_WHITE}, "EOFB"), 8, 1,
         "a vertical code at or left of the coding position in row 2, byte "},
        // V0 to 4, then VL2 from the change at 6: a1 on a0, a change of
        // no width.
        {"a vertical code on a0", page_of({ROW_DOTS, "1 000010 1", ROW_WHITE}, "EOFB"), 8, 1,
         "a vertical code at or left of the coding position in row 2, byte "},
        // V0 to 4, then H B0 W2: a black run of 0 inside the row.
        {"a run of 0 inside the row", page_of({ROW_DOTS, "1 001 0000110111 0111 1", ROW_WHITE}, "EOFB"), 8, 1,
         "a horizontal run of 0 pixels inside row 2, byte "},
        // H W0 B8 (a first black pixel) and H W8 B0 (a run to the row's
        // end) are whole rows: see the first case.
        // 32 0 bits, a 1 that the reader takes for a code's start, then
        // three V0: no code holds the 0 bits.
        {"zero bits inside a code", page_of({ROW_DOTS, "0^32 1 1 1 1", ROW_WHITE}, "EOFB"), 8, 1,
         "30 or more 0 bits inside a code in row 2, byte "},
        // An EOL where row 2 starts: T.6 has no EOL but the EOFB's.
        {"an EOL inside the page", page_of({ROW_DOTS, "EOL", ROW_BLACK, ROW_WHITE}, "EOFB"), 8, 1,
         "EOL in row 2, byte 3, after 0 of 8 pixels"},
        // V0 to 4, then the EOFB: the last row is cut short.
        {"an EOFB inside a row", page_of({ROW_DOTS, "1"}, "EOFB"), 8, 1, "EOL in row 2, byte 3, after 3 of 8 pixels"},
        // An extension code, stepped over by the decoder.
        {"an extension code", page_of({ROW_DOTS, "0000001 000 1", ROW_WHITE}, "EOFB"), 8, 1,
         "an extension code in row 2, byte "},
        // An EOL for a run, the mode dropped, the row made whole by three
        // V0: the decoder's own message names the row.
        {"an EOL inside a run", page_of({ROW_DOTS, "001 1000 EOL 1 1 1", ROW_WHITE}, "EOFB"), 8, 1,
         "Unexpected EOL at line 2"},
        // The same with the rows after it out of step: the row judged.
        {"an EOL inside a run, then more damage", page_of({ROW_DOTS, "001 1000 EOL 1", ROW_WHITE}, "EOFB"), 8, 1,
         "EOL inside a run in row 2, byte "},
        // The overrun in row 2 comes before the end of the input in row 4.
        {"a fault before the message", page_of({ROW_DOTS, "001 00110101 000100", ROW_WHITE, "1"}, ""), 8, 1,
         "codes past the end of row 2, byte "},
    };
    for (const damage_case &c : cases) {
        SCOPED_TRACE(c.what);
        pages::file_report report;
        const pages::page_record r = check_bare(bits(c.words), c.width, &report);
        if (c.clean_rows < 0) {
            EXPECT_EQ(r.verdict, pages::page_verdict::clean) << r.ending;
            EXPECT_FALSE(r.fax.has_fault);
            EXPECT_NE(report.text.find("\"first_fault\":null"), std::string::npos) << report.text;
            continue;
        }
        EXPECT_EQ(r.verdict, pages::page_verdict::damaged) << r.ending;
        EXPECT_EQ(r.rows, c.clean_rows);
        ASSERT_TRUE(r.fax.has_fault);
        EXPECT_EQ(r.fax.fault_row, c.clean_rows + 1);
        EXPECT_EQ(r.fax.fault_text.compare(0, strlen(c.fault), c.fault), 0) << r.fax.fault_text;
        const std::string row = "{\"row\":" + std::to_string(c.clean_rows + 1) + ",\"strip\":1,\"byte\":";
        EXPECT_NE(report.text.find("\"first_fault\":" + row), std::string::npos) << report.text;
    }
}

// The text line names the first fault, and the JSON record the same row.
TEST(group4_damage, the_text_line_names_the_first_damaged_row) {
    pages::file_report report;
    std::string error;
    auto doc = pages::document::open_bytes(bits(page_of({ROW_DOTS, "1 1 0000011", ROW_WHITE}, "EOFB")), {8}, &error,
                                           "case.t6", true);
    ASSERT_TRUE(doc) << error;
    pages::check_options c;
    c.width = 8;
    report = doc->check_all(c);
    EXPECT_EQ(report.text, "case.t6: page 1: codes past the end of row 2, byte 3, to pixel 11 of 8 (EOFB); "
                           "1 row clean before it\n");
}

// ---------------------------------------------------------------------------
// Damaged copies of libtiff's pages, against libtiff's decoder
// ---------------------------------------------------------------------------

struct page_rows {
    std::string name;
    int width = 0, height = 0;
    bytes rows;  // PBM rows
};

page_rows sample_page() {
    page_rows p;
    p.name = "sample.pbm";
    std::ifstream in(std::string(MORVANE_EXAMPLES_DIR) + "/sample.pbm", std::ios::binary);
    std::string magic;
    in >> magic >> p.width >> p.height;
    in.get();
    p.rows.resize(size_t((p.width + 7) / 8) * size_t(p.height));
    in.read(reinterpret_cast<char *>(p.rows.data()), std::streamsize(p.rows.size()));
    if (magic != "P4" || !in) ADD_FAILURE() << "examples/sample.pbm cannot be read";
    return p;
}

std::vector<page_rows> libtiff_pages() {
    std::vector<page_rows> out = {sample_page()};
    const struct {
        const char *name;
        sheet_kind kind;
        int width, height;
    } sheets[] = {{"fax", sheet_kind::fax, 1728, 800}, {"scan", sheet_kind::scan, 1200, 500},
                  {"photo", sheet_kind::photo, 640, 300}};
    for (const auto &s : sheets) {
        const tiff_sheet t = draw_sheet(s.kind, s.width, s.height, 11);
        out.push_back({s.name, t.width, t.height, t.rows});
    }
    return out;
}

// The first row that libtiff's decoder warns about ("... at line N of
// strip 0 ...", N from 0), 1-based; 0 for none.
std::string libtiff_first_warning;
void keep_first(const char *, const char *format, va_list ap) {
    char text[512];
    vsnprintf(text, sizeof text, format, ap);
    if (libtiff_first_warning.empty()) libtiff_first_warning = text;
}

// A one-strip Group 4 TIFF of `height` rows holding `stream` as it is.
bytes tiff_of(const bytes &stream, int width, int height) {
    const std::string path = temp_path("damage.tif");
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return {};
    set_ccitt_fields(tif, width, height, COMPRESSION_CCITTFAX4, 0);
    bytes copy = stream;
    TIFFWriteRawStrip(tif, 0, copy.data(), tmsize_t(copy.size()));
    TIFFClose(tif);
    return read_file(path);
}

// libtiff's decoding of the strip into *rows, and the row of its first
// warning.
long libtiff_warned_row(const bytes &tiff, bytes *rows) {
    const std::string path = temp_path("damage-read.tif");
    write_file(path, tiff);
    TIFFErrorHandler errors = TIFFSetErrorHandler(keep_first);
    TIFFErrorHandler warnings = TIFFSetWarningHandler(keep_first);
    long row = 0;
    if (TIFF *tif = TIFFOpen(path.c_str(), "r")) {
        libtiff_first_warning.clear();
        rows->assign(size_t(TIFFStripSize(tif)), 0);
        TIFFReadEncodedStrip(tif, 0, rows->data(), tmsize_t(rows->size()));
        TIFFClose(tif);
        const size_t at = libtiff_first_warning.find(" at line ");
        if (at != std::string::npos) row = strtol(libtiff_first_warning.c_str() + at + 9, nullptr, 10) + 1;
        else if (!libtiff_first_warning.empty()) row = 1;  // a fault with no row: from the first
    }
    TIFFSetErrorHandler(errors);
    TIFFSetWarningHandler(warnings);
    return row;
}

TEST(group4_damage, never_later_than_libtiff_and_clean_rows_as_libtiff_reads_them) {
    std::mt19937 rng(29);
    long copies = 0, no_later = 0, wrong_clean = 0, earlier = 0;
    std::vector<long> gaps;  // rows from the first row not the clean page's to the first damaged row
    for (const page_rows &page : libtiff_pages()) {
        bytes stream;
        ASSERT_TRUE(libtiff_g4_encode(page.width, page.height, page.rows, temp_path("damage-code.tif").c_str(),
                                      &stream));
        const size_t stride = size_t(page.width + 7) / 8;
        struct damage {
            const char *how;
            size_t length;
            int kind;  // 0 zeroed, 1 0xFF, 2 each byte inverted, 3 one bit flipped
        };
        const damage kinds[] = {{"zeroed", 1, 0},       {"zeroed", 8, 0}, {"zeroed", 64, 0},  {"zeroed", 512, 0},
                                {"0xFF", 1, 1},         {"0xFF", 8, 1},   {"0xFF", 64, 1},    {"inverted", 1, 2},
                                {"inverted", 16, 2},    {"a bit flipped", 1, 3}};
        for (const damage &d : kinds)
            for (int place = 0; place < 8; ++place) {
                // At a quarter, the middle, three quarters, near both ends,
                // and three places at random.
                const double fractions[] = {0.25, 0.5, 0.75, 0.02, 0.97};
                const size_t room = stream.size() > d.length ? stream.size() - d.length : 0;
                const size_t at = place < 5 ? size_t(double(room) * fractions[place]) : rng() % (room + 1);
                bytes copy = stream;
                for (size_t i = at; i < at + d.length && i < copy.size(); ++i) {
                    if (d.kind == 0) copy[i] = 0;
                    if (d.kind == 1) copy[i] = 0xFF;
                    if (d.kind == 2) copy[i] = uint8_t(~copy[i]);
                    if (d.kind == 3) copy[i] ^= uint8_t(1u << (rng() % 8));
                }
                if (copy == stream) continue;
                ++copies;
                const std::string what = page.name + ", " + d.how + " " + std::to_string(d.length) + " at byte " +
                                         std::to_string(at);
                const bytes tiff = tiff_of(copy, page.width, page.height);
                bytes libtiff_rows;
                const long warned = libtiff_warned_row(tiff, &libtiff_rows);
                std::string error;
                auto doc = pages::document::open_bytes(tiff, {}, &error, "copy.tif");
                ASSERT_TRUE(doc) << error;
                bytes rows;
                const pages::page_record r = doc->decode(0, &rows);
                const pages::page_record checked = doc->check(0);
                EXPECT_EQ(checked.rows, r.rows) << what;
                const long first_damaged = r.verdict == pages::page_verdict::clean ? page.height + 1 : r.rows + 1;
                // libtiff's warning, or none (a page it reads whole).
                if (warned == 0 || first_damaged <= warned) {
                    ++no_later;
                    if (warned == 0 || first_damaged < warned) ++earlier;
                } else {
                    ADD_FAILURE() << what << ": check's damage from row " << first_damaged << ", libtiff's from row "
                                  << warned << " (" << libtiff_first_warning << ")";
                }
                // Every row counted clean is the row that libtiff's decoder
                // reads there.  Where it is not the clean page's row, the
                // damage coded another row whole, as T.6 codes a row: no
                // reader of the data can tell.  Those are counted.
                long bad = -1;
                for (long y = 0; y < r.rows; ++y) {
                    const size_t row = size_t(y) * stride;
                    ASSERT_LE(row + stride, rows.size()) << what;
                    ASSERT_LE(row + stride, libtiff_rows.size()) << what;
                    if (memcmp(&rows[row], &libtiff_rows[row], stride) != 0) {
                        ADD_FAILURE() << what << ": row " << y + 1 << " counted clean differs from libtiff's";
                        break;
                    }
                    if (bad < 0 && memcmp(&rows[row], &page.rows[row], stride) != 0) bad = y + 1;
                }
                if (bad > 0) {
                    ++wrong_clean;
                    gaps.push_back(r.rows + 1 - bad);
                }
            }
    }
    printf("%ld damaged copies: %ld place the damage no later than libtiff (%ld earlier or where libtiff "
           "warns not); %ld count a row clean that is not the clean page's (libtiff's decoder reads it alike), "
           "the damage found a median %ld rows after it\n",
           copies, no_later, earlier, wrong_clean, gaps.empty() ? 0L : (std::sort(gaps.begin(), gaps.end()), gaps[gaps.size() / 2]));
    EXPECT_GT(copies, 300);
}

}  // namespace
