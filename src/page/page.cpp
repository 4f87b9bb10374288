// The page loop and the row writer.
//
// Output format: each row is width bits, 1 for black, most significant bit
// first, padded with 0 bits to a whole byte; rows follow one another with
// nothing between them.  A page of N rows closed by EOFB gives N + 1 rows:
// the first EOL of the EOFB finishes one more row, holding what its buffer
// held (row N - 1, or white), and hosts rely on that row being there.
#include "page/page.h"

#include "rows/cells.h"
#include "rows/rows.h"
#include "state/state.h"

// Packs the row into bytes and hands them to the stream in one call; the
// last byte's unused bits are 0.
int write_row(FILE *out) {
    const decoder_record &s = decoder_state;
    const int32_t *row = s.cur + 1;
    const int width = s.width;
    uint8_t bytes[(MAX_WIDTH + 7) / 8];
    int n = 0, k = 0;
    for (; k + 8 <= width; k += 8) bytes[n++] = pack_cells(row + k);
    if (k < width) {
        uint32_t last = 0;
        for (int j = k; j < width; ++j) last = 2 * last + static_cast<uint32_t>(row[j]);
        bytes[n++] = static_cast<uint8_t>(last << (8 - (width - k)));
    }
    if (n) fwrite(bytes, 1, static_cast<size_t>(n), out);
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
