// Whole pages coded by libtiff's Group 4 encoder decode bit for bit: rows
// 1 to N as the original, row N + 1 repeating row N - 1 (white for N < 2),
// result N, and nothing on either standard stream.
#include <algorithm>
#include <cmath>
#include <random>

#include "support.h"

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

bitmap noise(int width, int height, double black, uint32_t seed) {
    std::mt19937 rng(seed);
    std::bernoulli_distribution pixel(black);
    bitmap page = blank_page(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (pixel(rng)) page.set(x, y);
    return page;
}

TEST(conformance, random_noise_at_every_width) {
    for (int width : {1, 7, 8, 9, 1728, 2560, 5000})
        for (double black : {0.5, 0.05, 0.95}) {
            const int height = width < 100 ? 300 : 60;
            expect_decodes(noise(width, height, black, uint32_t(width * 7 + int(black * 100))),
                           "noise " + std::to_string(width) + " " + std::to_string(black));
        }
}

TEST(conformance, every_run_length_of_both_colours) {
    // Against a white row above, libtiff codes a row that changes once with
    // the horizontal mode: a white row start of L pixels codes white L and
    // black 5000 - L; a black row start codes white 0 and black L.  The runs
    // cover 0 to 5000 in both colours, make-up and extended codes included.
    const int width = 5000;
    for (int first = 0; first <= width; first += 1500) {
        const int last = std::min(first + 1499, width);
        bitmap page = blank_page(width, 4 * (last - first + 1));
        for (int run = first; run <= last; ++run) {
            const int y = 4 * (run - first);
            for (int x = run; x < width; ++x) page.set(x, y);
            for (int x = 0; x < run; ++x) page.set(x, y + 2);
        }
        expect_decodes(page, "runs from " + std::to_string(first));
    }
}

TEST(conformance, longer_than_the_write_limit) {
    expect_decodes(noise(64, 8100, 0.1, 99), "8100 rows");
}

// A fax-like A4 page at 204 x 196 dpi: lines of text in a blocky font, a
// table, a frame, a diagonal, a circle and a filled logo.
bitmap fax_page() {
    const int width = 1728, height = 2287;
    bitmap page = blank_page(width, height);
    const auto fill = [&](int x0, int y0, int x1, int y1) {
        for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(width, x1); ++x) page.set(x, y);
    };
    std::mt19937 rng(4);
    // Text: glyphs of 5 x 7 cells drawn 3 pixels a cell, words of 2 to 9.
    for (int line = 0; line < 40; ++line) {
        const int y = 300 + line * 40;
        int x = 120;
        while (x < width - 160) {
            const int letters = 2 + int(rng() % 8);
            for (int l = 0; l < letters; ++l, x += 18)
                for (int cy = 0; cy < 7; ++cy)
                    for (int cx = 0; cx < 5; ++cx)
                        if (rng() % 3 == 0) fill(x + 3 * cx, y + 3 * cy, x + 3 * cx + 3, y + 3 * cy + 3);
            x += 18;
        }
    }
    // Table of 4 x 6 cells below the text.
    for (int r = 0; r <= 6; ++r) fill(120, 1950 + r * 40, 1608, 1952 + r * 40);
    for (int c = 0; c <= 4; ++c) fill(120 + c * 372, 1950, 122 + c * 372, 2192);
    // Frame, diagonal, circle and logo in the header.
    fill(60, 60, 1668, 63);
    fill(60, 2240, 1668, 2243);
    for (int t = 0; t < 200; ++t) fill(1300 + t, 80 + t, 1302 + t, 82 + t);
    for (int a = 0; a < 2000; ++a) {
        const double r = 2 * 3.14159265358979 * a / 2000;
        const int cx = 1550 + int(std::lround(80 * std::cos(r)));
        const int cy = 180 + int(std::lround(80 * std::sin(r)));
        fill(cx, cy, cx + 2, cy + 2);
    }
    fill(120, 100, 400, 220);
    // A white hole in the logo.
    for (int y = 130; y < 190; ++y)
        for (int x = 160; x < 360; ++x) page.data[y * page.stride() + x / 8] &= uint8_t(~(0x80 >> (x % 8)));
    return page;
}

TEST(conformance, fax_page_of_text_and_lines) { expect_decodes(fax_page(), "A4 fax page"); }

}  // namespace
