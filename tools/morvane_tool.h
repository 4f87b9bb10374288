// The morvane command's parts, a file each:
//   main.cpp     the steps of a run
//   options.cpp  the command line
//   decode.cpp   one call of the library, its rows and messages caught
//   messages.cpp the library's messages passed on as they come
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
#if !defined(_WIN32)
#include <pthread.h>
#endif

#include "ending.h"
#include "morvane.h"
#include "platform.h"

namespace tool {

// How a page ended, from the page layer.
using pages::classify_ending;
using pages::ending_kind;
using pages::ending_words;
using pages::ends_page;
using pages::kind_name;
using pages::kind_of;
using pages::message_kind;
using pages::message_tally;
using pages::MESSAGE_KINDS;
using pages::page_ending;

// ============================================================================
//  Bounds, from the library's public header
// ============================================================================

constexpr int MAX_WIDTH = MORVANE_MAX_WIDTH;
// The row write limit, from the page layer (ending.h).
using pages::IMAGE_ROWS_MAX;
using pages::RAW_ROWS_MAX;
using pages::ROW_WRITE_LIMIT;
// Messages printed before the rest are only counted, by kind.
constexpr long MESSAGES_SHOWN = 100;

inline long row_bytes(int width) { return (long(width) + 7) / 8; }

// ============================================================================
//  options.cpp
// ============================================================================

enum class image_format { raw, pbm, png };
// The coding of a bare stream: Group 4 (T.6), or Group 3: T.4 1D with EOLs,
// T.4 2D (EOL and tag bit), or CCITT RLE (1D rows, no EOL, each from a byte).
enum class coding_kind { g4, g3, g3_2d, rle };

// The memory a check worker (and the decode command of a PDF) may take:
// a limit of its memory, so that a file qpdf would expand without bound
// (an object stream that inflates to gigabytes) ends as unreadable and the
// run goes on.
constexpr unsigned long long DEFAULT_MEMORY_LIMIT = 1ULL << 30;
// Sets this process's limit (Linux: RLIMIT_AS; Windows: a job object's
// limit of committed memory); 0 is none.  False where none can be set.
// (In workers.cpp.)
bool limit_memory(unsigned long long bytes);

struct options {
    int width = 1728;
    int line_limit = ROW_WRITE_LIMIT;  // passed on; the library ignores it
    image_format format = image_format::raw;
    bool format_given = false;
    bool quiet = false;
    bool all_messages = false;
    bool stored_orientation = false;  // a TIFF page's PBM and PNG rows as stored, not as its Orientation shows them
    int page = 0;               // --page N of a TIFF, from 1; 0 for every page
    coding_kind coding = coding_kind::g4;  // of a bare stream
    bool align = false;         // --align: each row of a bare stream from a byte boundary
    std::string input, output;  // "-": standard input, standard output
    unsigned long long memory_limit = DEFAULT_MEMORY_LIMIT;  // --memory: what reading a PDF may take (0: none)
};

// A size as an option gives it: a number of bytes, or with K, M or G after
// it (KiB, MiB, GiB; "1G", "512M"); false when it is none.
bool parse_memory(const std::string &text, unsigned long long *bytes);

// Reads the command line into `o`.  Returns -1 when the run goes on, else
// the exit status (after --help, --version or a usage error, each reported).
int parse_options(const std::vector<std::string> &args, options *o);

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
// cannot be read, no pipe), in which case nothing was decoded.  With
// `align` each row's codes start on a byte boundary (--align): the
// command's own copy of the decoder is switched so for the call.
int decode_stream(const decode_input &in, int width, int line_limit, message_relay *relay,
                  decoded_page *page, bool align = false);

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

// Files written as a batch (the pages of a TIFF, a file each): each is
// written whole under its temporary name and renamed into place at once,
// with no sync of its own; the data and the renames reach the disk
// together, one syncfs for each file system (on Linux; elsewhere an fsync
// of each file and folder), every SYNC_EVERY files and at the end.  Until
// then a crash of the machine can leave a page file empty or cut short.
constexpr size_t SYNC_EVERY = 1000;
struct sync_batch {
    std::vector<std::string> files;    // renamed since the last sync
    std::vector<std::string> folders;  // theirs; on Linux one a file system
#if !defined(_WIN32)
    std::vector<unsigned long long> devices;
    std::string last_folder;
#endif
    sync_batch() = default;
    sync_batch(const sync_batch &) = delete;
    sync_batch &operator=(const sync_batch &) = delete;
    // Syncs what is left (a run that ends early); failures are not seen.
    ~sync_batch();
};
// A file renamed into place, to be synced with the batch.
void sync_batch_add(sync_batch *batch, const std::string &target);
// Syncs the batch's files: 0, or errno with *where the folder that failed.
int sync_batch_flush(sync_batch *batch, std::string *where);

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
    sync_batch *batch = nullptr;  // where the rename is synced, if not at once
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
int write_output(const std::string &output, image_format format, const page_image &image,
                 sync_batch *batch = nullptr);
// The same for bytes of any kind (check's HTML report).
int write_bytes_output(const std::string &output, const std::string &bytes);

// ============================================================================
//  group3.cpp
// ============================================================================

// A bare Group 3 stream (options::coding) into OUTPUT, already opened:
// the exit status.
int decode_group3_stream(const options &o, const decode_input &in, output_file *out);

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
#if !defined(_WIN32)
// pthread_create for the command's helper threads: they start with the
// cleanup signals blocked, so that only the main thread takes them.
int start_helper_thread(pthread_t *thread, const pthread_attr_t *attr, void *(*body)(void *), void *arg);
#endif

// Creates "<folder>/.<base>.morvane-XXXXXX"; errno on failure, else 0.
int temp_create(const std::string &folder, const std::string &base, temp_file *t);
// Flushes, syncs (unless `sync` is false: a batch syncs it) and closes;
// errno on failure, else 0.
int temp_close(temp_file *t, bool sync = true);
// Renames it over `target`, and syncs the folder unless `sync` is false;
// errno on failure (the temporary file is then still there), else 0.
int temp_commit(temp_file *t, const std::string &target, bool sync = true);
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
using pages::stat_error;

// Standard input and output carry bytes, also where the C library would
// translate line ends.
void binary_mode(FILE *f);

using pages::open_read;
#if defined(_WIN32)
using pages::narrow_utf8;
using pages::widen;
// A name the library's ANSI file calls can open (the short name when the
// long one has characters outside the ANSI code page), or "" if none.
std::string ansi_name(const std::string &utf8);
// A path for messages, in the console's characters.
std::string shown(const std::string &utf8);
#else
// A path for messages: bytes that are not UTF-8 as U+0080 to U+00FF.
inline std::string shown(const std::string &path) { return pages::shown_name(path); }
#endif

}  // namespace tool

#endif
