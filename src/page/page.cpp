// The page loop and the row writer.
//
// Output format: each row is width bits, 1 for black, most significant bit
// first, padded with 0 bits to a whole byte; rows follow one another with
// nothing between them.  A page of N rows closed by EOFB gives N + 1 rows:
// the first EOL of the EOFB finishes one more row, holding what its buffer
// held (row N - 1, or white), and hosts rely on that row being there.
#include "page/page.h"

#include "rows/rows.h"
#include "state/state.h"

#if defined(_WIN32)
#define MORVANE_PUTC(c, f) putc(c, f)
#else
#define MORVANE_PUTC(c, f) putc_unlocked(c, f)
#endif

int write_row(FILE *out) {
    const decoder_record &s = decoder_state;
    const int32_t *row = s.cur;
    uint32_t acc = 0;  // only its low 8 bits are ever written
    int bits = 0;
    for (int k = 1; k <= s.width; ++k) {
        acc = 2 * acc + static_cast<uint32_t>(row[k]);
        if (++bits == 8) {
            MORVANE_PUTC(static_cast<int>(acc & 0xFF), out);
            bits = 0;
        }
    }
    if (bits != 0) MORVANE_PUTC(static_cast<int>((acc << (8 - bits)) & 0xFF), out);
    return 1;
}

void decode_page(FILE *in, FILE *out) {
    decoder_record &s = decoder_state;
    if (s.announce) fprintf(stderr, "decoding...\n");
    s.line = 1;
    s.bits_left = 0;
    s.byte_count = 0;
    s.eol_seen = 0;
    s.a0 = 0;
    s.cur = s.rows[0];
    s.ref = s.rows[1];
    s.toggle = 0;
    // Both rows white: the first row is coded against the imaginary white
    // row above the page, and the second is written white if an EOL ends it.
    for (int k = 0; k <= s.width + 3; ++k) s.rows[0][k] = s.rows[1][k] = WHITE;
    for (;;) {
        if (!decode_line(in)) break;  // the row in progress is dropped
        if (s.trace) fprintf(stderr, "setting line %d...\n", s.line);
        if (s.line < ROW_WRITE_LIMIT) write_row(out);
        // The finished row becomes the reference; the new current row keeps
        // the row of two rows back until the modes overwrite it.
        s.toggle = 1 - s.toggle;
        s.ref = s.cur;
        s.cur = s.rows[s.toggle];
        if (s.line < INT32_MAX) ++s.line;  // saturates past 2^31 - 1 rows
        s.a0 = 0;
        s.cur[0] = WHITE;
        s.ref[0] = WHITE;
        if (s.line > s.line_limit && s.stop_at_limit) break;
    }
}
