// The morvane command's parts, a file each:
//   main.cpp     the steps of a run
//   options.cpp  the command line
//   decode.cpp   one call of the library, its rows and messages caught
//   messages.cpp the library's messages passed on as they come
//   ending.cpp   how a page ended: result, rows and messages in, ending out
//   output.cpp   raw, PBM and PNG writers, and the safe write of OUTPUT
//   files.cpp    paths, temporary files, their removal on signals, errors
//   descriptors.cpp  writing whole buffers to descriptors
#ifndef MORVANE_TOOL_H
#define MORVANE_TOOL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "morvane.h"

namespace tool {

// ============================================================================
//  Bounds, from the library's public header
// ============================================================================

constexpr int MAX_WIDTH = MORVANE_MAX_WIDTH;
// The library writes a row while its line counter is below this.  The
// counter names the row being decoded, but an EOL that finishes a row lowers
// it first: that row goes out one line early, so up to 8000 rows can be
// written, while a PBM or PNG of the page holds at most 7999.
constexpr long ROW_WRITE_LIMIT = MORVANE_ROW_WRITE_LIMIT;
constexpr long RAW_ROWS_MAX = ROW_WRITE_LIMIT;
constexpr long IMAGE_ROWS_MAX = ROW_WRITE_LIMIT - 1;
// Messages printed before the rest are only counted, by kind.
constexpr long MESSAGES_SHOWN = 100;

inline long row_bytes(int width) { return (long(width) + 7) / 8; }

// ============================================================================
//  options.cpp
// ============================================================================

enum class image_format { raw, pbm, png };

struct options {
    int width = 1728;
    int line_limit = ROW_WRITE_LIMIT;  // passed on; the library ignores it
    image_format format = image_format::raw;
    bool format_given = false;
    bool quiet = false;
    bool all_messages = false;
    int page = 0;               // --page N of a TIFF, from 1; 0 for every page
    std::string input, output;  // "-": standard input, standard output
};

// Reads the command line into `o`.  Returns -1 when the run goes on, else
// the exit status (after --help, --version or a usage error, each reported).
int parse_options(const std::vector<std::string> &args, options *o);

// ============================================================================
//  ending.cpp: the library's messages by kind, and how the page ended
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
page_ending classify_ending(int result, long rows_written, const message_tally &m, long input_size);
// "ended at EOFB", "ended on a fault: the input ended", ...
std::string ending_words(const page_ending &e);

// ============================================================================
//  messages.cpp: passing the library's messages on
// ============================================================================

// Takes the library's text as it comes, in pieces of any size, tallies
// each line and writes it to `fd`: every one with `all`, else the first
// MESSAGES_SHOWN and then any that ends the page; finish() adds a line end
// to an open last line and one count per kind of the messages not shown.
// Memory is a fixed buffer, whatever the number of messages.
struct message_relay {
    int fd = 2;
    bool all = false;
    message_tally tally;

    void take(const char *bytes, size_t n);
    void finish();

    // state
    long shown = 0;
    long hidden[MESSAGE_KINDS] = {};
    int hidden_order[MESSAGE_KINDS] = {};  // kinds in the order first hidden
    int hidden_kinds = 0;
    char line[256] = {};
    size_t used = 0;
    bool line_shown = false;  // the line being read is being passed on
    bool line_started = false;
    char out[1 << 16] = {};
    size_t out_used = 0;
    void emit(const char *bytes, size_t n);
    void flush();
};

// "4,194,203"
std::string grouped(long n);

// ============================================================================
//  decode.cpp: one call of the library
// ============================================================================

// What to decode: a file by name (handed to the library as it is), an open
// descriptor (standard input, a pipe, a device: streamed to the library
// through a pipe, never spooled), or bytes in memory (the same way).
struct decode_input {
    std::string path;                     // when not empty: the file to open
    int fd = -1;                          // else, when >= 0: a descriptor to read,
    unsigned char head[4] = {0, 0, 0, 0}; //   after its first `head_size` bytes,
    size_t head_size = 0;                 //   read from it already
    const unsigned char *bytes = nullptr; // else: `size` bytes in memory
    size_t size = 0;
    std::string name;                     // for messages: the path, "standard input"
};

struct decoded_page {
    int result = 0;                   // the library's result
    std::vector<unsigned char> rows;  // the rows it wrote, row_bytes(width) each
    long rows_written = 0;
    message_tally messages;
    long input_size = -1;             // the input's length where it ended, else -1
};

// Calls the library once.  Its messages pass through `relay` as they come
// (relay.fd receives them; the tally is in page->messages afterwards); what
// the library writes to standard output is dropped.  Returns 0, or exit
// status 2 after reporting a failure of the command's own (an input that
// cannot be read, no pipe), in which case nothing was decoded.
int decode_stream(const decode_input &in, int width, int line_limit, message_relay *relay,
                  decoded_page *page);

// ============================================================================
//  output.cpp
// ============================================================================

struct page_image {
    int width = 0;
    const unsigned char *rows = nullptr;  // row_bytes(width) each
    long count = 0;
};

// A temporary file, registered for removal by the signal handler.
struct temp_file {
    std::string path;
    FILE *file = nullptr;
    int slot = -1;
};

// OUTPUT, from before the decoding to its end.  A named OUTPUT that is, or
// will be, a regular file is written to a temporary file in its folder,
// flushed to the disk and renamed over it only when complete; on any
// failure or signal OUTPUT is left as it was and the temporary file is
// removed.  Other files (devices, pipes, anything under /dev or /proc) and
// standard output ("-") are written in place, at the end.
struct output_file {
    std::string path;    // as given
    std::string target;  // the file replaced: the path, or where its symbolic link leads
    temp_file temp;      // the file being written, for a regular file
    bool in_place = false;
    FILE *stream = nullptr;  // a file written in place, once opened
};

// Makes the temporary file (so that a folder that cannot take it fails
// before the input is read).  Returns 0, or 2 after reporting the failure.
int output_open(const std::string &output, output_file *o);
// Writes `image` in `format` and puts it in place.  Returns 0, or 2 after
// reporting the failure (OUTPUT then left as it was).
int output_commit(output_file *o, image_format format, const page_image &image);
// The same in two steps, for several images in one OUTPUT (the pages of a
// TIFF as one PBM stream): each appended as it comes, then put in place.
// Each returns 0, or 2 after reporting the failure (OUTPUT then given up).
int output_append(output_file *o, image_format format, const page_image &image);
int output_finish(output_file *o);
// Gives OUTPUT up: the temporary file is removed, OUTPUT not touched.
void output_abandon(output_file *o);
// The three steps at once.
int write_output(const std::string &output, image_format format, const page_image &image);

// ============================================================================
//  descriptors.cpp
// ============================================================================

// Writes all n bytes to fd, going on after EINTR and short writes; false
// on any error.
bool write_all(int fd, const void *data, size_t n);

// ============================================================================
//  files.cpp
// ============================================================================

// Prints "morvane: cannot WHAT PATH: REASON" (a full disk as "no space
// left on the device holding HOLDER", HOLDER defaulting to PATH) and
// returns 2.
int file_error(const std::string &what, const std::string &path, int error,
               const std::string &holder = "");
// Prints "morvane: TEXT" and returns `status`.
int fail(const std::string &text, int status);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed;
// returns a bit mask of those that were (1 for 0, 2 for 1, 4 for 2).
int open_closed_standard_streams();
// Removes registered temporary files on SIGINT, SIGTERM, SIGHUP and
// SIGPIPE (the handler only unlinks), then dies of the signal.
void install_signal_cleanup();

// Creates "<folder>/.<base>.morvane-XXXXXX"; errno on failure, else 0.
int temp_create(const std::string &folder, const std::string &base, temp_file *t);
// Flushes, syncs and closes; errno on failure, else 0.
int temp_close(temp_file *t);
// Renames it over `target`; errno on failure (the temporary file is then
// still there), else 0.
int temp_commit(temp_file *t, const std::string &target);
// Closes and removes it.
void temp_discard(temp_file *t);

std::string folder_of(const std::string &path);
std::string base_of(const std::string &path);
// Whether two open files or named files are the same file.
bool same_file(const std::string &a, const std::string &b);
bool same_file_fd(int fd, const std::string &path);
// Whether `path` names an existing file that is not a regular one, or a
// path under /dev or /proc, where no temporary file can stand beside it.
bool written_in_place(const std::string &path);
// Whether the name names a folder, exists, etc.; errno from stat.
int stat_error(const std::string &path, bool *is_dir, bool *is_regular, long long *size);

// Standard input and output carry bytes, also where the C library would
// translate line ends.
void binary_mode(FILE *f);

// fopen(path, "rb"), by the wide name on Windows, where the C library's
// own fopen takes ANSI names: any name the file system holds opens.
#if defined(_WIN32)
FILE *open_read(const std::string &utf8);
#else
inline FILE *open_read(const std::string &path) { return fopen(path.c_str(), "rb"); }
#endif

#if defined(_WIN32)
std::wstring widen(const std::string &utf8);
std::string narrow_utf8(const std::wstring &w);
// A name the library's ANSI file calls can open (the short name when the
// long one has characters outside the ANSI code page), or "" if none.
std::string ansi_name(const std::string &utf8);
// A path for messages, in the console's characters.
std::string shown(const std::string &utf8);
#else
inline std::string shown(const std::string &path) { return path; }
#endif

}  // namespace tool

#endif
