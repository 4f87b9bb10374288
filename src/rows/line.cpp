// The line decoder: mode codes of one row until a0 passes the width.
//
// A T.6 page has no EOL but the two of its EOFB.  The first of them finishes
// one more row wherever a0 stands (line is lowered, so the page loop's
// increment leaves it where it was); the second is reported as EOFB and ends
// the page with line lowered to the number of rows.
#include "rows/rows.h"

#include "bitstream/bitstream.h"
#include "state/messages.h"

namespace {

// H: two runs, the first in the colour of a0.  A failed read drops the mode:
// with *stop clear the run reader has consumed an EOL and the row goes on.
void decode_horizontal(decoder_record &s, int *stop) {
    const int c = s.cur[s.a0];
    int run1, run2;
    if (!read_run_length(s, c, &run1, stop)) return;
    if (!read_run_length(s, 1 - c, &run2, stop)) return;
    apply_horizontal(s, c, run1, run2);
}

}  // namespace

int decode_line(decoder_record &s) {
    int stop = 0;
    int code = 0;
    for (;;) {
        // a0 < 0 comes from a VL mode left of the row; width < 0 from the
        // caller.  Either stops the page before any cell is touched.
        if (s.a0 < 0 || s.a0 > s.width) {
            say(s, MSG_RUNAWAY);
            return 0;
        }
        const int found = read_mode_code(s, &code, &stop);
        if (!stop) {
            switch (code) {
            case CODE_V0: apply_vertical(s, 1, 0); break;
            case CODE_VR1: apply_vertical(s, 1, 1); break;
            case CODE_VR2: apply_vertical(s, 1, 2); break;
            case CODE_VR3: apply_vertical(s, 1, 3); break;
            case CODE_VL1: apply_vertical(s, 0, 1); break;
            case CODE_VL2: apply_vertical(s, 0, 2); break;
            case CODE_VL3: apply_vertical(s, 0, 3); break;
            case CODE_P: apply_pass(s); break;
            case CODE_H: decode_horizontal(s, &stop); break;
            case CODE_EXT:
                // Extensions (uncompressed mode and the like) are not
                // supported: the three bits are dropped and decoding goes on.
                s.row_flags |= ROW_EXT;
                say(s, MSG_EXT, s.byte_count, static_cast<unsigned>(s.byte_count));
                if (!skip_bits(s, 3)) stop = 1;
                break;
            case CODE_EOL:
                s.row_flags |= ROW_EOL;
                --s.line;
                if (s.trace) say(s, MSG_TRACE_EOL);
                if (!found) stop = 1;  // the EOL that ended a resync
                break;
            case CODE_EOFB:
                if (s.trace) say(s, MSG_TRACE_EOFB);
                stop = 1;
                --s.line;
                break;
            default: break;
            }
        }
        if (stop) return 0;
        if (s.a0 > s.width) return 1;
        if (code == CODE_EOL) return 1;
    }
}
