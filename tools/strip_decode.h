// One coded block (a TIFF strip or tile, or a bare stream) through the
// library, which takes file names: the bytes go to a scratch file, the rows
// come back from another, and the messages from a third in place of
// standard error.  On Linux the scratch files are memfds, reached by
// /proc/self/fd/N, so nothing touches a disk.
#ifndef MORVANE_STRIP_DECODE_H
#define MORVANE_STRIP_DECODE_H

#include <cstdint>
#include <string>
#include <vector>

// How a block ended, and whether it is clean for a block that should hold
// `expected` rows.
struct block_outcome {
    int result = 0;             // the library's result
    long written = 0;           // rows it wrote (7999 at most)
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
};

#if defined(_WIN32)
// Without memfds the scratch files are temporary files, named after the
// process, in this folder (TMPDIR, else Windows' temporary folder).
std::wstring scratch_folder();
// Removes the scratch files of a process that ended without removing them
// (killed), by its process number.
void remove_scratch_files(unsigned long process);
#endif

// The first messages of a block that are kept; the rest are counted.
constexpr long KEPT_MESSAGES = 100;

class block_decoder {
  public:
    block_decoder() = default;
    ~block_decoder();
    block_decoder(const block_decoder &) = delete;
    block_decoder &operator=(const block_decoder &) = delete;

    // The scratch files; false with *error set when they cannot be made.
    bool open(std::string *error);
    // Decodes `size` bytes as a T.6 stream of rows `width` pixels wide that
    // should hold `expected` rows (-1: unknown, as for a bare stream; then
    // only an EOFB with no fault message is clean).  The rows written, up to
    // `expected`, are appended to *rows when rows is not null.
    block_outcome decode(const unsigned char *bytes, size_t size, int width, long expected,
                         std::vector<unsigned char> *rows);
    // A bare stream already in a file: the same, without the copy.
    block_outcome decode_file(const std::string &path, long size, int width, long expected,
                              std::vector<unsigned char> *rows);

  private:
    struct scratch {
        int fd = -1;
        std::string path;
    };
    bool make(scratch *s, const char *name);
    bool put(scratch *s, const unsigned char *bytes, size_t size);
    bool get(scratch *s, std::string *text);
    block_outcome run(const std::string &input, long size, int width, long expected,
                      std::vector<unsigned char> *rows, bool trailing_eol);
    scratch in_, out_, err_, lib_out_;
};

#endif
