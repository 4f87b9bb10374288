// One coded block (a TIFF strip or tile, or a bare stream) through the
// decoder, from memory into memory (g4_stream.h), and how it ended.
#ifndef MORVANE_STRIP_DECODE_H
#define MORVANE_STRIP_DECODE_H

#include <cstdint>
#include <string>
#include <vector>

#include <memory>

#include "g4_stream.h"
#include "g3_record.h"

namespace pages {

// How a block ended, and whether it is clean for a block that should hold
// `expected` rows.
struct block_outcome {
    int result = 0;             // the library's result
    long written = 0;           // rows it wrote (7999 at most, or the strip's rows and one)
    long rows = 0;              // rows it decoded: the page's rows in this block, before any fault
                                // that ended it (at most `expected`)
    long clean_rows = 0;        // of those, the rows before the first fault, also one stepped over
    bool clean = false;
    bool io_error = false;      // the scratch files failed: nothing is known of the block
    std::string ending;         // how it ended, in words
    // The library's messages, without line ends, and then any of the
    // command's own about the block (too few or too many rows); an end of
    // input right after the last row is no fault and leaves none.
    std::vector<std::string> messages;
    long message_count = 0;     // all the library's messages (only the first ones are kept)
    // Where the damage starts, for a block that is not clean: its first row
    // that is not clean (1-based, clean_rows + 1), the bytes taken there
    // (0 where no row was judged and the message names none) and what is
    // wrong: the row judged as T.6 codes a row (see judged_fault_words), or
    // else the first message.
    long fault_row = 0;
    unsigned long fault_byte = 0;
    bool judged = false;        // a row judged off before any message's row
    long judged_a0 = 0;         // then: the coding position it ended at
    int judged_flags = 0;       //   and its ROW_* flags
    std::string fault_text;     // the message, or "" when judged
};

// A judged row's fault in words, with the row's number `row` (of the page)
// and its `width`: "codes past the end of row 613, byte 9012, to pixel 1745
// of 1728", "EOL in row 40, byte 918, after 310 of 1728 pixels", ...
std::string judged_fault_words(const block_outcome &o, long row, long width);


// The first messages of a block that are kept; the rest are counted.
constexpr long KEPT_MESSAGES = 100;

class block_decoder {
  public:
    // Nothing to make: kept for the callers that ask.
    bool open(std::string *error);
    // Decodes `size` bytes as a T.6 stream of rows `width` pixels wide that
    // should hold `expected` rows (-1: unknown, as for a bare stream; then
    // only an EOFB with no fault message is clean).  The rows written, up to
    // `expected`, are appended to *rows when rows is not null.
    // `strip`: a TIFF strip or tile, whose input may end in the first EOL
    // of an EOFB (that EOL finished a row of its own, no row of the page),
    // and which may hold any number of rows: all `expected` are written; a
    // bare stream is taken as the decoder gives it, as from a file (7999
    // rows at most).
    // `align`: each row's codes start on a byte boundary (PDF's
    // EncodedByteAlign, a bare stream's --align).
    block_outcome decode(const unsigned char *bytes, size_t size, int width, long expected,
                         std::vector<unsigned char> *rows, bool strip = true, bool align = false);
    // A bare stream in a file: read as the decoder reads it, to its EOFB.
    block_outcome decode_file(const std::string &path, long size, int width, long expected,
                              std::vector<unsigned char> *rows, bool align = false);

    // The Group 3 codec's state, made on first use and kept for the next
    // pages, its lists grown for a stream of `size` bytes of rows `columns`
    // wide (g3_fit).
    t4_decoder *group3(long columns, size_t size) {
        if (!group3_) group3_.reset(new g3_record);
        return g3_fit(*group3_, columns, size);
    }

  private:
    std::unique_ptr<g3_record> group3_;
    block_outcome classify(long size, int width, long expected, std::vector<unsigned char> *rows,
                           bool trailing_eol, long write_limit);
    stream_decoder streams_;
    decoded_stream stream_;
};

}  // namespace pages

#endif
