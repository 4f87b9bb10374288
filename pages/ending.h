// The decoder's messages by kind, and how a page ended: its result, the
// rows it wrote and its messages in, the ending out.  Pure functions, for
// every caller of the decoder: the page layer's strips, the command's bare
// streams.
#ifndef MORVANE_PAGES_ENDING_H
#define MORVANE_PAGES_ENDING_H

#include <string>

#include "morvane.h"

namespace pages {

// The decoder writes a row while its line counter is below this.  The
// counter names the row being decoded, but an EOL that finishes a row lowers
// it first: that row goes out one line early, so up to 8000 rows can be
// written, while a PBM or PNG of the page holds at most 7999.
constexpr long ROW_WRITE_LIMIT = MORVANE_ROW_WRITE_LIMIT;
constexpr long RAW_ROWS_MAX = ROW_WRITE_LIMIT;
constexpr long IMAGE_ROWS_MAX = ROW_WRITE_LIMIT - 1;

// ============================================================================
//  The decoder's messages by kind, and how a page ended
// ============================================================================

enum class message_kind {
    unexpected_eof,  // "unexpected EOF at byte ..."   ends the page
    unexpected_eol,  // "Unexpected EOL at line ..."   stepped over
    mode_overflow,   // "symbol overflow in line ..."  ends the page
    run_overflow,    // the same, in a run ("phase")   ends the page
    runaway,         // "oops: parameter runaway!"     ends the page
    extension,       // "<EXT> detected at ..."        stepped over
    other,           // any other text
};
constexpr int MESSAGE_KINDS = 7;

message_kind kind_of(const char *line);
// The words that name a kind in counts, e.g. "<EXT> detected".
std::string kind_name(message_kind kind);
bool ends_page(message_kind kind);

// What the messages of one call say, fed a line at a time.
struct message_tally {
    long total = 0;
    long by_kind[MESSAGE_KINDS] = {};
    bool ended = false;               // a message that ends a page was seen
    message_kind ending = message_kind::other;  // the first of them
    long ending_line = 0;             // its line number, for an overflow
    long last_extension_byte = -1;    // B of a last "<EXT> detected at B/...", else -1
    bool open_line = false;           // the text ended without a line end (the runaway)

    // One message line, without its line end; only its start is read, so
    // a line cut short still counts.
    void add(const char *line);
};

enum class ending_kind {
    eofb,           // the EOFB, maybe after stepped-over faults
    extension_cut,  // the input ended in the three bits after an EXT code
    input_ended,    // "unexpected EOF"
    code_overflow,  // "symbol overflow"
    runaway,        // "oops: parameter runaway!"
    rows_lost,      // the rows written do not fit a silent ending
};

struct page_ending {
    ending_kind kind = ending_kind::rows_lost;
    bool faults = false;   // some fault message was written
    long page_rows = 0;    // rows of the page as decoded, also past 7999
    long image_rows = 0;   // rows a PBM or PNG of it holds: up to 7999
    long raw_rows = 0;     // rows the library wrote
    bool cut = false;      // page_rows above 7999: rows not written
    int status = 2;        // the exit status it gives: 0, 1, or 2 (rows lost)
};

// The pure classification.  input_size is the input's length in bytes
// when it is known to end there, else -1 (then no extension cut is seen).
// write_limit: the decoder wrote rows while its line counter was below it
// (morvane()'s 8000; the page layer lifts it for TIFF strips), and a PBM
// or PNG of the page holds write_limit - 1 rows at most.
page_ending classify_ending(int result, long rows_written, const message_tally &m, long input_size,
                            long write_limit = ROW_WRITE_LIMIT);
// "ended at EOFB", "ended on a fault: the input ended", ...
std::string ending_words(const page_ending &e);

}  // namespace pages

#endif
