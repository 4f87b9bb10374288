// How a page ended, told from what the library leaves: its result r (the
// line counter), the rows R it wrote, and its messages.  Only two endings
// are silent, the EOFB and an input that ends inside the three bits after
// an extension code; every other ending writes a message that names it.
//
//   ending                         messages                          rows written R, result r
//   EOFB                           none, or only stepped-over ones   R = r + 1 (7999 from r = 8000 on)
//                                  ("Unexpected EOL", "<EXT>")
//   input ends after an EXT code   the last one is "<EXT> detected   R = r - 1, or r after an EOL
//                                  at B/..." with B the input size   ended a row
//   input ends                     "unexpected EOF at byte ..."      the rows before the row cut
//   a code cannot be completed     "symbol overflow in line ..."     the rows before that row
//   coding position leaves the row "oops: parameter runaway!"        the rows before that row
//
// The first message that ends a page names the ending (an overflow whose
// skip to EOL runs into the end of the input ended on the overflow).  An
// EXT code in the last byte cannot be followed by an EOFB, so the two
// silent endings never meet.  When R does not fit a silent ending, rows
// were lost on their way, and the page is not passed on as decoded.
//
// Rows are written while the line counter is below 8000.  The counter is
// the number of the row being decoded, but an EOL that finishes a row (the
// first EOL of the EOFB above all) lowers it before the row is written: a
// page of 7999 rows gives 8000 rows with its extra one, and from 8000 rows
// on 7999 are written.  Past that bound the rows of a page that ended on a
// fault are counted from the result as the rows before the faulty one; an
// EOL-finished row just before the fault is not told apart there.
#include <cstdlib>
#include <cstring>

#include "ending.h"
#include "state/messages.h"

namespace pages {
namespace {

// The start of each kind's text: its format up to the first conversion.
struct kind_text {
    message_kind kind;
    const char *format;
};
const kind_text KINDS[] = {
    {message_kind::unexpected_eof, MSG_UNEXPECTED_EOF},
    {message_kind::unexpected_eol, MSG_UNEXPECTED_EOL},
    {message_kind::run_overflow, MSG_RUN_OVERFLOW},  // before the mode code's, which it extends
    {message_kind::mode_overflow, MSG_MODE_OVERFLOW},
    {message_kind::runaway, MSG_RUNAWAY},
    {message_kind::extension, MSG_EXT},
};

// Whether `line` is printed from `format`: the literal text before the
// first conversion starts it.  The run overflow's format differs from the
// mode code's only after the numbers: ", phase " tells it.
bool printed_from(const char *line, const char *format) {
    const size_t literal = strcspn(format, "%\n");
    if (strncmp(line, format, literal) != 0) return false;
    if (format == MSG_RUN_OVERFLOW) return strstr(line, ", phase ") != nullptr;
    return true;
}

// The number after the literal start of `format` in `line`, else -1.
long number_after(const char *line, const char *format) {
    const size_t literal = strcspn(format, "%");
    char *end = nullptr;
    const long n = strtol(line + literal, &end, 10);
    return end == line + literal ? -1 : n;
}

// Rows the library writes of a page whose first `rows` rows it finished:
// all below the limit (8000), or the limit's number when the last is
// finished by an EOL.
long rows_kept(long rows, bool last_by_eol, long limit) {
    if (rows < limit) return rows;
    if (rows == limit && last_by_eol) return rows;
    return limit - 1;
}

page_ending lost(page_ending e) {
    e.kind = ending_kind::rows_lost;
    e.status = 2;
    return e;
}

}  // namespace

message_kind kind_of(const char *line) {
    for (const kind_text &k : KINDS)
        if (printed_from(line, k.format)) return k.kind;
    return message_kind::other;
}

std::string kind_name(message_kind kind) {
    for (const kind_text &k : KINDS)
        if (k.kind == kind) {
            // The words before the position: "<EXT> detected", "unexpected
            // EOF", "symbol overflow"; the runaway's whole text.
            std::string words(k.format, strcspn(k.format, "%\n"));
            for (const char *cut : {" at ", " in "}) {
                const size_t at = words.find(cut);
                if (at != std::string::npos) words.resize(at);
            }
            return words;
        }
    return "other";
}

bool ends_page(message_kind kind) {
    return kind == message_kind::unexpected_eof || kind == message_kind::mode_overflow ||
           kind == message_kind::run_overflow || kind == message_kind::runaway;
}

void message_tally::add(const char *line) {
    const message_kind kind = kind_of(line);
    ++total;
    ++by_kind[int(kind)];
    if (ends_page(kind) && !ended) {
        ended = true;
        ending = kind;
        if (kind == message_kind::mode_overflow || kind == message_kind::run_overflow)
            ending_line = number_after(line, MSG_MODE_OVERFLOW);
    }
    last_extension_byte = kind == message_kind::extension ? number_after(line, MSG_EXT) : -1;
}

page_ending classify_ending(int result, long rows_written, const message_tally &m, long input_size,
                            long write_limit) {
    const long most_rows = write_limit - 1;  // the rows of an image
    page_ending e;
    e.faults = m.total > 0;
    e.raw_rows = rows_written;
    const long r = result;
    long rows = rows_written;  // the rows of the page
    if (!m.ended && input_size >= 0 && m.last_extension_byte == input_size) {
        e.kind = ending_kind::extension_cut;
        if (rows_written != rows_kept(r - 1, false, write_limit) && rows_written != rows_kept(r, true, write_limit))
            return lost(e);
        if (rows_written == most_rows && r - 1 > rows) rows = r - 1;
    } else if (!m.ended) {
        e.kind = ending_kind::eofb;
        if (rows_written != rows_kept(r + 1, true, write_limit)) return lost(e);
        rows = r;  // without the extra row of the EOFB
    } else {
        switch (m.ending) {
        case message_kind::unexpected_eof: e.kind = ending_kind::input_ended; break;
        case message_kind::runaway: e.kind = ending_kind::runaway; break;
        default: e.kind = ending_kind::code_overflow; break;
        }
        if (rows_written == most_rows) {
            const long before = e.kind == ending_kind::code_overflow && m.ending_line > 0 ? m.ending_line - 1 : r - 1;
            if (before > rows) rows = before;
        }
    }
    e.page_rows = rows;
    e.image_rows = rows < most_rows ? rows : most_rows;
    e.cut = rows > most_rows;
    e.status = e.kind == ending_kind::eofb && !e.faults && !e.cut && rows > 0 ? 0 : 1;
    return e;
}

std::string ending_words(const page_ending &e) {
    switch (e.kind) {
    case ending_kind::eofb: return e.faults ? "ended at EOFB after fault messages" : "ended at EOFB";
    case ending_kind::extension_cut:
        return "ended on a fault: the input ended in the bits after an extension code";
    case ending_kind::input_ended: return "ended on a fault: the input ended";
    case ending_kind::code_overflow: return "ended on a fault: a code could not be completed";
    case ending_kind::runaway: return "ended on a fault: the coding position left the row";
    case ending_kind::rows_lost: break;
    }
    return "ended with rows lost";
}

}  // namespace pages
