// The input of fuzz_g3, shared with the test that replays its corpus:
// byte 0 picks the parameters (bits 0-1 K: 0, 1 or 2; bit 2 CCITT RLE: no
// EOLs, rows from a byte; bit 3 rows from a 16-bit word; bit 4 the rows
// given; bit 5 DamagedRowsBeforeError 2; bit 6 each row from a byte, after
// its EOL where it has one; bit 7 no EOLs required), bytes 1-2 the width
// (a 16-bit value v, low byte first, its top 5 bits t and low 11 bits o:
// t 0, 1 + o; t 1 to 30, entry t - 1 of G3_INPUT_WIDTHS (in turn) + o;
// t 31, entry o >> 8 of G3_INPUT_HUGE + (o & 255)), byte 3 the rows (when
// given); the rest is the stream.
#ifndef MORVANE_FUZZ_G3_INPUT_H
#define MORVANE_FUZZ_G3_INPUT_H

#include <cstddef>
#include <cstdint>

#include "codec/g3.h"
#include "g3_width.h"

constexpr size_t G3_INPUT_HEAD = 4;

// Pages' real widths (fax, A4 and Letter at 300 and 600 dpi, A3, a wide
// PDF's 9258 and 35000), the limits around them (the DLL's 5000, 16-bit
// counts).  fuzz/run.sh reads this line for its seeds' heads.
constexpr int G3_INPUT_WIDTHS[] = {2432, 2480, 3456, 4864, 4960, 5000, 5100, 6912, 8992, 9258, 10200, 16384, 32768, 35000, 65535, 65536, 100000};
constexpr int G3_INPUT_WIDTH_COUNT = int(sizeof G3_INPUT_WIDTHS / sizeof G3_INPUT_WIDTHS[0]);
// Huge widths, one value of t in 31 (a row of them costs megabytes): the
// codec's run cap at 2^20, rows of tens of megabytes, the page layer's
// widest and past it (refused).
constexpr int G3_INPUT_HUGE[8] = {1048575, 1048576, 1048577, 4000000, 16777216, 100000000,
                                  pages::G3_MOST_COLUMNS - 255, pages::G3_MOST_COLUMNS + 1};

inline t4_params g3_input_params(const uint8_t *head) {
    t4_params p;
    p.k = head[0] & 3;
    if (p.k == 3) p.k = 2;
    if (head[0] & 4) {
        p.end_of_line = false;
        p.encoded_byte_align = true;
    }
    if (head[0] & 64) p.encoded_byte_align = true;
    if (head[0] & 128) p.end_of_line = false;
    p.word_align = (head[0] & 8) != 0;
    p.rows = (head[0] & 16) ? head[3] + 1 : 0;
    p.damaged_rows_before_error = (head[0] & 32) ? 2 : -1;
    const int v = head[1] | head[2] << 8, t = v >> 11, o = v & 2047;
    p.columns = t == 0    ? 1 + o
                : t < 31  ? G3_INPUT_WIDTHS[(t - 1) % G3_INPUT_WIDTH_COUNT] + o
                          : G3_INPUT_HUGE[o >> 8] + (o & 255);
    return p;
}

#endif
