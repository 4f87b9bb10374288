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
        // The slot of the code, if the bits so far are one.  With the
        // search trace on, the binary search shows each probe; otherwise a
        // lower bound over the same sorted slots finds the same slot, and
        // nothing is searched while acc is below the smallest code.
        const lookup_entry *found = nullptr;
        if (__builtin_expect(s.trace_search, 0)) {
            int lo = 0;
            int hi = table.lookup_count - 1;
            while (lo <= hi) {
                const int mid = (lo + hi) / 2;
                const lookup_entry &slot = table.slots[mid];
                fprintf(stderr, "comparing: (%d,%d,%d) %04lX and %04Xd\n", lo, mid, hi,
                        static_cast<unsigned long>(acc), static_cast<unsigned>(slot.code));
                if (slot.code == acc) {
                    found = &slot;
                    break;
                }
                if (slot.code < acc)
                    lo = mid + 1;
                else
                    hi = mid - 1;
            }
        } else if (acc >= table.slots[0].code) {
            // Lower bound without branches to mispredict: seven halvings.
            const lookup_entry *base = table.slots;
            for (int n = table.lookup_count; n > 1;) {
                const int half = n / 2;
                base = base[half].code < acc ? base + half : base;
                n -= half;
            }
            base += base->code < acc;
            if (base < table.slots + table.lookup_count && base->code == acc) found = base;
        }
        if (found) {
            if (s.trace)
                fprintf(stderr, "Gefunden: %u for %lxh\n", static_cast<unsigned>(found->run),
                        static_cast<unsigned long>(acc));
            *run = *run < RUN_BOUND - found->run ? *run + found->run : RUN_BOUND;
            if (found->run < 64) return 1;
            acc = 1;  // a make-up code: the next code starts afresh
            continue;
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
