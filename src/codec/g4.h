// The Group 4 codec: one T.6 page from the caller's bytes (or from a source
// it refills), its rows to the caller's row sink and its messages to the
// caller's message sink, at the caller's width and row limits.
//
// The caller owns the record, a decoder_record (src/state/state.h), and may
// keep it from one page to the next; nothing in it is allocated, and it
// shares only the read-only code tables with other records, so records on
// different threads decode at once.  A record is used by one thread at a
// time.  No C library stream is involved: the codec reads memory and calls
// the sinks.
//
//   decoder_record d;            // static, or one per document or thread
//   g4_init(d);
//   attach_rows(d, storage, widest);  // row_storage_bytes(widest) bytes
//   g4_options o = {width, INT32_MAX, INT32_MAX, say, user, 0};
//   int line = g4_decode(d, bytes, size, o, {put_row, user});
//
// morvane() (src/entry) is a shell over the same routines with its own
// static record, its files, standard error and output, and its limits.
#ifndef MORVANE_CODEC_G4_H
#define MORVANE_CODEC_G4_H

#include <cstddef>
#include <cstdint>

#include "state/state.h"

struct g4_options {
    // Pixels per row, 0 to the record's capacity (attach_rows, at most
    // CODEC_MAX_WIDTH); a negative width ends the page at the
    // first row with the runaway message, as morvane() has it.
    int32_t width;
    // The page length limit; acts only under the stop_at_limit switch.
    int32_t line_limit;
    // Rows are handed to the sink while the line counter is below this:
    // ROW_WRITE_LIMIT for morvane(), INT32_MAX for no limit.
    int32_t write_limit;
    // The messages, each as its format and arguments (channel MESSAGES),
    // and the number of an unexpected end (channel NUMBERS); null: dropped.
    message_function messages;
    void *messages_user;
    // 0 or 1: each row's codes start on a byte boundary (PDF's
    // EncodedByteAlign with K < 0); morvane() never aligns.
    int align_rows;
};

struct g4_rows {
    // Each row, ceil(width / 8) bytes; null: the rows are only counted.
    row_function put;
    void *user;
    // The rows handed to `put` at most, 0 for all: the rest are counted
    // (rows_counted), not packed.  A caller that knows how many rows its
    // block holds need not have the extra row before EOFB packed.
    int32_t most = 0;
};

// A record ready to decode: the shared built-in code tables, every switch
// off.  The rest is set by each page; its rows need storage (attach_rows)
// before the first.
void g4_init(decoder_record &d);

// One page of `size` bytes at `bytes`.  Returns the line counter (the rows
// of a page closed by EOFB; morvane()'s result); d.rows_counted is the rows
// handed to the sink, and the observation_fields judge its rows as T.6
// codes a row (rows_finished, and the first row off: off_row, ...).  A
// width above the record's capacity decodes nothing and returns 0.
int g4_decode(decoder_record &d, const uint8_t *bytes, size_t size, const g4_options &o, const g4_rows &rows);

// The same from a source that `refill` gives a piece at a time (see
// refill_function): asked only when a bit is wanted and none is held.
int g4_decode_from(decoder_record &d, refill_function refill, void *user, const g4_options &o, const g4_rows &rows);

#endif
