// The input of fuzz_g3, shared with the test that replays its corpus:
// byte 0 picks the parameters (bits 0-1 K: 0, 1 or 2; bit 2 CCITT RLE: no
// EOLs, rows from a byte; bit 3 rows from a 16-bit word; bit 4 the rows
// given; bit 5 DamagedRowsBeforeError 2; bit 6 each row from a byte, after
// its EOL where it has one; bit 7 no EOLs required), bytes 1-2 the width (1 to
// 2048), byte 3 the rows (when given); the rest is the stream.
#ifndef MORVANE_FUZZ_G3_INPUT_H
#define MORVANE_FUZZ_G3_INPUT_H

#include <cstddef>
#include <cstdint>

#include "codec/g3.h"

constexpr size_t G3_INPUT_HEAD = 4;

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
    p.columns = 1 + ((head[1] | head[2] << 8) % 2048);
    return p;
}

#endif
