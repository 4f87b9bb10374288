// Whole pages coded by libtiff's Group 4 encoder decode bit for bit: rows
// 1 to N as the original, row N + 1 repeating row N - 1 (white for N < 2),
// result N, and nothing on either standard stream.
#include <algorithm>

#include "cases.h"

namespace {

void expect_decodes(const bitmap &page, const std::string &name) {
    const bytes stream = g4_encode(page);
    const decoded d = decode(stream, page.width);
    EXPECT_EQ(d.result, page.height) << name;
    EXPECT_EQ(d.text.out, "") << name;
    EXPECT_EQ(d.text.err, "") << name;
    // Rows are written below line 8000; the EOFB's extra row counts as line N.
    const int written = page.height < 8000 ? page.height + 1 : 7999;
    ASSERT_EQ(d.output.size(), size_t(written) * size_t(page.stride())) << name;
    const auto row_of = [&](int n) {  // row n of the output, from 1
        return bytes(d.output.begin() + (n - 1) * page.stride(),
                     d.output.begin() + n * page.stride());
    };
    for (int y = 1; y <= std::min(page.height, written); ++y)
        ASSERT_EQ(row_of(y), page.row(y - 1)) << name << ": row " << y;
    if (page.height < 8000) {
        const bytes extra = page.height >= 2 ? page.row(page.height - 2)
                                             : bytes(size_t(page.stride()), 0);
        EXPECT_EQ(row_of(page.height + 1), extra) << name << ": the row after EOFB";
    }
}

TEST(conformance, random_noise_at_every_width) {
    const std::vector<named_page> pages = noise_pages();
    for (const named_page &p : pages) expect_decodes(p.page, p.name);
    EXPECT_EQ(pages.size(), 7u * 3);  // 7 widths, 3 densities
}

TEST(conformance, every_run_length_of_both_colours) {
    const std::vector<named_page> pages = run_length_pages();
    for (const named_page &p : pages) expect_decodes(p.page, p.name);
    EXPECT_EQ(pages.size(), 4u);  // runs 0..1499, ..., 4500..5000
}

TEST(conformance, longer_than_the_write_limit) { expect_decodes(long_page().page, "8100 rows"); }

TEST(conformance, fax_page_of_text_and_lines) { expect_decodes(fax_page().page, "A4 fax page"); }

}  // namespace
