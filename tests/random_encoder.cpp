#include "random_encoder.h"

#include <string>
#include <vector>

#include "differential.h"
#include "state/state.h"

namespace {

// Pixels 1..width of a packed row as colours, with pixel 0 the white
// element in front of the row and width + 1 one past it.
std::vector<int> colours_of(const bitmap &page, int y) {
    std::vector<int> row(size_t(page.width) + 2, WHITE);
    if (y < 0) return row;
    for (int x = 0; x < page.width; ++x)
        row[size_t(x) + 1] = page.data[size_t(y) * page.stride() + size_t(x) / 8] >> (7 - x % 8) & 1;
    return row;
}

// The first changing element right of `from` (a pixel whose colour differs
// from the pixel before it) of colour `colour`, or width + 1; -1 for any
// colour.
int next_change(const std::vector<int> &row, int from, int colour) {
    const int width = int(row.size()) - 2;
    for (int p = from + 1; p <= width; ++p)
        if (row[size_t(p)] != row[size_t(p) - 1] && (colour < 0 || row[size_t(p)] == colour)) return p;
    return width + 1;
}

}  // namespace

bytes random_g4_encode(const bitmap &page, std::mt19937 &rng, encoder_counts *counts) {
    encoder_counts ignored;
    encoder_counts &c = counts ? *counts : ignored;
    static const char *const vertical[7] = {"0000010", "000010", "010", "1", "011", "000011", "0000011"};
    std::string bits;
    const int width = page.width;
    for (int y = 0; y < page.height; ++y) {
        const std::vector<int> ref = colours_of(page, y - 1), cur = colours_of(page, y);
        int a0 = 0, colour = WHITE;
        bool passed = false;
        while (a0 <= width) {
            // a1 and a2 on the coding line; b1 (the first change right of a0
            // of the other colour) and b2 on the reference line.
            const int a1 = next_change(cur, a0, 1 - colour);
            const int a2 = a1 > width ? width + 1 : next_change(cur, a1, colour);
            const int b1 = next_change(ref, a0, 1 - colour);
            const int b2 = b1 > width ? width + 1 : next_change(ref, b1, -1);
            enum { PASS, VERTICAL, HORIZONTAL } modes[3];
            int allowed = 0;
            if (b2 < a1) modes[allowed++] = PASS;
            if (b2 >= a1 && a1 - b1 >= -3 && a1 - b1 <= 3) modes[allowed++] = VERTICAL;
            modes[allowed++] = HORIZONTAL;
            switch (modes[rng() % unsigned(allowed)]) {
            case PASS:
                bits += "0001";
                c.pass_after_pass += passed;
                ++c.pass;
                passed = true;
                a0 = b2;
                continue;
            case VERTICAL:
                bits += vertical[a1 - b1 + 3];
                ++c.vertical[a1 - b1 + 3];
                a0 = a1;
                colour = 1 - colour;
                break;
            case HORIZONTAL: {
                // At the start of a row the first run counts from pixel 1.
                const int run1 = a1 - (a0 == 0 ? 1 : a0), run2 = a2 - a1;
                bits += "001";
                bits += t4_run_code(colour, run1) + t4_run_code(1 - colour, run2);
                ++c.horizontal;
                c.horizontal_where_vertical_fits += allowed > 1 && modes[0] == VERTICAL;
                c.make_up_mid_row += (a0 > 0 && run1 >= 64) + (run2 >= 64 && a2 <= width);
                a0 = a2;
                break;
            }
            }
            passed = false;
        }
    }
    bits += "000000000001000000000001";  // EOFB
    return pack_bit_text(bits);
}
