#include "cases.h"

#include <algorithm>
#include <cmath>
#include <random>

const char *const ROW_DOTS = "001 1000 11 1";          // H W3 B2, V0
const char *const ROW_BLACK = "001 00110101 000101";   // H W0 B8
const char *const ROW_WHITE = "001 10011 0000110111";  // H W8 B0

std::string page_of(std::initializer_list<const char *> rows, const char *tail) {
    std::string words;
    for (const char *r : rows) words += std::string(r) + " ";
    return words + tail;
}

const std::vector<fault_case> &fault_cases() {
    static const std::vector<fault_case> cases = {
        // N rows and EOFB: N + 1 rows, the last repeating row N - 1.
        {"three_rows", page_of({ROW_DOTS, ROW_BLACK, ROW_WHITE}, "EOFB"), 8, 3,
         {0x18, 0xFF, 0x00, 0xFF}, "", ""},
        {"one_row", page_of({ROW_BLACK}, "EOFB"), 8, 1, {0xFF, 0x00}, "", ""},
        {"only_eofb", "EOFB", 8, 0, {0x00}, "", ""},
        {"only_eofb_width_12", "EOFB", 12, 0, {0x00, 0x00}, "", ""},
        // Without EOFB: N rows, N + 1, and the length of the input twice.
        {"no_eofb", page_of({ROW_DOTS, ROW_BLACK, ROW_WHITE}, ""), 8, 4, {0x18, 0xFF, 0x00}, "-1",
         "unexpected EOF at byte 6/6\n"},
        {"empty_input", "", 8, 1, {}, "-1", "unexpected EOF at byte 0/0\n"},
        // An EOL mid-row: the rest of the row as its buffer held it (row 1),
        // and the line number stays; the next EOL is then EOFB.
        {"eol_mid_row", page_of({ROW_BLACK, ROW_WHITE, "001 1000 11 EOL"}, "EOL"), 8, 2,
         {0xFF, 0x00, 0x1B}, "", ""},
        // Faults in row k: k, and the rows before k.
        {"run_overflow_in_row_2", page_of({ROW_DOTS}, "001 0^8 1 1^21"), 8, 2, {0x18}, "",
         "symbol overflow in line 2, byte 6 (403fffff), phase W, skipping to EOL\n"},
        {"runaway_in_row_2", page_of({ROW_BLACK}, "000010"), 8, 2, {0xFF}, "",
         "oops: parameter runaway!"},
        // A mode code overflow followed by an EOL: k - 1.
        {"mode_overflow_in_row_3", "1 1 0^29 1 EOL", 8, 2, {0x00, 0x00}, "",
         "symbol overflow in line 3, byte 4 (40000001), skipping to EOL\n"},
        {"negative_width", page_of({ROW_DOTS}, "EOFB"), -1, 1, {}, "",
         "oops: parameter runaway!"},
        {"width_0", "1 1 1 EOFB", 0, 3, {}, "", ""},
        // Extension: reported, its three bits dropped, the row goes on.
        {"extension", page_of({"0000001 000 1"}, "EOFB"), 8, 1, {0x00, 0x00}, "",
         "<EXT> detected at 1/1: not supported.\n"},
        // EOL for the second run: the mode is dropped, and that EOL does not
        // count towards the EOFB.
        {"eol_for_a_run", page_of({"001 1000 EOL 1"}, "EOFB"), 8, 1, {0x00, 0x00}, "",
         "Unexpected EOL at line 1\n"},
        // 26 bytes of one-bit rows, and no EOFB: the byte count in hex.
        {"no_eofb_after_26_bytes", "1^208", 8, 209, bytes(208, 0), "-1",
         "unexpected EOF at byte 26/1A\n"},
    };
    return cases;
}

namespace {

bitmap noise_page(int width, int height, double black, uint32_t seed) {
    std::mt19937 rng(seed);
    std::bernoulli_distribution pixel(black);
    bitmap page = blank_page(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (pixel(rng)) page.set(x, y);
    return page;
}

}  // namespace

std::vector<named_page> noise_pages() {
    std::vector<named_page> pages;
    for (int width : {1, 7, 8, 9, 1728, 2560, 5000})
        for (int percent : {50, 5, 95}) {
            const int height = width < 100 ? 300 : 60;
            pages.push_back({"noise_" + std::to_string(width) + "_" + std::to_string(percent),
                             noise_page(width, height, percent / 100.0,
                                        uint32_t(width * 7 + percent))});
        }
    return pages;
}

// Against a white row above, libtiff codes a row that changes once with the
// horizontal mode: a white row start of L pixels codes white L and black
// 5000 - L; a black row start codes white 0 and black L.  The runs cover 0
// to 5000 in both colours, make-up and extended codes included.
std::vector<named_page> run_length_pages() {
    const int width = 5000;
    std::vector<named_page> pages;
    for (int first = 0; first <= width; first += 1500) {
        const int last = std::min(first + 1499, width);
        bitmap page = blank_page(width, 4 * (last - first + 1));
        for (int run = first; run <= last; ++run) {
            const int y = 4 * (run - first);
            for (int x = run; x < width; ++x) page.set(x, y);
            for (int x = 0; x < run; ++x) page.set(x, y + 2);
        }
        pages.push_back({"runs_from_" + std::to_string(first), page});
    }
    return pages;
}

named_page long_page() { return {"rows_8100", noise_page(64, 8100, 0.1, 99)}; }

// A fax-like A4 page at 204 x 196 dpi: lines of text in a blocky font, a
// table, a frame, a diagonal, a circle and a filled logo.
named_page fax_page() {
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
    return {"fax_a4", page};
}

