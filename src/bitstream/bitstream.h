// Bit stream decoding: the bit reader, the mode code reader, the run-length
// code tables and the run-length reader.
#ifndef MORVANE_BITSTREAM_H
#define MORVANE_BITSTREAM_H

#include <climits>

#include "state/state.h"

// ============================================================================
//  Bit reader
// ============================================================================

// More held bytes, asked for only when a bit is wanted and none is held:
// a pipe whose writer waits after the EOFB is never read ahead of.
__attribute__((noinline)) inline bool refill_input(decoder_record &s) {
    if (!s.refill) return false;
    const uint8_t *next = nullptr, *end = nullptr;
    if (!s.refill(s.refill_user, &next, &end) || next == end) return false;
    s.in_next = next;
    s.in_end = end;
    return true;
}

// Takes the next byte into cur_byte when none of its bits is left; false
// when the input yields none.
inline bool fetch_byte(decoder_record &s) {
    if (s.bits_left != 0) return true;
    if (s.in_next == s.in_end && !refill_input(s)) return false;
    s.cur_byte = *s.in_next++;
    s.bits_left = 8;
    if (s.byte_count < INT32_MAX) ++s.byte_count;  // exact below 2 GiB
    return true;
}

// Next bit of the input, most significant bit of each byte first, or -1 when
// the stream yields no further byte (end of file and read errors alike).  A
// failed fetch leaves the state as it was, so byte_count stays the number of
// bytes the page took, and a later call tries a fresh fetch.
inline int read_bit(decoder_record &s) {
    if (!fetch_byte(s)) return -1;
    --s.bits_left;
    const int bit = s.cur_byte >> 7;
    s.cur_byte = static_cast<uint8_t>(s.cur_byte << 1);
    return bit;
}

// Drops n bits (the three after an extension code); 0 if the input ended
// first.  No read is made after the one that failed.
int skip_bits(decoder_record &s, int n);

// ============================================================================
//  Mode code reader
// ============================================================================

// Writes the -1 and the message of an unexpected end of input; *eof = 1.
int report_end_of_input(const decoder_record &s, int *eof);

// The mode code reader bit by bit, from the current bit on: every code,
// EOL and EOFB, the symbol overflow and the skip to the next EOL.
int read_mode_code_bitwise(decoder_record &s, int *code, int *eof);

// Reads one mode code or EOL.  Returns 1 with *code one of CODE_V0..CODE_VR3,
// CODE_EOL or CODE_EOFB; 0 with *code = CODE_EOL when an EOL ends the skip
// after a symbol overflow; 0 with *eof = 1 (and *code untouched) at the end
// of the input.
//
// Most mode codes lie whole in the bits left of the current byte, and are
// then taken in one step: the same bits, and no fetch that the bitwise
// reading would not make.  The leading zeros of a mode code, 0 to 6, give
// its length; anything else is read bit by bit.
inline int read_mode_code(decoder_record &s, int *code, int *eof) {
    *eof = 0;
    if (!fetch_byte(s)) return report_end_of_input(s, eof);
    static constexpr uint8_t length_by_zeros[9] = {1, 3, 3, 4, 6, 7, 7, 0, 0};
    const unsigned byte = s.cur_byte;  // the bits left on top, zeros below
    const int zeros = byte ? __builtin_clz(byte) - int(8 * sizeof(unsigned) - 8) : 8;
    const int length = length_by_zeros[zeros];
    if (length != 0 && length <= s.bits_left) {
        *code = int((1u << length) | (byte >> (8 - length)));
        s.cur_byte = static_cast<uint8_t>(byte << length);
        s.bits_left -= length;
        return 1;
    }
    return read_mode_code_bitwise(s, code, eof);
}

// ============================================================================
//  Run-length code tables
// ============================================================================

// The T.4 code sets as text, WHITE and BLACK, each 104 entries and a null end.
extern const source_entry white_codes[];
extern const source_entry black_codes[];

// Translates one source table per colour into the sorted lookup tables of
// `t`, and builds its direct tables.  Returns 1; 0 after "Fehler in color
// %d, runlength %d." for a text of more than 16 characters; -1 after
// "Lookuptable overflow!" for a table of 120 entries or more (morvane()'s
// set-up then ends the process with status 2).  The messages go to
// `say_to` (null: dropped).
int translate_code_tables_into(code_tables &t, const source_entry *white, const source_entry *black,
                               message_function say_to, void *user);

// The built-in T.4 tables (built_in_code_tables), shared by every record
// but morvane()'s.  Constant data: safe from any thread.
const code_tables &shared_code_tables();

// morvane()'s own tables (src/entry): translate_code_tables_into them with
// the messages on standard error, status 2 at an overflow.
int translate_code_tables(const source_entry *white, const source_entry *black);

// translate_code_tables over the built-in T.4 tables.
int build_lookup_tables();

// ============================================================================
//  Run-length reader
// ============================================================================

// Reads one run of `colour`: make-up codes summed up to a terminating code.
// Returns 1 with *run >= 0; 0 with *run = -1 and *stop = 0 after an EOL in
// place of a code; 0 with *stop = 1 at end of input or symbol overflow.
int read_run_length(decoder_record &s, int colour, int *run, int *stop);

// read_run_length from the middle of a code: *run holds the make-up sum so
// far and `acc` the code value of the bits taken since the last code.
int continue_run_length(decoder_record &s, int colour, int *run, int *stop, uint32_t acc);

// A make-up or terminating run added to the sum, which saturates.
inline int add_run(int sum, int run) { return sum < RUN_BOUND - run ? sum + run : RUN_BOUND; }

// The slot of `table` whose code is `acc` (the first of equal codes), or
// null.  A lower bound without branches to mispredict (seven halvings for
// 104 codes) finds the first of equal codes, and nothing is searched below
// the smallest code.  constexpr: the compiler makes the built-in direct
// tables with it.
constexpr const lookup_entry *find_run_code(const lookup_table &table, uint32_t acc) {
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

// "unexpected EOF" as the run reader writes it; *stop = 1, result 0.
int report_run_end_of_input(const decoder_record &s, int *stop);

// ============================================================================
//  Direct tables of the fast readers
// ============================================================================

// Actions of mode_direct entries (action << 3 | length).  The seven
// vertical modes are MODE_V0 + (a1 - b1).  An entry 0 (MODE_HANDOFF, no
// length) leaves the code to the bit-by-bit reader.
constexpr int MODE_HANDOFF = 0;
constexpr int MODE_V0 = 4;
constexpr int MODE_PASS = 8;
constexpr int MODE_HORIZONTAL = 9;

// Whether v is the code value of one of the ten mode codes of T.6.
constexpr bool is_mode_code(int32_t v) {
    switch (v) {
    case CODE_V0: case CODE_H: case CODE_VL1: case CODE_VR1: case CODE_P:
    case CODE_VL2: case CODE_VR2: case CODE_EXT: case CODE_VL3: case CODE_VR3:
        return true;
    default:
        return false;
    }
}

// The two direct tables of the mode codes, which depend on the mode codes
// alone: made by the compiler, and copied into each set of code tables.
struct mode_tables {
    uint8_t direct[1 << MODE_WINDOW_BITS];
    uint32_t group[1 << MODE_GROUP_BITS];
};

// Each entry of `direct` is the first mode code that the bit-by-bit reader
// finds in the 7 bits of its index, with its action and length.  EXT, and
// a window of seven 0 bits (an EOL, fill, or an overflow to come), are left
// 0: codes for the reader.
//
// Each entry of `group` holds the codes that `direct` reads one after
// another from its index while they are vertical or pass codes lying whole
// in the 12 bits (a code's own bits settle it, so the bits past the index
// do not matter), at most MODE_GROUP_CODES of them.
constexpr mode_tables make_mode_tables() {
    mode_tables m{};
    for (uint32_t window = 0; window < (1u << MODE_WINDOW_BITS); ++window) {
        uint8_t entry = 0;
        uint32_t acc = 1;
        for (int length = 1; length <= MODE_WINDOW_BITS; ++length) {
            acc = 2 * acc + (window >> (MODE_WINDOW_BITS - length) & 1);
            const int32_t value = static_cast<int32_t>(acc);
            if (!is_mode_code(value)) continue;
            int action = MODE_HANDOFF;
            switch (value) {
            case CODE_V0: action = MODE_V0; break;
            case CODE_VR1: action = MODE_V0 + 1; break;
            case CODE_VR2: action = MODE_V0 + 2; break;
            case CODE_VR3: action = MODE_V0 + 3; break;
            case CODE_VL1: action = MODE_V0 - 1; break;
            case CODE_VL2: action = MODE_V0 - 2; break;
            case CODE_VL3: action = MODE_V0 - 3; break;
            case CODE_P: action = MODE_PASS; break;
            case CODE_H: action = MODE_HORIZONTAL; break;
            default: break;  // CODE_EXT
            }
            if (action != MODE_HANDOFF) entry = static_cast<uint8_t>(action << 3 | length);
            break;
        }
        m.direct[window] = entry;
    }
    for (uint32_t index = 0; index < (1u << MODE_GROUP_BITS); ++index) {
        uint32_t entry = 0;
        int taken = 0, count = 0;
        while (count < MODE_GROUP_CODES) {
            // The 7 bits from `taken` on, 0 past the index.
            const uint32_t next =
                (index << taken >> (MODE_GROUP_BITS - MODE_WINDOW_BITS)) & ((1u << MODE_WINDOW_BITS) - 1);
            const int code = m.direct[next];
            const int length = code & 7, action = code >> 3;
            if (length == 0 || taken + length > MODE_GROUP_BITS || action < MODE_V0 - 3 || action > MODE_PASS)
                break;
            const uint32_t field = action == MODE_PASS ? 8 + 3 : uint32_t(action - MODE_V0 + 3);
            entry |= field << (8 + 4 * count);
            taken += length;
            ++count;
        }
        // No code: the first one's direct entry, and its length if it lies
        // whole in the index.
        if (count == 0) {
            const int code = m.direct[index >> (MODE_GROUP_BITS - MODE_WINDOW_BITS)];
            entry = uint32_t(code >> 3) << 8;
            taken = code & 7;
        }
        m.group[index] = entry | uint32_t(count) << 4 | uint32_t(taken);
    }
    return m;
}

// One entry of run_direct: what the bit-by-bit reader does with the 13
// bits of `window` from a fresh start.  It tests EOL, then searches, after
// every bit, so that even odd tables (codes equal to EOL, equal codes,
// codes longer than 13 bits, runs out of range) come out as the reader has
// them.  Runs that do not fit an entry, and EOL, are handed back to the
// reader.
constexpr uint16_t run_direct_entry(const lookup_table &table, uint32_t window) {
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

// run_direct of `colour` from its lookup table.  An entry whose code ends
// after `length` bits holds for every window with the same first bits:
// their shorter beginnings are this window's, which matched nothing.  So
// the table is filled a block at a time, each window that begins a block
// read as above (135 of 8192 for each of T.4's tables).  The block of a
// window that begins with a code of `length` bits starts at a multiple of
// its size: the windows before it in the same block would have matched
// that code first.
constexpr void build_run_direct(code_tables &t, int colour) {
    const lookup_table &table = t.tables[colour];
    for (uint32_t window = 0; window < (1u << RUN_WINDOW_BITS);) {
        const uint16_t entry = run_direct_entry(table, window);
        const int length = entry & 15;
        const uint32_t count = length <= RUN_WINDOW_BITS ? 1u << (RUN_WINDOW_BITS - length) : 1;
        for (uint32_t k = 0; k < count; ++k) t.run_direct[colour][window + k] = entry;
        window += count;
    }
}

// mode_direct and mode_group, which follow from the mode codes alone.
inline constexpr mode_tables MODE_TABLES = make_mode_tables();
constexpr void build_mode_direct(code_tables &t) {
    for (uint32_t i = 0; i < (1u << MODE_WINDOW_BITS); ++i) t.mode_direct[i] = MODE_TABLES.direct[i];
    for (uint32_t i = 0; i < (1u << MODE_GROUP_BITS); ++i) t.mode_group[i] = MODE_TABLES.group[i];
}

// The built-in set: T.4's tables as translate_code_tables_into makes them
// from white_codes and black_codes, made by the compiler (src/bitstream/
// code_tables.cpp), so that no process translates them for the codec layer.
extern const code_tables built_in_code_tables;


#endif
