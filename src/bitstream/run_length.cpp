// Run lengths of the horizontal mode.
//
// After every bit the code value gathered so far is looked up by binary
// search in the colour's table; since each set is prefix-free, the first
// match is the code.  A make-up code (run 64 and up) adds its run and starts
// a new code; a terminating code (0..63) ends the run.  T.6 puts no limit on
// the number of make-up codes, so the sum saturates at RUN_BOUND.
#include "bitstream/bitstream.h"
#include "state/messages.h"

// The first slot whose code is the value, or null.  A lower bound without
// branches to mispredict (seven halvings for 104 codes) finds the first of
// equal codes, and nothing is searched below the smallest code.
const lookup_entry *find_run_code(const lookup_table &table, uint32_t acc) {
    if (acc < table.slots[0].code) return nullptr;
    const lookup_entry *base = table.slots;
    for (int n = table.lookup_count; n > 1;) {
        const int half = n / 2;
        base = base[half].code < acc ? base + half : base;
        n -= half;
    }
    base += base->code < acc;
    return base < table.slots + table.lookup_count && base->code == acc ? base : nullptr;
}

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

// ============================================================================
//  Direct tables
// ============================================================================

// Each entry is what the bit-by-bit reader does with the 13 bits of its
// index from a fresh start: it tests EOL, then searches, after every bit, so
// that even odd tables (codes equal to EOL, equal codes, codes longer than
// 13 bits, runs out of range) come out as the reader has them.  Runs that do
// not fit an entry, and EOL, are handed back to the reader.
uint16_t run_direct_entry(const lookup_table &table, uint32_t window) {
    uint32_t acc = 1;
    for (int length = 1; length <= RUN_WINDOW_BITS; ++length) {
        acc = 2 * acc + (window >> (RUN_WINDOW_BITS - length) & 1);
        if (acc == static_cast<uint32_t>(CODE_EOL)) return static_cast<uint16_t>(RUN_DIRECT_HANDOFF << 4 | length);
        if (const lookup_entry *found = find_run_code(table, acc)) {
            const bool fits = found->run >= 0 && found->run <= RUN_DIRECT_LIMIT;
            return static_cast<uint16_t>((fits ? found->run : RUN_DIRECT_HANDOFF) << 4 | length);
        }
    }
    return RUN_DIRECT_HANDOFF << 4 | (RUN_WINDOW_BITS + 1);  // nothing within 13 bits
}

// An entry whose code ends after `length` bits holds for every window with
// the same first bits: their shorter beginnings are this window's, which
// matched nothing.  So the table is filled a block at a time, each window
// that begins a block read as above (135 of 8192 for each of T.4's tables).
// The block of a window that begins with a code of `length` bits starts at
// a multiple of its size: the windows before it in the same block would
// have matched that code first.
void build_run_direct(code_tables &t, int colour) {
    const lookup_table &table = t.tables[colour];
    for (uint32_t window = 0; window < (1u << RUN_WINDOW_BITS);) {
        const uint16_t entry = run_direct_entry(table, window);
        const int length = entry & 15;
        const uint32_t count = length <= RUN_WINDOW_BITS ? 1u << (RUN_WINDOW_BITS - length) : 1;
        for (uint32_t k = 0; k < count; ++k) t.run_direct[colour][window + k] = entry;
        window += count;
    }
}
