// One Group 4 stream through the codec (src/codec/g4.h), from memory into
// memory: the rows and the messages gathered in buffers, no C library
// stream, no file, no system call, and no lock.  Each stream_decoder owns
// its decoder record, so decoders on different threads decode at once.
#ifndef MORVANE_PAGES_G4_STREAM_H
#define MORVANE_PAGES_G4_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct decoder_record;

namespace pages {

// The widest Group 4 rows the codec decodes (CODEC_MAX_WIDTH): its change
// lists hold positions in 16 bits.
constexpr int G4_MOST_COLUMNS = 65534;

// What one decode of a stream gave.
struct decoded_stream {
    int result = 0;              // the decoder's line counter
    std::vector<uint8_t> rows;   // the rows it wrote, packed, one after another (when kept; the first
                                 // rows_wanted of them where decode was given that)
    long rows_written = 0;       // how many it wrote, kept or not
    std::string messages;        // its messages, as it printed them
    bool failed = false;         // the rows or the messages did not fit in memory, or the file failed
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

// A decoder record and the buffers kept from one decode to the next: one
// instance per document or thread of work.
class stream_decoder {
  public:
    stream_decoder();
    ~stream_decoder();
    stream_decoder(const stream_decoder &) = delete;
    stream_decoder &operator=(const stream_decoder &) = delete;

    // One T.6 stream in memory, rows `width` pixels wide (0..65534,
    // CODEC_MAX_WIDTH).
    // `out` is reused: its vectors keep their capacity.  Without
    // `keep_rows` the decoder packs no rows and only counts them.  Rows are
    // written while the line counter is below `write_limit` (morvane()'s
    // 8000 unless the caller lifts it).  With `align` each row's codes
    // start on a byte boundary (PDF's EncodedByteAlign); morvane() never
    // aligns.  With `rows_wanted` above 0 only that many rows are packed
    // and kept; the rest are counted (a strip's rows are known, and the
    // extra one before its EOFB is dropped).
    void decode(const uint8_t *bytes, size_t size, int width, decoded_stream *out, bool keep_rows = true,
                int32_t write_limit = 8000, bool align = false, int32_t rows_wanted = 0);
    // The same from an open file (a bare stream), read as morvane() reads
    // one: a piece at a time, and only as far as its codes go.
    void decode_file(FILE *in, int width, decoded_stream *out, bool keep_rows = true, bool align = false);

  private:
    struct sinks;
    void run(const uint8_t *bytes, size_t size, FILE *in, int width, decoded_stream *out, bool keep_rows,
             int32_t write_limit, bool align, int32_t rows_wanted);
    std::unique_ptr<decoder_record> record_;
    std::vector<uint64_t> row_storage_;  // the record's rows, for the widest page so far
    std::vector<uint8_t> file_buffer_;
};

}  // namespace pages

#endif
