// C library streams over memory, for the decoder's internal entry
// (decode_streams): the coded bytes read from memory, the rows and the
// messages written to memory, with no file and no system call.
//
// glibc: fopencookie streams, buffered as any FILE, so the decoder's bit
// window reads the input stream's buffer as it reads a file's.  msvcrt has
// no such call; its string streams (the _IOSTRG FILEs that sscanf and
// sprintf use) read and write a caller's buffer in place, and end with EOF
// or an error flag where the buffer ends.  The input is read from the
// caller's bytes themselves; the rows go to a buffer that holds every row
// the decoder writes; the messages to a buffer too, and a strip whose
// messages overflow it is decoded again with them going to a temporary file.
#ifndef MORVANE_PAGES_MEMORY_STREAMS_H
#define MORVANE_PAGES_MEMORY_STREAMS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace pages {

// Held around every call into the decoder: while one lives, no other
// thread of the process decodes.  On Windows the first one also builds the
// decoder's tables, which a DLL builds when it is loaded.
class decoder_guard {
  public:
    decoder_guard();
    ~decoder_guard();
    decoder_guard(const decoder_guard &) = delete;
    decoder_guard &operator=(const decoder_guard &) = delete;
};

// What one decode of a stream gave.
struct decoded_stream {
    int result = 0;              // the decoder's line counter
    std::vector<uint8_t> rows;   // the rows it wrote, packed, one after another (when kept)
    long rows_written = 0;       // how many it wrote, kept or not
    std::string messages;        // its messages, as it printed them
    bool failed = false;         // the streams failed (out of memory, no temporary file)
    std::string failure;         // why
    // Its rows judged as T.6 codes a row (the decoder's observation_fields):
    // the rows it finished, and the first of them that is off (its codes
    // end off the width, or hold what T.6 has not; or an EOL finished it).
    long rows_finished = 0;
    long off_row = 0;            // 1-based, 0 for none
    long off_byte = 0;           // the bytes taken when it was finished
    long off_a0 = 0;             // the coding position it ended at
    int off_flags = 0;           // ROW_* of state/state.h
};

// Streams kept from one decode to the next: one instance per thread of
// work.  The decoder itself decodes one page at a time per process: calls
// are serialised by decoder_guard (pages.h), which decode() holds.
class stream_decoder {
  public:
    stream_decoder();
    ~stream_decoder();
    stream_decoder(const stream_decoder &) = delete;
    stream_decoder &operator=(const stream_decoder &) = delete;

    // One T.6 stream in memory, rows `width` pixels wide (0..5000).
    // `out` is reused: its vectors keep their capacity.  Without
    // `keep_rows` the decoder packs no rows and only counts them.
    // With `align` each row's codes start on a byte boundary (PDF's
    // EncodedByteAlign); morvane() never aligns.
    void decode(const uint8_t *bytes, size_t size, int width, decoded_stream *out, bool keep_rows = true,
                bool align = false);
    // The same from an open stream (a bare stream in a file), read to its
    // end or its EOFB.
    void decode_file(FILE *in, int width, decoded_stream *out, bool keep_rows = true, bool align = false);

  private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace pages

#endif
