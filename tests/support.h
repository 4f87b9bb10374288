// Test support: a bit writer for code-word strings, captured standard
// streams, temporary files, and libtiff's Group 4 encoder as the source of
// whole pages.
#ifndef MORVANE_TEST_SUPPORT_H
#define MORVANE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "state/state.h"

using bytes = std::vector<uint8_t>;

// Code words to bytes, first bit in the most significant place, padded with
// 0 bits to a whole byte.  Words are separated by spaces; each is a string of
// 0 and 1, "EOL" (000000000001), "EOFB" (two EOLs), or a word with a repeat
// count, "0^29" for twenty-nine 0 bits.
bytes bits(const std::string &words);
// The number of bits that `words` spell, before padding.
size_t bit_count(const std::string &words);
// Bytes as lower-case hexadecimal, two digits each.
std::string hex(const bytes &b);

// What a piece of code wrote on standard output and standard error.
struct streams {
    std::string out;
    std::string err;
};
// Runs `body` with file descriptors 1 and 2 sent to files.
streams capture(const std::function<void()> &body);

// A fresh path in the test's own temporary folder.
std::string temp_path(const std::string &name);
void write_file(const std::string &path, const bytes &data);
bytes read_file(const std::string &path);
bool file_exists(const std::string &path);

// decoder_state with `data` as its whole input, from its start: the bytes
// are kept until the next call.
decoder_record &input_stream(const bytes &data);

// What a record's sinks got: the messages (standard error in morvane()),
// the number of an unexpected end (standard output there), the rows.
struct sunk {
    std::string err, out;
    bytes rows;
};
// The record's sinks pointed at `into` while `body` runs, then put back.
void sink_into(decoder_record &s, sunk &into, const std::function<void()> &body);

// One call of morvane on `input`, with its output file and streams.
struct decoded {
    int result;
    bytes output;
    streams text;
};
decoded decode(const bytes &input, int width, int line_limit = 8000);

// A bi-level page, packed as the decoder writes it: ceil(width / 8) bytes a
// row, 1 for black, first pixel in the most significant bit.
struct bitmap {
    int width;
    int height;
    bytes data;
    int stride() const { return (width + 7) / 8; }
    void set(int x, int y) { data[y * stride() + x / 8] |= uint8_t(0x80 >> (x % 8)); }
    bytes row(int y) const;
};
bitmap blank_page(int width, int height);

// The bare T.6 stream that libtiff's Group 4 encoder makes of `page`: a
// one-strip TIFF written with COMPRESSION_CCITTFAX4 and read back raw.
bytes g4_encode(const bitmap &page);

// A T.6 stream re-coded with each row's codes from a byte boundary (PDF's
// EncodedByteAlign): the bits of each row that the decoder's reference line
// decoder takes, each run of them padded with 0 bits to a whole byte; the
// EOFB's two EOLs stay one code.  Rows `width` wide.
bytes align_g4_rows(const bytes &stream, int width);

// ---------------------------------------------------------------------------
// Routine-level tests work on decoder_state directly.
// ---------------------------------------------------------------------------

// The state a page starts in, from the library's own page reset, at `width`.
void begin_page(int width);
// Bits the bit reader has handed out since begin_page.
long bits_taken();
// Cells 1..n of a row from a picture: 'X' for BLACK, anything else WHITE.
void set_cells(int32_t *row, const std::string &picture);
std::string cells(const int32_t *row, int from, int to);

// Turns every switch off and rebuilds the built-in tables after each test,
// so that a test may change both.
class decoder_test : public ::testing::Test {
  protected:
    void TearDown() override;
};

#endif
