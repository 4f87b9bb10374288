// Run lengths of the horizontal mode.
//
// After every bit the code value gathered so far is looked up by binary
// search in the colour's table; since each set is prefix-free, the first
// match is the code.  A make-up code (run 64 and up) adds its run and starts
// a new code; a terminating code (0..63) ends the run.  T.6 puts no limit on
// the number of make-up codes, so the sum saturates at RUN_BOUND.
#include "bitstream/bitstream.h"

int read_run_length(FILE *in, int colour, int *run, int *stop) {
    const decoder_record &s = decoder_state;
    const lookup_table &table = s.tables[colour == BLACK ? BLACK : WHITE];
    *stop = 0;
    *run = 0;
    uint32_t acc = 1;
    for (;;) {
        const int bit = read_bit(in);
        if (bit < 0) {
            fprintf(stderr, "unexpected EOF at byte %d/%X\n", s.byte_count,
                    static_cast<unsigned>(s.byte_count));
            *stop = 1;
            return 0;
        }
        acc = 2 * acc + static_cast<uint32_t>(bit);
        // EOL is tested after make-up codes too, and replaces their sum.
        if (acc == static_cast<uint32_t>(CODE_EOL)) {
            fprintf(stderr, "Unexpected EOL at line %d\n", s.line);
            *run = -1;
            return 0;
        }
        int lo = 0;
        int hi = table.lookup_count - 1;
        while (lo <= hi) {
            const int mid = (lo + hi) / 2;
            const lookup_entry &slot = table.slots[mid];
            if (s.trace_search)
                fprintf(stderr, "comparing: (%d,%d,%d) %04lX and %04Xd\n", lo, mid, hi,
                        static_cast<unsigned long>(acc), static_cast<unsigned>(slot.code));
            if (slot.code == acc) {
                if (s.trace)
                    fprintf(stderr, "Gefunden: %u for %lxh\n", static_cast<unsigned>(slot.run),
                            static_cast<unsigned long>(acc));
                *run = *run < RUN_BOUND - slot.run ? *run + slot.run : RUN_BOUND;
                acc = 1;
                if (slot.run < 64) return 1;
                break;
            }
            if (slot.code < acc)
                lo = mid + 1;
            else
                hi = mid - 1;
        }
        if (static_cast<int32_t>(acc) > OVERFLOW_BOUND) {
            const char phase = colour == WHITE ? 'W' : colour == BLACK ? 'B' : '?';
            fprintf(stderr, "symbol overflow in line %d, byte %d (%lx), phase %c, skipping to EOL\n",
                    s.line, s.byte_count, static_cast<unsigned long>(acc), phase);
            *stop = 1;
            return 0;
        }
    }
}
