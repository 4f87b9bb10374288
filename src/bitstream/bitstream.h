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

// The built-in T.4 tables, translated once on first use and then shared by
// every record.  Safe to call from several threads at once.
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

// The slot of `table` whose code is `acc` (the first of equal codes), or null.
const lookup_entry *find_run_code(const lookup_table &table, uint32_t acc);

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

// mode_direct and mode_group, which follow from the mode codes alone (the
// compiler makes them), and run_direct from the lookup tables of each
// colour: translate_code_tables_into makes them whenever it changes a table.
void build_mode_direct(code_tables &t);
void build_run_direct(code_tables &t, int colour);

// One entry of run_direct, read from `table` bit by bit as the reader
// would; build_run_direct fills the table with these.
uint16_t run_direct_entry(const lookup_table &table, uint32_t window);


#endif
