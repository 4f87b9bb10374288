// Draws the sample page, a fax-like A4 page at 204 x 196 dpi (1728 x 2287
// pixels) of text, a table and line art, and writes it twice:
//   sample.pbm  the source image, a binary PBM;
//   sample.t6   its bare T.6 stream, coded by libtiff's Group 4 encoder.
// Built and run by make-sample.sh; the output is deterministic.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "libtiff_g4.h"

namespace {

// The width is a multiple of 8, so a row is exactly 216 bytes with no padding bits. A width that
// is not would need this division rounded up, or the last pixels of a row would land in the first
// byte of the next.
const int WIDTH = 1728, HEIGHT = 2287, STRIDE = WIDTH / 8;
// The one canvas that the drawing helpers mark and both writers read: rows from top to bottom, 1
// for black, first pixel in the top bit. It starts all white.
std::vector<uint8_t> page(size_t(STRIDE) * HEIGHT, 0);

// Clips to the page, so the shapes above it may run over an edge without writing outside the
// buffer. It only sets bits, so overlapping strokes stay black. Pixel x = 10 is byte 1 of its row,
// mask 0x80 >> 2 = 0x20.
void dot(int x, int y) {
    if (x >= 0 && x < WIDTH && y >= 0 && y < HEIGHT) page[size_t(y) * STRIDE + x / 8] |= 0x80 >> (x % 8);
}

// The open upper ends let neighbouring font cells meet without a gap or an overlap. An empty or
// reversed range draws nothing.
void box(int x0, int y0, int x1, int y1) {  // filled, [x0, x1) x [y0, y1)
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) dot(x, y);
}

// Steps one pixel at a time along the longer axis, both ends included, so the stroke has no gaps.
// From (0, 0) to (10, 4) there are 10 steps, and step 5 falls on (5, 2). When both ends coincide,
// the divisor is held at 1 and one square is drawn.
void line(int x0, int y0, int x1, int y1, int thick) {
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= steps; ++i) {
        const int x = x0 + (x1 - x0) * i / std::max(steps, 1);
        const int y = y0 + (y1 - y0) * i / std::max(steps, 1);
        // The pen is a square of side `thick`. An odd size is centred, 3 covering x - 1 to x + 1;
        // an even one leans up and left, 4 covering x - 2 to x + 1.
        box(x - thick / 2, y - thick / 2, x - thick / 2 + thick, y - thick / 2 + thick);
    }
}

// Takes 8r samples around a circumference of about 6.28r pixels, so neighbouring samples lie less
// than a pixel apart and the outline stays closed. A radius of 0 draws nothing.
void circle(int cx, int cy, int r, int thick) {
    for (int a = 0; a < 8 * r; ++a) {
        const double t = 2 * M_PI * a / (8 * r);
        const int x = cx + int(std::lround(r * std::cos(t))), y = cy + int(std::lround(r * std::sin(t)));
        box(x - thick / 2, y - thick / 2, x - thick / 2 + thick, y - thick / 2 + thick);
    }
}

// A 5 x 7 font: seven rows of five bits a glyph, for capitals, digits and
// a little punctuation; lower case is drawn as capitals.
struct glyph {
    char c;
    // Top row first, leftmost column first; text() paints a cell for each '1'.
    const char *rows[7];
};
// Searched from end to end for each character, so the order is free. A key in lower case is
// reachable only if text() exempts it from capitals, as it does 'x'.
const glyph FONT[] = {
    {'A', {"01110", "10001", "10001", "11111", "10001", "10001", "10001"}},
    {'B', {"11110", "10001", "10001", "11110", "10001", "10001", "11110"}},
    {'C', {"01110", "10001", "10000", "10000", "10000", "10001", "01110"}},
    {'D', {"11110", "10001", "10001", "10001", "10001", "10001", "11110"}},
    {'E', {"11111", "10000", "10000", "11110", "10000", "10000", "11111"}},
    {'F', {"11111", "10000", "10000", "11110", "10000", "10000", "10000"}},
    {'G', {"01110", "10001", "10000", "10111", "10001", "10001", "01111"}},
    {'H', {"10001", "10001", "10001", "11111", "10001", "10001", "10001"}},
    {'I', {"01110", "00100", "00100", "00100", "00100", "00100", "01110"}},
    {'J', {"00111", "00010", "00010", "00010", "00010", "10010", "01100"}},
    {'K', {"10001", "10010", "10100", "11000", "10100", "10010", "10001"}},
    {'L', {"10000", "10000", "10000", "10000", "10000", "10000", "11111"}},
    {'M', {"10001", "11011", "10101", "10101", "10001", "10001", "10001"}},
    {'N', {"10001", "10001", "11001", "10101", "10011", "10001", "10001"}},
    {'O', {"01110", "10001", "10001", "10001", "10001", "10001", "01110"}},
    {'P', {"11110", "10001", "10001", "11110", "10000", "10000", "10000"}},
    {'Q', {"01110", "10001", "10001", "10001", "10101", "10010", "01101"}},
    {'R', {"11110", "10001", "10001", "11110", "10100", "10010", "10001"}},
    {'S', {"01111", "10000", "10000", "01110", "00001", "00001", "11110"}},
    {'T', {"11111", "00100", "00100", "00100", "00100", "00100", "00100"}},
    {'U', {"10001", "10001", "10001", "10001", "10001", "10001", "01110"}},
    {'V', {"10001", "10001", "10001", "10001", "10001", "01010", "00100"}},
    {'W', {"10001", "10001", "10001", "10101", "10101", "10101", "01010"}},
    {'X', {"10001", "10001", "01010", "00100", "01010", "10001", "10001"}},
    {'Y', {"10001", "10001", "10001", "01010", "00100", "00100", "00100"}},
    {'Z', {"11111", "00001", "00010", "00100", "01000", "10000", "11111"}},
    {'0', {"01110", "10001", "10011", "10101", "11001", "10001", "01110"}},
    {'1', {"00100", "01100", "00100", "00100", "00100", "00100", "01110"}},
    {'2', {"01110", "10001", "00001", "00010", "00100", "01000", "11111"}},
    {'3', {"11111", "00010", "00100", "00010", "00001", "10001", "01110"}},
    {'4', {"00010", "00110", "01010", "10010", "11111", "00010", "00010"}},
    {'5', {"11111", "10000", "11110", "00001", "00001", "10001", "01110"}},
    {'6', {"00110", "01000", "10000", "11110", "10001", "10001", "01110"}},
    {'7', {"11111", "00001", "00010", "00100", "01000", "01000", "01000"}},
    {'8', {"01110", "10001", "10001", "01110", "10001", "10001", "01110"}},
    {'9', {"01110", "10001", "10001", "01111", "00001", "00010", "01100"}},
    {'.', {"00000", "00000", "00000", "00000", "00000", "01100", "01100"}},
    {',', {"00000", "00000", "00000", "00000", "01100", "00100", "01000"}},
    {':', {"00000", "01100", "01100", "00000", "01100", "01100", "00000"}},
    {'-', {"00000", "00000", "00000", "11111", "00000", "00000", "00000"}},
    {'/', {"00000", "00001", "00010", "00100", "01000", "10000", "00000"}},
    {'(', {"00010", "00100", "01000", "01000", "01000", "00100", "00010"}},
    {')', {"01000", "00100", "00010", "00010", "00010", "00100", "01000"}},
    {'\'', {"00100", "00100", "01000", "00000", "00000", "00000", "00000"}},
    {'+', {"00000", "00100", "00100", "11111", "00100", "00100", "00000"}},
    {'x', {"00000", "00000", "10001", "01010", "00100", "01010", "10001"}},
};

// Draws `text` from (x, y) at `scale` pixels a font cell; returns the width.
int text(int x, int y, const std::string &s, int scale) {
    const int start = x;
    for (char ch : s) {
        // The small x has a glyph of its own, as a multiplication sign, so it escapes the
        // capitals. The cast matters because toupper is undefined for a negative char.
        const char c = ch == 'x' ? 'x' : char(std::toupper(static_cast<unsigned char>(ch)));
        // A character without a glyph draws nothing but still advances below, which is how spaces
        // work.
        for (const glyph &g : FONT)
            if (g.c == c)
                for (int r = 0; r < 7; ++r)
                    for (int k = 0; k < 5; ++k)
                        if (g.rows[r][k] == '1')
                            box(x + k * scale, y + r * scale, x + (k + 1) * scale, y + (r + 1) * scale);
        // Five cells of glyph and one of gap: 18 pixels a character at scale 3.
        x += 6 * scale;
    }
    // The gap after the last character counts too: "TO:" at scale 4 gives 72. An empty string
    // gives 0.
    return x - start;
}

// Works down the page with `y` as a running cursor, so a change in the height of the fields, the
// body or the table moves all that follows, up to the signature block, which is placed from the
// bottom edge instead.
void draw() {
    const int left = 110, right = WIDTH - 110;
    // Header: title, a logo of circles and rays, rules.
    text(left, 110, "FACSIMILE TRANSMISSION", 6);
    circle(1520, 150, 70, 5);
    circle(1520, 150, 40, 3);
    for (int k = 0; k < 12; ++k) {
        const double t = 2 * M_PI * k / 12;
        // Twelve rays, 30 degrees apart, from radius 45 to 66, which keeps them between the rings
        // of radius 40 and 70.
        line(1520 + int(45 * std::cos(t)), 150 + int(45 * std::sin(t)), 1520 + int(66 * std::cos(t)),
             150 + int(66 * std::sin(t)), 3);
    }
    box(left, 240, right, 246);
    box(left, 252, right, 254);

    const char *fields[][2] = {
        {"TO:", "DOCUMENT IMAGING DEPARTMENT"}, {"FROM:", "MORVANE TEST BENCH"},
        {"DATE:", "2026-12-23"},                {"PAGES:", "1 (INCLUDING THIS COVER)"},
        {"RE:", "GROUP 4 DECODING SAMPLE"},
    };
    int y = 300;
    for (const auto &f : fields) {
        text(left, y, f[0], 4);
        // The longest label, "PAGES:", is 144 pixels wide at this scale, well short of the 260
        // where the values start.
        text(left + 260, y, f[1], 4);
        y += 50;
    }
    box(left, y + 10, right, y + 13);

    // Body text.
    const char *body[] = {
        "THIS PAGE WAS CODED BY A GROUP 4 ENCODER, AS A FAX MACHINE OR A",
        "DOCUMENT SCANNER CODES IT: EVERY ROW IS DESCRIBED BY THE PLACES",
        "WHERE ITS COLOUR CHANGES, MEASURED AGAINST THE ROW ABOVE IT.",
        "",
        "THE DECODER REBUILDS EACH ROW FROM THE VERTICAL, HORIZONTAL AND",
        "PASS MODES, AND WRITES IT AS PACKED BITS: 1 FOR BLACK, 0 FOR",
        "WHITE, THE FIRST PIXEL IN THE MOST SIGNIFICANT BIT.",
        "",
        "PLEASE CHECK THE TABLE BELOW AND SIGN WHERE INDICATED.",
    };
    y += 50;
    // An empty string draws nothing but still moves down 36 pixels, giving the gap between
    // paragraphs.
    for (const char *l : body) {
        text(left, y, l, 3);
        y += 36;
    }

    // A table of four columns.
    const int columns[] = {left, left + 520, left + 820, left + 1120, right};
    const char *cells[][4] = {
        {"PAGE", "WIDTH", "ROWS", "RESULT"},  {"COVER", "1728", "2287", "2287"},
        {"LETTER", "1728", "2200", "2200"},   {"DRAWING (A3)", "2432", "3000", "3000"},
        {"SCAN 300 DPI", "2480", "3508", "3508"}, {"THUMBNAIL", "64", "90", "90"},
    };
    // `rows` must equal the number of entries in `cells`, header included, since the loops below
    // index by it.
    const int top = y + 30, row_h = 56, rows = 6;
    // One more rule than rows, to close the bottom. The first two, around the header, are 4 pixels
    // thick and the others 2.
    for (int r = 0; r <= rows; ++r) box(left, top + r * row_h, right, top + r * row_h + (r <= 1 ? 4 : 2));
    // The five positions are the edges of four columns. The extra 2 pixels carry each vertical
    // through the bottom rule.
    for (int c : columns) box(c, top, c + 3, top + rows * row_h + 2);
    // Must come before the inversion below, which flips whatever is already there: black letters
    // turn white and the ground turns black.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 4; ++c) text(columns[c] + 20, top + r * row_h + 17, cells[r][c], 3);
    // The header row inverted: white letters on black.
    for (int yy = top + 8; yy < top + row_h - 4; ++yy)
        for (int x = left + 8; x < right - 8; ++x) page[size_t(yy) * STRIDE + x / 8] ^= 0x80 >> (x % 8);

    // Line art: a plot with axes, a grid and a curve, and a drawing.
    y = top + rows * row_h + 70;
    // The plot's origin is its lower left corner. Page y grows downwards, so heights are
    // subtracted from `py`.
    const int px = left + 60, py = y + 420, pw = 800, ph = 380;
    line(px, py, px + pw, py, 3);
    line(px, py, px, py - ph, 3);
    for (int k = 1; k <= 8; ++k) line(px + k * 100, py - 8, px + k * 100, py + 8, 2);
    for (int k = 1; k <= 3; ++k)
        for (int x = px; x < px + pw; x += 12) box(x, py - k * 120, x + 4, py - k * 120 + 2);
    // The end of the previous segment. It starts at the curve's own value for x = 0, so the first
    // segment is a single point.
    int lx = px, ly = py - 40;
    for (int x = 0; x <= pw; x += 4) {
        // A rise that levels off towards 300 pixels, with a ripple of up to 25. With the offset of
        // 40 it peaks below 365, under the axis height of 380.
        const int cy = py - 40 - int(300.0 * (1 - std::exp(-x / 250.0)) + 25 * std::sin(x / 30.0));
        line(lx, ly, px + x, cy, 3);
        lx = px + x;
        ly = cy;
    }
    for (int k = 0; k <= 8; ++k) {
        const std::string label = std::to_string(k * 100);
        // A character is 12 pixels wide at scale 2, so 6 for each one centres the label on its
        // tick: "100" starts 18 to the left.
        text(px + k * 100 - 6 * int(label.size()), py + 25, label, 2);
    }
    text(px + 200, y - 20, "ROWS DECODED PER MILLISECOND", 3);

    // A part drawing: a plate with holes and a dimension line.
    const int dx = left + 1000, dy = y + 40;
    line(dx, dy, dx + 360, dy, 4);
    line(dx + 360, dy, dx + 360, dy + 300, 4);
    line(dx + 360, dy + 300, dx, dy + 300, 4);
    line(dx, dy + 300, dx, dy, 4);
    line(dx, dy, dx + 360, dy + 300, 2);
    // The two holes mirror each other through the plate's centre, at (180, 150) from its corner.
    circle(dx + 90, dy + 90, 35, 3);
    circle(dx + 270, dy + 210, 35, 3);
    line(dx, dy + 340, dx + 360, dy + 340, 2);
    line(dx, dy + 325, dx, dy + 355, 2);
    line(dx + 360, dy + 325, dx + 360, dy + 355, 2);
    text(dx + 130, dy + 360, "120 MM", 3);

    // Signature line and a signature.
    y = HEIGHT - 330;
    text(left, y, "SIGNATURE:", 4);
    box(left + 300, y + 30, left + 900, y + 33);
    int sx = left + 320, sy = y + 10;
    for (int t = 0; t < 560; t += 3) {
        // The product of the two waves stays within 18 pixels, so even with the pen's width the
        // stroke ends just above the rule at y + 30.
        const int nx = left + 320 + t, ny = y + 10 + int(18 * std::sin(t / 9.0) * std::cos(t / 41.0));
        line(sx, sy, nx, ny, 3);
        sx = nx;
        sy = ny;
    }
    box(left, HEIGHT - 140, right, HEIGHT - 137);
    text(left, HEIGHT - 110, "IF YOU RECEIVED THIS PAGE IN ERROR, PLEASE CALL THE SENDER.", 2);
}

// The canvas already has the layout of a P4 body, so it goes out unconverted after the text
// header. Binary mode keeps its bytes from newline translation.
bool write_pbm(const char *path) {
    FILE *f = fopen(path, "wb");
    if (!f) return false;
    fprintf(f, "P4\n%d %d\n", WIDTH, HEIGHT);
    const bool ok = fwrite(page.data(), 1, page.size(), f) == page.size();
    // fclose comes first so that the file is closed even after a short write; its result counts
    // because buffered data may fail only then.
    return fclose(f) == 0 && ok;
}

bool write_t6(const char *path, const char *tiff_path) {
    std::vector<uint8_t> stream;
    // Encoding finishes in memory before `path` is opened, so a failed encode leaves any earlier
    // stream file untouched.
    if (!libtiff_g4_encode(WIDTH, HEIGHT, page, tiff_path, &stream, 204.0, 196.0)) return false;
    FILE *f = fopen(path, "wb");
    if (!f) return false;
    const bool ok = fwrite(stream.data(), 1, stream.size(), f) == stream.size();
    return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string dir = argc > 1 ? argv[1] : ".";
    draw();
    // Both writers read the canvas, so draw() must have run. If the PBM fails, the stream is not
    // attempted.
    if (!write_pbm((dir + "/sample.pbm").c_str()) ||
        !write_t6((dir + "/sample.t6").c_str(), (dir + "/sample.tif").c_str())) {
        fprintf(stderr, "make_sample: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
