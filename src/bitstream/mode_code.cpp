// The two-dimensional mode codes of T.6, EOL and EOFB.
//
// A code is gathered in a 32-bit accumulator that starts at 1 and doubles
// with each bit, so after n <= 30 bits it is the code value 2^n + bits.  The
// mode codes are complete after at most 7 bits and EOL after 12; anything
// else goes on until the 30th bit makes the accumulator exceed
// OVERFLOW_BOUND.  Thirty or more leading zeros never exceed it (they leave
// 0x40000000, then wrap through negative values to 0), and the first 1 after
// them takes the place of the starting 1: such a run is passed over silently.
#include "bitstream/bitstream.h"
#include "state/messages.h"

// End of input, at the start of a code or inside one.  The number is the
// bit reader's -1, kept for hosts that read it from standard output.
int report_end_of_input(const decoder_record &s, int *eof) {
    if (!(s.stop_at_limit && s.line >= s.line_limit)) say_number(s, MSG_EOF_NUMBER, -1);
    say(s, MSG_UNEXPECTED_EOF, s.byte_count, static_cast<unsigned>(s.byte_count));
    *eof = 1;
    return 0;
}

// Normal reading reports the first complete mode code or EOL.  After a
// symbol overflow the reader skips to the next EOL (resync): there every 1
// that does not complete an EOL restarts the accumulator, so an EOL is found
// exactly where a 1 follows eleven 0s, and that call returns 0.  Resync
// clears eol_seen, so the EOL it finds is always CODE_EOL.
int read_mode_code_bitwise(decoder_record &s, int *code, int *eof) {
    uint32_t acc = 1;
    bool resync = false;
    for (;;) {
        const int bit = read_bit(s);
        if (bit < 0) return report_end_of_input(s, eof);
        acc = 2 * acc + static_cast<uint32_t>(bit);
        const int32_t value = static_cast<int32_t>(acc);
        if (!resync && is_mode_code(value)) {
            *code = value;
            return 1;
        }
        if (value == CODE_EOL) {
            *code = s.eol_seen ? CODE_EOFB : CODE_EOL;
            s.eol_seen = 1;
            return resync ? 0 : 1;
        }
        if (resync) {
            if (bit == 1) acc = 1;
        } else if (acc == ZERO_RUN_ACC) {
            s.row_flags |= ROW_ZEROS;
        } else if (value > OVERFLOW_BOUND) {
            say(s, MSG_MODE_OVERFLOW, s.line, s.byte_count, static_cast<unsigned long>(acc));
            resync = true;
            s.eol_seen = 0;
            acc = 1;
        }
    }
}
