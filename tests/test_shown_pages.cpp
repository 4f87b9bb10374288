// A TIFF page's rows as its Orientation shows them, through the page
// layer's API (what the Python package takes): each of the eight against
// tifftopnm, which applies the tag itself with -byrow; the rows as stored
// on request.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pages.h"
#include "support.h"
#include "tiff_pages.h"

namespace {

// tifftopnm -byrow's PBM of the file: its width, height and rows; false
// where there is no tifftopnm.
bool tifftopnm_rows(const std::string &path, long *width, long *height, std::vector<unsigned char> *rows) {
    FILE *p = popen(("tifftopnm -byrow '" + path + "' 2>/dev/null").c_str(), "r");
    if (!p) return false;
    std::vector<unsigned char> all;
    unsigned char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) all.insert(all.end(), buffer, buffer + n);
    if (pclose(p) != 0 || all.size() < 3 || all[0] != 'P' || all[1] != '4') return false;
    const std::string text(all.begin(), all.end());
    size_t at = 2;
    const auto number = [&]() {
        while (at < text.size() && isspace(static_cast<unsigned char>(text[at]))) ++at;
        long n = 0;
        while (at < text.size() && isdigit(static_cast<unsigned char>(text[at]))) n = n * 10 + (text[at++] - '0');
        return n;
    };
    *width = number();
    *height = number();
    rows->assign(all.begin() + long(at) + 1, all.end());
    return true;
}

}  // namespace

TEST(page_layer, rows_shown_as_every_orientation_says_equal_tifftopnms) {
    if (system("command -v tifftopnm >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tifftopnm";
    tiff_sheet page = draw_sheet(sheet_kind::fax, 171, 93, 21);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 30; ++x) page.set(x, y);  // a corner block: no two orientations look alike
    for (uint16_t o = 1; o <= 8; ++o) {
        SCOPED_TRACE("Orientation " + std::to_string(o));
        tiff_layout l;
        l.rows_per_strip = 32;
        l.orientation = o;
        const std::string path = temp_path("orientation.tif");
        ASSERT_TRUE(write_tiff(path, "w", {page}, {l}));
        long width = 0, height = 0;
        std::vector<unsigned char> want;
        ASSERT_TRUE(tifftopnm_rows(path, &width, &height, &want));

        std::string error;
        auto doc = pages::document::open(path, {}, &error);
        ASSERT_TRUE(doc) << error;
        EXPECT_EQ(doc->info(0).orientation, o);
        std::vector<unsigned char> rows;
        const pages::page_record shown = doc->decode(0, &rows, pages::row_order::shown);
        EXPECT_EQ(shown.verdict, pages::page_verdict::clean);
        EXPECT_EQ(shown.orientation, o);
        EXPECT_EQ(shown.rows_width, width);
        EXPECT_EQ(long(rows.size()), height * ((width + 7) / 8));
        EXPECT_TRUE(rows == want);
        // As stored: the page as drawn, whatever the tag.
        const pages::page_record stored = doc->decode(0, &rows, pages::row_order::stored);
        EXPECT_EQ(stored.rows_width, page.width);
        EXPECT_TRUE(rows == page.rows);
    }
}

// A refused page gives no rows: none of the page decoded before it stay in
// the caller's vector.
TEST(page_layer, a_refused_page_leaves_no_rows_of_the_page_before) {
    const std::string path = temp_path("refused-second.tif");
    ASSERT_TRUE(write_tiff(path, "w", {draw_sheet(sheet_kind::fax, 300, 40, 22), draw_sheet(sheet_kind::fax, 65600, 8, 23)},
                           {tiff_layout{}, tiff_layout{}}));
    std::string error;
    auto doc = pages::document::open(path, {}, &error);
    ASSERT_TRUE(doc) << error;
    std::vector<unsigned char> rows;
    EXPECT_EQ(doc->decode(0, &rows).verdict, pages::page_verdict::clean);
    EXPECT_EQ(rows.size(), size_t(40 * 38));
    const pages::page_record refused = doc->decode(1, &rows, pages::row_order::shown);
    EXPECT_EQ(refused.verdict, pages::page_verdict::unreadable);
    EXPECT_EQ(refused.ending, "width 65600 is above 65534");
    EXPECT_TRUE(rows.empty());
}
