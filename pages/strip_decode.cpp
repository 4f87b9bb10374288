// Decoding one block through the decoder, and telling how it ended: the
// result, the rows written and the messages go through the same
// classification as a bare stream's (classify_ending).  The block is
// decoded from memory into memory by the codec (g4_stream.h): a block costs
// no system call and takes no lock.
//
// TIFF makes the EOFB optional: a block whose input ends right after its
// last row, with no other message, is clean.
#include "strip_decode.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ending.h"
#include "morvane.h"
#include "platform.h"
#include "state/state.h"

namespace pages {

namespace {

// Whether the coded bits end with an EOL (000000000001), then only 0 bits
// of fill: the first half of an EOFB, which finishes one more row.  The
// last 1 bit and the eleven before it lie in the last three bytes up to
// the last that is not 0, read as one number.
bool ends_with_eol(const unsigned char *bytes, size_t size) {
    size_t n = size;
    while (n > 0 && bytes[n - 1] == 0) --n;
    if (n == 0) return false;
    uint32_t tail = 0;
    int bits = 0;  // from the first byte read to the last 1 bit
    for (size_t i = n >= 3 ? n - 3 : 0; i < n; ++i) {
        tail = tail << 8 | bytes[i];
        bits += 8;
    }
    const int fill = __builtin_ctz(tail);
    tail >>= fill;
    bits -= fill;
    return bits >= 12 && (tail & 0xFFF) == 1;
}

// The row a message names ("... line %d ..."), 1-based, or 0.
long named_line(const std::string &line) {
    const size_t at = line.find("line ");
    return at == std::string::npos ? 0 : strtol(line.c_str() + at + 5, nullptr, 10);
}

// The byte a message names ("... byte %d ...", "<EXT> detected at %d/..."),
// or 0.
unsigned long message_byte(const std::string &line) {
    for (const char *word : {"byte ", "detected at "}) {
        const size_t at = line.find(word);
        if (at != std::string::npos) return strtoul(line.c_str() + at + strlen(word), nullptr, 10);
    }
    return 0;
}

}  // namespace

std::string judged_fault_words(const block_outcome &o, long row, long width) {
    const std::string where = "row " + std::to_string(row) + ", byte " + std::to_string(o.fault_byte);
    const int f = o.judged_flags;
    if (f & ROW_ZEROS) return "30 or more 0 bits inside a code in " + where;
    if (f & ROW_BACK) return "a vertical code at or left of the coding position in " + where;
    if (f & ROW_EMPTY_RUN) return "a horizontal run of 0 pixels inside " + where;
    if (f & ROW_EXT) return "an extension code in " + where + ": not supported";
    if (f & ROW_RUN_EOL) return "EOL inside a run in " + where;
    if (f & ROW_EOL) {
        const long done = o.judged_a0 > 0 ? o.judged_a0 - 1 : 0;
        return "EOL in " + where + ", after " + std::to_string(done) + " of " + std::to_string(width) + " pixels";
    }
    return "codes past the end of " + where + ", to pixel " + std::to_string(o.judged_a0 - 1) + " of " +
           std::to_string(width);
}

bool block_decoder::open(std::string *) { return true; }

block_outcome block_decoder::decode(const unsigned char *bytes, size_t size, int width, long expected,
                                    std::vector<unsigned char> *rows, bool strip, bool align) {
    // A strip's rows and the extra one of its EOFB are all written, at
    // least as many as morvane() writes.
    long limit = ROW_WRITE_LIMIT;
    if (strip && expected + 2 > limit) limit = expected + 2 < long(INT32_MAX) ? expected + 2 : long(INT32_MAX);
    // A strip's rows are known: only they are packed and kept (classify
    // takes no more), the extra row of its EOFB and any past them are
    // counted.  Room for them at once, not grown a doubling at a time (each
    // growth of a large buffer maps new pages).
    const int32_t wanted = strip && expected > 0 ? int32_t(expected < long(INT32_MAX) ? expected : long(INT32_MAX)) : 0;
    if (rows && expected >= 0 && width > 0) {
        const uint64_t want = uint64_t(expected + (wanted ? 0 : 1)) * uint64_t((width + 7) / 8);
        if (want <= (uint64_t(1) << 30) && want > stream_.rows.capacity()) stream_.rows.reserve(size_t(want));
    }
    streams_.decode(bytes, size, width, &stream_, rows != nullptr, int32_t(limit), align, wanted);
    return classify(long(size), width, expected, rows, strip && ends_with_eol(bytes, size), limit);
}

block_outcome block_decoder::decode_file(const std::string &path, long size, int width, long expected,
                                         std::vector<unsigned char> *rows, bool align) {
    FILE *in = open_read(path);
    if (!in) {
        block_outcome o;
        o.io_error = true;
        o.ending = std::string("cannot be opened: ") + strerror(errno);
        return o;
    }
    streams_.decode_file(in, width, &stream_, rows != nullptr, align);
    fclose(in);
    return classify(size, width, expected, rows, false, ROW_WRITE_LIMIT);
}

block_outcome block_decoder::classify(long size, int width, long expected, std::vector<unsigned char> *rows,
                                      bool trailing_eol, long write_limit) {
    block_outcome o;
    const long stride = (width + 7) / 8;
    if (stream_.failed || stride == 0) {
        o.io_error = true;
        o.ending = stream_.failed ? stream_.failure : "rows of width 0";
        return o;
    }
    o.result = stream_.result;
    o.written = stream_.rows_written;
    const std::string &text = stream_.messages;

    // The messages, line by line (the runaway's has no line end), tallied
    // as the command tallies a bare stream's.
    message_tally tally;
    long first_line = 0;  // the row the first message names, if it names one
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        tally.add(line.c_str());
        if (tally.total <= KEPT_MESSAGES) o.messages.push_back(line);
        if (tally.total == 1) first_line = named_line(line);
    }
    o.message_count = tally.total;
    if (tally.total > KEPT_MESSAGES)
        o.messages.push_back("... and " + std::to_string(tally.total - KEPT_MESSAGES) + " more messages");

    const page_ending e = classify_ending(o.result, o.written, tally, size, write_limit);
    if (e.kind == ending_kind::rows_lost) {
        o.io_error = true;
        o.ending = "the rows did not all reach the scratch file";
        return o;
    }
    // "ended at EOFB", "ended on a fault: the input ended": the words after.
    o.ending = ending_words(e);
    for (const std::string_view lead : {std::string_view("ended on a fault: "), std::string_view("ended at ")})
        if (std::string_view(o.ending).substr(0, lead.size()) == lead) o.ending.erase(0, lead.size());
    o.rows = e.page_rows;
    const long eofs = tally.by_kind[int(message_kind::unexpected_eof)];
    // An input that ends in the first EOL of an EOFB: that EOL finished a
    // row of its own, no row of the page.
    if (e.kind == ending_kind::input_ended && trailing_eol && o.rows > 0) --o.rows;
    if (e.kind == ending_kind::eofb) {
        o.clean = !e.faults && (expected < 0 || o.rows == expected);
    } else if (e.kind == ending_kind::input_ended && tally.total == eofs && expected >= 0 &&
               o.rows == expected) {
        // The input ends right after the last row: TIFF needs no EOFB.
        o.ending = "the input ended after the last row";
        o.clean = true;
        o.messages.clear();
        o.message_count = 0;
    }
    const bool eofb = e.kind == ending_kind::eofb;
    if (expected >= 0 && o.rows != expected && (eofb || o.rows > expected)) {
        const bool more = o.rows > expected;
        o.messages.push_back(std::string(more ? "holds " : "ends at its EOFB after ") + std::to_string(o.rows) +
                             " rows where it should hold " + std::to_string(expected));
        if (more) o.ending = o.ending + ", with more rows than it should hold";
    }
    if (expected >= 0 && o.rows > expected) o.rows = expected;
    // Rows after a fault that was stepped over are decoded, but not clean.
    o.clean_rows = o.rows;
    if (!o.clean && eofb && first_line > 0 && first_line - 1 < o.rows) o.clean_rows = first_line - 1;

    // The rows judged as T.6 codes a row: the first one that is off, if it
    // is a row of the block (not the row that the first EOL of an EOFB
    // finishes), is where the damage starts, whatever the messages say
    // later.  A message about that row or one before it keeps the word.
    // The row after the last is the EOFB's own only where its EOL starts a
    // row: an EOL that cuts a row with codes in it ends a bare stream's
    // last row short.
    const long off = stream_.off_row;
    const bool cut_last = expected < 0 && eofb && off == o.rows + 1 &&
                          (stream_.off_a0 != 0 || stream_.off_flags != ROW_EOL);
    if (off > 0 && (off <= o.rows || cut_last) && (o.clean || off <= o.clean_rows)) {
        o.clean = false;
        o.clean_rows = off - 1;
        o.judged = true;
        o.fault_row = off;
        o.fault_byte = static_cast<unsigned long>(stream_.off_byte);
        o.judged_a0 = stream_.off_a0;
        o.judged_flags = stream_.off_flags;
    } else if (!o.clean) {
        o.fault_row = o.clean_rows + 1;
        o.fault_text = o.messages.empty() ? o.ending : o.messages.front();
        o.fault_byte = message_byte(o.fault_text);
        if (o.fault_byte == 0 && off == o.fault_row) o.fault_byte = static_cast<unsigned long>(stream_.off_byte);
    }

    if (rows && o.rows > 0) {
        const long take = o.rows < o.written ? o.rows : o.written;
        if (rows->empty()) {
            // The first block of a page: its buffer becomes the page's, not
            // copied into fresh memory (a page of rows is a page fault per
            // 4 KB copied, and faults serialize threads on the address space).
            rows->swap(stream_.rows);
            rows->resize(size_t(take * stride));
        } else {
            rows->insert(rows->end(), stream_.rows.begin(), stream_.rows.begin() + take * stride);
        }
    }
    return o;
}

}  // namespace pages
