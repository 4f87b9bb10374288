// Run lengths of the horizontal mode.
//
// After every bit the code value gathered so far is looked up by binary
// search in the colour's table; since each set is prefix-free, the first
// match is the code.  A make-up code (run 64 and up) adds its run and starts
// a new code; a terminating code (0..63) ends the run.  T.6 puts no limit on
// the number of make-up codes, so the sum saturates at RUN_BOUND.
#include "bitstream/bitstream.h"
#include "state/messages.h"

// The run reader met the end of the input.
int report_run_end_of_input(const decoder_record &s, int *stop) {
    say(s, MSG_UNEXPECTED_EOF, s.byte_count, static_cast<unsigned>(s.byte_count));
    *stop = 1;
    return 0;
}

int continue_run_length(decoder_record &s, int colour, int *run, int *stop, uint32_t acc) {
    const lookup_table &table = s.codes->tables[colour == BLACK ? BLACK : WHITE];
    for (;;) {
        const int bit = read_bit(s);
        if (bit < 0) return report_run_end_of_input(s, stop);
        acc = 2 * acc + static_cast<uint32_t>(bit);
        // EOL is tested after make-up codes too, and replaces their sum.
        if (acc == static_cast<uint32_t>(CODE_EOL)) {
            s.row_flags |= ROW_RUN_EOL;
            say(s, MSG_UNEXPECTED_EOL, s.line);
            *run = -1;
            return 0;
        }
        // With the search trace on, the binary search shows each probe;
        // otherwise the lower bound finds the same slot.
        const lookup_entry *found = nullptr;
        if (__builtin_expect(s.trace_search, 0)) {
            int lo = 0;
            int hi = table.lookup_count - 1;
            while (lo <= hi) {
                const int mid = (lo + hi) / 2;
                const lookup_entry &slot = table.slots[mid];
                say(s, MSG_TRACE_SEARCH, lo, mid, hi, static_cast<unsigned long>(acc),
                    static_cast<unsigned>(slot.code));
                if (slot.code == acc) {
                    found = &slot;
                    break;
                }
                if (slot.code < acc)
                    lo = mid + 1;
                else
                    hi = mid - 1;
            }
        } else {
            found = find_run_code(table, acc);
        }
        if (found) {
            if (s.trace)
                say(s, MSG_TRACE_FOUND, static_cast<unsigned>(found->run), static_cast<unsigned long>(acc));
            *run = add_run(*run, found->run);
            if (found->run < 64) return 1;
            acc = 1;  // a make-up code: the next code starts afresh
            continue;
        }
        if (acc == ZERO_RUN_ACC) s.row_flags |= ROW_ZEROS;
        if (static_cast<int32_t>(acc) > OVERFLOW_BOUND) {
            const char phase = colour == WHITE ? 'W' : colour == BLACK ? 'B' : '?';
            say(s, MSG_RUN_OVERFLOW, s.line, s.byte_count, static_cast<unsigned long>(acc), phase);
            *stop = 1;
            return 0;
        }
    }
}

int read_run_length(decoder_record &s, int colour, int *run, int *stop) {
    *stop = 0;
    *run = 0;
    return continue_run_length(s, colour, run, stop, 1);
}
