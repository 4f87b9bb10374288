// The decoder record: every piece of working state of one decode.  Its
// owner holds it (morvane() one static instance, `decoder_state`; the page
// layer one per document) and every routine takes it as its first
// argument; besides it only modes, colours and out-parameters travel as
// arguments.  Input, rows and messages pass through the sources and sinks
// that the owner puts in it.  Nothing here is allocated, nothing is
// global but the read-only code tables, and nothing is locked: records on
// different threads decode at once.
#ifndef MORVANE_STATE_H
#define MORVANE_STATE_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "morvane.h"

// ============================================================================
//  Constants
// ============================================================================

// Pixel colours.  A cell of a row buffer holds one of these and nothing else;
// the opposite of colour c is 1 - c.
constexpr int WHITE = 0;
constexpr int BLACK = 1;

// Widest row the buffers hold.  A vertical mode writes at most cell width + 4
// (VR3 on the imaginary element after the row), so the buffers need
// MAX_WIDTH + 5 cells: 0 for the imaginary white element in front of the row,
// 1..width for the pixels, width + 1..width + 4 for overshoot.
constexpr int MAX_WIDTH = 5000;
constexpr int ROW_CELLS = 5005;
static_assert(MAX_WIDTH == MORVANE_MAX_WIDTH, "the public header gives the same bound");
static_assert(ROW_CELLS == MAX_WIDTH + 5, "cell 0, the pixels, and VR3's reach of 4 past the row");

// Slots of each run-length lookup table.  T.4 gives 104 codes per colour
// (64 terminating, 27 make-up, 13 extended make-up); the translation accepts
// at most LOOKUP_SLOTS - 1 of them.
constexpr int LOOKUP_SLOTS = 120;
constexpr int T4_CODES_PER_COLOUR = 64 + 27 + 13;
static_assert(T4_CODES_PER_COLOUR == 104, "terminating 0..63, make-up 64..1728, extended 1792..2560");
static_assert(T4_CODES_PER_COLOUR < LOOKUP_SLOTS, "the built-in tables fit");

// A code accumulator read as signed and above this bound has taken 30 bits
// with at least one 1 among them and matches nothing: a symbol overflow.
constexpr int32_t OVERFLOW_BOUND = 0x40000000;
// The accumulator after 30 0 bits from its start: such a run overflows
// nothing and is passed over, but no code of T.6 or T.4 holds it.
constexpr uint32_t ZERO_RUN_ACC = 0x40000000u;

// Rows are written only while the line counter is below this.  The bound is
// fixed and independent of the caller's line limit.
constexpr int ROW_WRITE_LIMIT = 8000;
static_assert(ROW_WRITE_LIMIT == MORVANE_ROW_WRITE_LIMIT, "the public header gives the same bound");

// Code values of the two-dimensional mode codes of T.6 (table 1/T.6) and of
// EOL: a leading 1 followed by the code's bits, so V0 "1" is 0b11 = 3 and
// EOL "000000000001" is 0x1001.  CODE_EOFB is only ever reported, for an EOL
// that follows an earlier one in the same page.
constexpr int CODE_V0 = 3;      // 1
constexpr int CODE_H = 9;       // 001
constexpr int CODE_VL1 = 10;    // 010
constexpr int CODE_VR1 = 11;    // 011
constexpr int CODE_P = 17;      // 0001
constexpr int CODE_VL2 = 66;    // 000010
constexpr int CODE_VR2 = 67;    // 000011
constexpr int CODE_EXT = 129;   // 0000001 xxx
constexpr int CODE_VL3 = 130;   // 0000010
constexpr int CODE_VR3 = 131;   // 0000011
constexpr int CODE_EOL = 4097;  // 000000000001
constexpr int CODE_EOFB = 65535;
static_assert(CODE_EOL == (1 << 12) + 1, "eleven 0 bits and a 1 behind the leading 1");

// Run sums are saturated here.  Endless make-up codes could otherwise leave
// the int range; with two saturated runs on top of a0 <= MAX_WIDTH the
// coding position still fits an int, and any such run ends the row.
constexpr int32_t RUN_BOUND = 1 << 29;
static_assert(MAX_WIDTH + 1 + 2 * static_cast<int64_t>(RUN_BOUND) < INT32_MAX,
              "a0 plus two saturated runs stays in range");

// Direct code tables of the fast readers, indexed by the next bits of the
// input.  The mode codes of T.6 are at most 7 bits long (EXT, VL3, VR3);
// the run-length codes of T.4 at most 13 (the black make-up codes 1152 to
// 1728 and some of 512 to 1088).
constexpr int MODE_WINDOW_BITS = 7;
constexpr int RUN_WINDOW_BITS = 13;

// The group table: the vertical and pass codes that the next 12 bits hold
// whole, up to six of them, so that the row loop takes several codes per
// lookup.  An entry is length | count << 4 | code j << (8 + 4j); a code is
// a pass flag (8) and a1 - b + 3: b1 for VL3 .. VR3 (0 .. 6), b2 for P (11).
// With no such code first, count 0 and the first code's mode_direct entry
// (H, or 0 for the bit-by-bit reader) as length | action << 8.
constexpr int MODE_GROUP_BITS = 12;
constexpr int MODE_GROUP_CODES = 6;
static_assert(MODE_GROUP_BITS < 16, "the length fits 4 bits");
static_assert(8 + 4 * MODE_GROUP_CODES == 32, "count, length and six codes fill 32 bits");

// A run-length direct entry packs the run above 4 bits of code length.
// Runs up to RUN_DIRECT_LIMIT fit; the largest marks an entry the fast
// reader leaves to the bit-by-bit reader.
constexpr int RUN_DIRECT_LIMIT = 4094;
constexpr uint16_t RUN_DIRECT_HANDOFF = 4095;
static_assert(2560 <= RUN_DIRECT_LIMIT, "every T.4 run fits a direct entry");
static_assert(RUN_WINDOW_BITS + 1 < 16, "code lengths 1..13 and 14 for none fit 4 bits");

// A row has at most one changing element per pixel; after them come three
// copies of width + 1, so that b1 and b2 of the imaginary element after the
// row are read like any other.
constexpr int CHANGE_SLOTS = MAX_WIDTH + 3;

// The widest row of the codec: its change lists hold the positions 0 to
// width + 1 in 16 bits.  morvane() takes MAX_WIDTH.
constexpr int CODEC_MAX_WIDTH = 65534;
using change_t = uint16_t;
static_assert(CODEC_MAX_WIDTH + 1 <= 0xFFFF, "width + 1 fits a change_t");
static_assert(CODEC_MAX_WIDTH + 1 + 2 * static_cast<int64_t>(1 << 29) < INT32_MAX, "a0 and two runs fit");

// Change lists: the rows of both buffers, the rows their cells hold, the
// row being made, and what its buffer holds past a0 after a0 moved back
// (made from one list into another).
constexpr int CHANGE_LISTS = 7;
constexpr int CHANGE_PAD = 64;

// Bytes of morvane()'s input and output buffers.
constexpr int STREAM_BUFFER_BYTES = 64 * 1024;

// Bytes of a packed row, (MAX_WIDTH + 7) / 8, with room for whole 64-bit
// words.
constexpr int PACKED_BYTES = (MAX_WIDTH + 63) / 64 * 8;
static_assert(PACKED_BYTES >= (MAX_WIDTH + 7) / 8, "a row fits");

// The storage of the rows for rows up to `capacity` pixels, in one block
// that the record's owner gives (attach_rows): both row buffers of
// capacity + 5 cells one after the other, the change lists, the packed
// rows and the reference row writer's bytes.
constexpr size_t row_cells_for(int capacity) { return size_t(capacity) + 5; }
constexpr size_t list_entries_for(int capacity) { return 1 + size_t(capacity) + 3 + CHANGE_PAD; }
constexpr size_t packed_bytes_for(int capacity) { return (size_t(capacity) + 63) / 64 * 8; }
constexpr size_t row_storage_bytes(int capacity) {
    return 2 * row_cells_for(capacity) * sizeof(int32_t) +
           (CHANGE_LISTS * list_entries_for(capacity) * sizeof(change_t) + 7) / 8 * 8 + 3 * packed_bytes_for(capacity);
}

// ============================================================================
//  Types
// ============================================================================

// One run-length code of a lookup table.  `code` is the code value (leading 1
// and the code bits, at most 14 significant bits for T.4's 13-bit codes);
// 0 marks an empty slot.
struct lookup_entry {
    int16_t run;    // 0..2560 for the built-in codes
    uint16_t code;  // 6..8311 for the built-in codes; 0 = empty
};

struct lookup_table {
    lookup_entry slots[LOOKUP_SLOTS];  // ascending `code` in 0..lookup_count-1
    int lookup_count;                  // 0 before set-up; 104 after
};

// One run-length code as text, the bits in arrival order.  A table ends with
// an entry whose `text` is null.
struct source_entry {
    int32_t run;
    const char *text;
};

// The record, grouped by the layer that owns each field: every group is a
// struct of its own, so that each layer's room shows, and decoder_record
// takes them all as bases, so that a field is reached by its name alone
// (decoder_state.byte_count).

// The page: the caller's geometry and the line counter (page/, entry/).
struct page_fields {
    int32_t width;       // 0..capacity while a page is decoded (negative: runaway at once)
    int32_t line_limit;  // any; acts only under stop_at_limit
    int32_t line;        // 0..INT32_MAX, 1-based number of the row being decoded (saturates)
};

// The code tables (bitstream/): the run-length lookup tables and the fast
// readers' direct tables.  Built once and only read while decoding, so one
// set serves every record: morvane() has its own, translated at load; every
// other record shares the built-in set (shared_code_tables).
struct code_tables {
    // Run-length lookup tables, indexed by colour.
    lookup_table tables[2];

    // Derived data of the fast readers, built with the lookup tables and
    // never read by the reference routines.  mode_direct: the action and
    // length of the mode code that the next 7 bits begin with.  mode_group:
    // the vertical and pass codes that the next 12 bits begin with (see
    // MODE_GROUP_BITS).  run_direct:
    // per colour, run << 4 | length of the run-length code that the next 13
    // bits begin with, or RUN_DIRECT_HANDOFF << 4 | length of whatever else
    // the bit-by-bit reader meets first there.
    uint8_t mode_direct[1 << MODE_WINDOW_BITS];
    uint32_t mode_group[1 << MODE_GROUP_BITS];
    uint16_t run_direct[2][1 << RUN_WINDOW_BITS];
};

// More input: called when every held byte is taken and a bit is wanted.
// Sets [*next, *end) to the next bytes (at least one) and returns 1, or
// returns 0 at the end of the input (and for every call after it).
using refill_function = int (*)(void *user, const uint8_t **next, const uint8_t **end);

// The bit stream (bitstream/): the input, the bit reader, the mode code
// reader's EOL flag, and the code tables it reads.
struct bitstream_fields {
    uint8_t cur_byte;    // next bit in the top place
    int bits_left;       // 0..8
    int32_t byte_count;  // 0..INT32_MAX, bytes taken in this page (saturates)
    int eol_seen;        // 0 or 1: the next EOL is the second of an EOFB

    // The input: the bytes held and not yet taken, and where more come
    // from (null: nowhere, the held bytes are the whole input).
    const uint8_t *in_next, *in_end;
    refill_function refill;
    void *refill_user;

    const code_tables *codes;

    // Bytes of this page that the bit window took from the held bytes (the
    // rest went through fetch_byte): a figure for the tests, which show
    // with it that the fast paths take the input a word at a time.
    uint64_t window_bytes;
};

// The rows (rows/): the coding position, the two row buffers, and the
// fast paths' other forms of them.
struct row_fields {
    int32_t a0;          // coding position: -2 (VL3 at b1 = 1) to width + 4, up to width + 1 + 2^30 after runs
    int32_t *cur;        // current row: rows[toggle]
    int32_t *ref;        // reference row: rows[1 - toggle]
    int toggle;          // 0 or 1
    // The widest row the storage holds (attach_rows): MAX_WIDTH for
    // morvane(), up to CODEC_MAX_WIDTH for the codec's callers.
    int32_t capacity;
    int32_t *rows[2];  // capacity + 5 cells each, WHITE or BLACK; rows[1] follows rows[0]

    // Derived data of the fast paths, never read by the reference
    // routines; rows/row_forms.h gives the rule that ties them to the cells.
    //
    // Change lists: the pixels k in 1..width whose cell differs from cell
    // k - 1, counting cell 0 as WHITE, ascending (the first changes to
    // BLACK, the next to WHITE, and so on), then three times width + 1.
    // Entry 0 of each is a 0 in front of the list; CHANGE_PAD entries after
    // it take the copies of a run of V0 codes, which read and write up to
    // 64 entries past the list's end.
    change_t *change_lists[CHANGE_LISTS];  // list_entries_for(capacity) each: 0, then 1..width + 1
    int32_t change_count[CHANGE_LISTS];  // 0..width
    uint8_t row_list[2];    // 0..CHANGE_LISTS - 1: the list of the row that buffer b stands for
    uint8_t cells_list[2];  // 0..CHANGE_LISTS - 1: the list that its cells 1..width hold
    uint8_t packed_valid[2];  // 0 or 1: packed[b] holds buffer b's row
    // 1 when the fast page loop ended the last page, at width listed_width,
    // and nothing has written the cells since: cells 1..width of each buffer
    // are then the row of its cells_list, and the next page's reset whitens
    // only that row's black spans.  0 when anything else may have written
    // them.
    uint8_t cells_listed;  // 0 or 1
    int32_t listed_width;  // 0..capacity
    // 1: the fast page loop leaves the cells of both buffers as the
    // reference loop leaves them (morvane()'s record, whose every field is
    // specified); 0: it leaves them to the next page's reset, which whitens
    // whatever they hold (a caller that reads only rows and messages, and
    // decodes many short pages: TIFF strips of a few rows).
    uint8_t cells_at_end;  // 0 or 1
    // Cells 1..width of each row packed as the output has them, and the
    // reference row writer's room: packed_bytes_for(capacity) each.
    uint8_t *packed[2];
    uint8_t *row_bytes;
};

// Where the messages go: `format` and its arguments, as one formatted
// output call prints them; channel MESSAGES for the fault reports and
// traces (standard error in morvane()), NUMBERS for the number written at
// an unexpected end (standard output there).
constexpr int MESSAGES = 0;
constexpr int NUMBERS = 1;
using message_function = void (*)(void *user, int channel, const char *format, va_list args);

// Where the rows go: ceil(width / 8) bytes each, packed as the output has
// them.
using row_function = void (*)(void *user, const uint8_t *row, size_t bytes);

// The sinks (page/): rows and messages, and the rows written.
struct sink_fields {
    message_function messages_to;  // null: the messages are dropped
    void *messages_user;
    // Null: the rows are counted, not packed (a check keeps no rows).
    row_function put_row;
    void *put_row_user;
    // A buffer that the rows are copied into in place, one after the other
    // with nothing between them (null: each row goes to put_row by
    // itself).  When it fills, put_row takes it whole, row_buffer_bytes
    // bytes, and it starts again empty; a row that does not fit fills it and
    // goes on in the emptied buffer.  What it holds when the page ends,
    // row_buffer_used bytes, is its owner's to take; put_row must be
    // given with it.  morvane()'s output buffer: its file takes whole
    // buffers, without a call a row.
    uint8_t *row_buffer;
    size_t row_buffer_bytes;  // at least 1 with a buffer
    size_t row_buffer_used;   // 0..row_buffer_bytes - 1 between rows
    // Rows are written while line is below this: ROW_WRITE_LIMIT for
    // morvane(), the caller's for other records.
    int32_t write_limit;
    int32_t rows_counted;  // 0..write_limit - 1: rows written or counted in this page
    int32_t rows_wanted;   // rows handed to put_row at most, 0 for all; the rest are counted
};

// Switches.  The library has no setter: they stay 0, and each one's effect
// is carried out whenever it is on.
struct switch_fields {
    int trace;           // trace of modes, codes and rows
    int trace_search;    // trace of every probe of the run-length search
    int announce;        // "decoding..." at each page
    int stop_at_limit;   // line_limit in force
};

// What the page layer learns of each row of a page, judged as T.6 codes a
// row (page/): a row's codes end exactly at width + 1, the imaginary
// element after the row, and hold nothing that T.6 has not.  Both page
// loops fill them alike at the end of every finished row; the decoder never
// reads them, and morvane() leaves align_rows 0: the DLL never aligns.
constexpr int ROW_EOL = 1;        // an EOL finished the row (the first of an EOFB, or one T.6 has not)
constexpr int ROW_OFF_WIDTH = 2;  // the codes ended past width + 1 (a1 or a2 past the row, runs that overrun)
constexpr int ROW_EXT = 4;        // an extension code
constexpr int ROW_BACK = 8;       // a vertical code put a1 at or left of a0
constexpr int ROW_EMPTY_RUN = 64; // a horizontal run of 0 pixels inside the row
constexpr int ROW_RUN_EOL = 16;   // an EOL inside a run of the horizontal mode
constexpr int ROW_ZEROS = 32;     // 30 or more 0 bits passed over inside a code

struct observation_fields {
    // 0 or 1: the rows are judged and the fields below kept (the page
    // layer's records); morvane() leaves it 0 and its page loop judges
    // nothing, unless align_rows, which reads after_eol, is on.
    int judge_rows;
    int align_rows;          // 0 or 1: each row's codes start on a byte boundary (set by the page layer)
    int row_flags;           // ROW_* flags of the row being decoded, so far
    int after_eol;           // 0 or 1: an EOL finished the last row; what follows it is not aligned
                             // (the two EOLs of an EOFB are one code)
    int32_t rows_finished;   // 0..INT32_MAX, rows finished in this page, written or not (saturates)
    int32_t off_row;         // 1-based: the first finished row with any ROW_* flag, or 0
    int32_t off_byte;        // 0..INT32_MAX, byte_count when that row was finished
    int32_t off_a0;          // a0 when that row was finished
    int off_flags;           // its ROW_* flags
};

struct decoder_record : page_fields, bitstream_fields, row_fields, sink_fields, switch_fields,
                        observation_fields {};

// morvane()'s record (src/entry), static storage.
extern decoder_record decoder_state;

// The record a routine made for both works on: decoder_state when `fixed`,
// whose fields then lie at addresses known when the library is linked (the
// fast routines on morvane()'s record, without a register for it, which a
// 32-bit x86 build has few of), else `given`.
template <bool fixed>
inline decoder_record &record_of(decoder_record &given) {
    if constexpr (fixed)
        return decoder_state;
    else
        return given;
}

// One message, or the number, through the record's sink.
__attribute__((format(printf, 2, 3))) inline void say(const decoder_record &s, const char *format, ...) {
    if (!s.messages_to) return;
    va_list args;
    va_start(args, format);
    s.messages_to(s.messages_user, MESSAGES, format, args);
    va_end(args);
}
__attribute__((format(printf, 2, 3))) inline void say_number(const decoder_record &s, const char *format, ...) {
    if (!s.messages_to) return;
    va_list args;
    va_start(args, format);
    s.messages_to(s.messages_user, NUMBERS, format, args);
    va_end(args);
}

// Stores the default width and line limit, and nothing else.
void set_defaults(decoder_record &s);

// Points the record's rows at `storage`, row_storage_bytes(capacity)
// bytes aligned for int32_t, for rows up to `capacity` pixels
// (0..CODEC_MAX_WIDTH).  The cells are not known to hold anything after it.
void attach_rows(decoder_record &s, void *storage, int capacity);

#endif
