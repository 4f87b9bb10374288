// Pages as wide and strips as tall as real files have them: rows up to
// 65534 pixels (PDFs hold CCITT images 5100, 8992, 9258 and 35000 wide),
// and TIFF strips of any height (the page layer lifts the decoder's row
// write limit for a strip: 65536 rows, and 8000, the first past
// morvane()'s limit).  Every page equals libtiff's rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pages.h"
#include "support.h"
#include "tiff_pages.h"

namespace {

// `sheet` written by libtiff's encoder as a one-page TIFF (`name` in the
// test's folder), read back by libtiff (its rows must be the ones drawn,
// or the oracle is wrong), then decoded through the page layer: clean, and
// libtiff's rows.
void expect_decodes_as_libtiff(const tiff_sheet &sheet, const tiff_layout &layout, const std::string &name,
                               const std::string &what) {
    const std::string path = temp_path(name);
    ASSERT_TRUE(write_tiff(path, "w", {sheet}, {layout})) << what;
    const std::vector<tiff_sheet> oracle = libtiff_sheets(path);
    ASSERT_EQ(oracle.size(), 1u) << what;
    ASSERT_EQ(oracle[0].rows, sheet.rows) << what << ": libtiff's own rows";
    std::string error;
    auto doc = pages::document::open(path, {}, &error);
    ASSERT_TRUE(doc) << what << ": " << error;
    std::vector<unsigned char> rows;
    const pages::page_record r = doc->decode(0, &rows);
    EXPECT_EQ(r.verdict, pages::page_verdict::clean) << what << ": " << r.ending;
    EXPECT_TRUE(rows == oracle[0].rows) << what << ": " << rows.size() << " bytes, libtiff " << oracle[0].rows.size();
}

TEST(wide_pages, decode_and_equal_libtiffs_rows) {
    const int widths[] = {5001, 5100, 8992, 9258, 35000, 65534};
    for (const int width : widths)
        for (const sheet_kind kind : {sheet_kind::fax, sheet_kind::photo}) {
            const std::string what = std::to_string(width) + (kind == sheet_kind::fax ? " fax" : " photo");
            tiff_layout layout;
            layout.rows_per_strip = 16;
            expect_decodes_as_libtiff(draw_sheet(kind, width, 60, uint32_t(width)), layout, "wide.tif", what);
        }
    // The first width past the codec's is refused, with its reason.
    const tiff_sheet sheet = blank_sheet(65535, 4);
    const std::string path = temp_path("wider.tif");
    ASSERT_TRUE(write_tiff(path, "w", {sheet}, {tiff_layout{}}));
    std::string error;
    auto doc = pages::document::open(path, {}, &error);
    ASSERT_TRUE(doc) << error;
    std::vector<unsigned char> rows;
    const pages::page_record r = doc->decode(0, &rows);
    EXPECT_NE(r.verdict, pages::page_verdict::clean);
    EXPECT_NE(r.ending.find("width 65535 is above 65534"), std::string::npos) << r.ending;
}

TEST(tall_strips, decode_whole_and_equal_libtiffs_rows) {
    const struct {
        int width, height;
        uint32_t rows_per_strip;  // 0: one strip
    } cases[] = {
        {1, 65536, 0},       // a one-pixel column in one strip
        {37, 65536, 0},
        {200, 8000, 0},      // the first height past morvane()'s 7999 rows
        {200, 7999, 0},
        {64, 70000, 65536},  // a strip of 65536 rows and one of 4464
    };
    for (const auto &c : cases) {
        const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height);
        tiff_layout layout;
        layout.rows_per_strip = c.rows_per_strip;
        expect_decodes_as_libtiff(draw_sheet(sheet_kind::scan, c.width, c.height, uint32_t(c.height)), layout,
                                  "tall.tif", what);
    }
}

}  // namespace

namespace {

// `sheet` as one page of strips that libtiff encodes last strip first: each
// strip is appended to the file, so the strips lie in the reverse of their
// order, none right after the one before it.
void write_strips_backwards(const std::string &path, const tiff_sheet &sheet, const tiff_layout &layout) {
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(tif);
    set_page_fields(tif, sheet, layout, 0, 1);
    const std::vector<uint8_t> samples = stored_samples(sheet, layout);
    const uint32_t rps = layout.rows_per_strip, height = uint32_t(sheet.height);
    const size_t stride = size_t(sheet.stride());
    for (uint32_t strip = (height + rps - 1) / rps; strip-- > 0;) {
        const uint32_t y = strip * rps, n = std::min(rps, height - y);
        std::vector<uint8_t> part(samples.begin() + long(y * stride), samples.begin() + long((y + n) * stride));
        ASSERT_GE(TIFFWriteEncodedStrip(tif, strip, part.data(), tmsize_t(part.size())), 0);
    }
    ASSERT_TRUE(TIFFWriteDirectory(tif));
    TIFFClose(tif);
}

}  // namespace

// A page's strips are read in one go where they lie back to back, else one
// by one: either way, each strip's own bytes (bits reversed for FillOrder
// 2), for every page of a file, equal to libtiff's rows.
TEST(many_strips, read_in_one_go_or_one_by_one_equal_libtiffs_rows) {
    struct layout_case {
        const char *what;
        uint32_t rows_per_strip;
        bool lsb_first, black_is_zero;
    };
    const layout_case cases[] = {
        {"one-row strips", 1, false, false},
        {"one-row strips, FillOrder 2", 1, true, false},
        {"7-row strips, BlackIsZero", 7, false, true},
        {"7-row strips, FillOrder 2, BlackIsZero", 7, true, true},
    };
    for (const layout_case &c : cases) {
        tiff_layout layout;
        layout.rows_per_strip = c.rows_per_strip;
        layout.lsb_first = c.lsb_first;
        layout.black_is_zero = c.black_is_zero;
        const tiff_sheet fax = draw_sheet(sheet_kind::fax, 1728, 90, 31), photo = draw_sheet(sheet_kind::photo, 600, 50, 7);
        // Back to back, two pages: each page's strips from its own bytes.
        const std::string path = temp_path("strips.tif");
        ASSERT_TRUE(write_tiff(path, "w", {fax, photo}, {layout, layout})) << c.what;
        const std::vector<tiff_sheet> oracle = libtiff_sheets(path);
        ASSERT_EQ(oracle.size(), 2u) << c.what;
        std::string error;
        auto doc = pages::document::open(path, {}, &error);
        ASSERT_TRUE(doc) << c.what << ": " << error;
        for (uint32_t p = 0; p < 2; ++p) {
            ASSERT_EQ(oracle[p].rows, (p ? photo : fax).rows) << c.what << ": libtiff's own rows";
            std::vector<unsigned char> rows;
            const pages::page_record r = doc->decode(p, &rows);
            EXPECT_EQ(r.verdict, pages::page_verdict::clean) << c.what << ", page " << p + 1 << ": " << r.ending;
            EXPECT_TRUE(rows == oracle[p].rows) << c.what << ", page " << p + 1;
        }
        // Last strip first in the file: read one by one.
        const std::string backwards = temp_path("backwards.tif");
        write_strips_backwards(backwards, fax, layout);
        const std::vector<tiff_sheet> backwards_oracle = libtiff_sheets(backwards);
        ASSERT_EQ(backwards_oracle.size(), 1u) << c.what;
        ASSERT_EQ(backwards_oracle[0].rows, fax.rows) << c.what << ": libtiff's own rows, strips backwards";
        auto back_doc = pages::document::open(backwards, {}, &error);
        ASSERT_TRUE(back_doc) << c.what << ": " << error;
        std::vector<unsigned char> rows;
        const pages::page_record r = back_doc->decode(0, &rows);
        EXPECT_EQ(r.verdict, pages::page_verdict::clean) << c.what << ", strips backwards: " << r.ending;
        EXPECT_TRUE(rows == fax.rows) << c.what << ", strips backwards";
    }
}
