// Decoding one block through the library, and telling how it ended: the
// result, the rows written and the messages go through the command's own
// classification (tool::classify_ending, as for a bare stream).  The block
// is in memory and its messages are wanted as text, so the library reads
// and writes memfds here, not the command's pipes and threads: one block
// costs a few system calls.
//
// TIFF makes the EOFB optional: a block whose input ends right after its
// last row, with no other message, is clean.
#include "strip_decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(_WIN32)
#include <windows.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "morvane.h"
#include "morvane_tool.h"

namespace {

// The whole content of a scratch file.
bool read_all(int fd, std::string *text) {
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size < 0 || lseek(fd, 0, SEEK_SET) != 0) return false;
    text->resize(size_t(size));
    size_t done = 0;
    while (done < text->size()) {
        const ssize_t r = read(fd, &(*text)[done], text->size() - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += size_t(r);
    }
    return true;
}

bool empty_file(int fd) { return ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0; }

// Whether the coded bits end with an EOL (000000000001), then only 0 bits
// of fill: the first half of an EOFB, which finishes one more row.
bool ends_with_eol(const unsigned char *bytes, size_t size) {
    long last = long(size) * 8 - 1;
    while (last >= 0 && !(bytes[last / 8] & (0x80 >> (last % 8)))) --last;
    if (last < 11) return false;
    for (long i = last - 11; i < last; ++i)
        if (bytes[i / 8] & (0x80 >> (i % 8))) return false;
    return true;
}

// The row a message names ("... line %d ..."), 1-based, or 0.
long named_line(const std::string &line) {
    const size_t at = line.find("line ");
    return at == std::string::npos ? 0 : strtol(line.c_str() + at + 5, nullptr, 10);
}

}  // namespace

#if defined(_WIN32)
std::wstring scratch_folder() {
    // TMPDIR, else Windows' own temporary folder (/tmp would be \tmp of the
    // current drive).
    std::wstring wide;
    if (const wchar_t *tmp = _wgetenv(L"TMPDIR"); tmp && *tmp) {
        wide = tmp;
    } else {
        wchar_t buffer[MAX_PATH + 1];
        const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
        if (n > 0 && n <= MAX_PATH) wide.assign(buffer, n);
    }
    while (wide.size() > 1 && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
    return wide;
}

void remove_scratch_files(unsigned long process) {
    const std::wstring folder = scratch_folder() + L"\\";
    const std::wstring lead = L"morvane-" + std::to_wstring(process) + L"-";
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((folder + lead + L"*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        // Only "morvane-PID-" and the six characters of mkstemp's pattern.
        if (wcslen(found.cFileName) == lead.size() + 6) DeleteFileW((folder + found.cFileName).c_str());
    } while (FindNextFileW(h, &found));
    FindClose(h);
}
#endif

block_decoder::~block_decoder() {
    for (scratch *s : {&in_, &out_, &err_, &lib_out_}) {
        if (s->fd >= 0) close(s->fd);
        if (!s->path.empty() && s->path.compare(0, 14, "/proc/self/fd/") != 0) remove(s->path.c_str());
    }
}

// A scratch file's bytes, replaced or read, through its descriptor, or by
// name where the library must be able to open it while it is ours.
bool block_decoder::put(scratch *s, const unsigned char *bytes, size_t size) {
    if (s->fd >= 0) return empty_file(s->fd) && tool::write_all(s->fd, bytes, size);
    FILE *f = fopen(s->path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(bytes, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

bool block_decoder::get(scratch *s, std::string *text) {
    if (s->fd >= 0) return read_all(s->fd, text);
    FILE *f = fopen(s->path.c_str(), "rb");
    if (!f) return false;
    text->clear();
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) text->append(buffer, n);
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

bool block_decoder::make(scratch *s, const char *name) {
#if defined(__linux__)
    s->fd = memfd_create(name, MFD_CLOEXEC);
    if (s->fd >= 0) {
        s->path = "/proc/self/fd/" + std::to_string(s->fd);
        return true;
    }
#endif
    // Elsewhere, or without memfds: a temporary file.
    (void)name;
#if defined(_WIN32)
    // By a name the library's ANSI calls open: a folder such as
    // C:\Users\Zoë\AppData\Local\Temp may need its short name.  The
    // process's number in the name lets whoever started it remove the files
    // of a process that was killed.
    const std::wstring wide = scratch_folder();
    const std::string folder = wide.empty() ? "" : tool::ansi_name(tool::narrow_utf8(wide));
    if (folder.empty()) {
        errno = ENOENT;
        return false;
    }
    s->path = folder + "\\morvane-" + std::to_string(GetCurrentProcessId()) + "-XXXXXX";
#else
    const char *tmp = getenv("TMPDIR");
    const std::string folder = tmp && *tmp ? tmp : "/tmp";
    s->path = folder + "/morvane-XXXXXX";
#endif
    s->fd = mkstemp(&s->path[0]);
    if (s->fd < 0) return false;
#if defined(_WIN32)
    // Windows opens no file by name while mkstemp's handle, which shares
    // nothing, is open: the files the library opens are kept by name.
    if (s == &in_ || s == &out_) {
        close(s->fd);
        s->fd = -1;
    }
#endif
    return true;
}

bool block_decoder::open(std::string *error) {
    for (auto [s, name] : {std::pair<scratch *, const char *>{&in_, "morvane-in"}, {&out_, "morvane-rows"},
                           {&err_, "morvane-messages"}, {&lib_out_, "morvane-stdout"}})
        if (!make(s, name)) {
            *error = std::string("cannot make a scratch file: ") + strerror(errno);
            return false;
        }
    return true;
}

block_outcome block_decoder::decode(const unsigned char *bytes, size_t size, int width, long expected,
                                    std::vector<unsigned char> *rows) {
    if (!put(&in_, bytes, size)) {
        block_outcome o;
        o.io_error = true;
        o.ending = std::string("the scratch file cannot be written: ") + strerror(errno);
        return o;
    }
    return run(in_.path, long(size), width, expected, rows, ends_with_eol(bytes, size));
}

block_outcome block_decoder::decode_file(const std::string &path, long size, int width, long expected,
                                         std::vector<unsigned char> *rows) {
#if defined(_WIN32)
    // The library opens files by ANSI names: the short name where the long
    // one has characters outside the ANSI code page.
    const std::string name = tool::ansi_name(path);
    if (name.empty()) {
        block_outcome o;
        o.io_error = true;
        o.ending = "its name has characters outside the ANSI code page and no short name, and the library opens "
                   "files by ANSI names";
        return o;
    }
    return run(name, size, width, expected, rows, false);
#else
    return run(path, size, width, expected, rows, false);
#endif
}

block_outcome block_decoder::run(const std::string &input, long size, int width, long expected,
                                 std::vector<unsigned char> *rows, bool trailing_eol) {
    block_outcome o;
    // Descriptors 1 and 2 go to scratch files for the call: the library's
    // "-1" on standard output is dropped, its messages are read.
    fflush(stdout);
    fflush(stderr);
    const bool ready = empty_file(err_.fd) && empty_file(lib_out_.fd);
    const int saved_out = dup(1), saved_err = dup(2);
    if (!ready || saved_out < 0 || saved_err < 0) {
        if (saved_out >= 0) close(saved_out);
        if (saved_err >= 0) close(saved_err);
        o.io_error = true;
        o.ending = std::string("the scratch files cannot be used: ") + strerror(errno);
        return o;
    }
    dup2(lib_out_.fd, 1);
    dup2(err_.fd, 2);
    o.result = morvane(input.c_str(), out_.path.c_str(), width, MORVANE_ROW_WRITE_LIMIT);
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);

    std::string text, back;
    const long stride = (width + 7) / 8;
    long out_size = -1;
    if (out_.fd >= 0) {
        out_size = long(lseek(out_.fd, 0, SEEK_END));  // the rows are read only when they are wanted
    } else if (get(&out_, &back)) {
        out_size = long(back.size());
    }
    if (!read_all(err_.fd, &text) || out_size < 0 || stride == 0) {
        o.io_error = true;
        o.ending = "the scratch files cannot be read";
        return o;
    }
    o.written = long(out_size / stride);

    // The messages, line by line (the runaway's has no line end), tallied
    // as the command tallies a bare stream's.
    tool::message_tally tally;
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

    const tool::page_ending e = tool::classify_ending(o.result, o.written, tally, size);
    if (e.kind == tool::ending_kind::rows_lost) {
        o.io_error = true;
        o.ending = "the rows did not all reach the scratch file";
        return o;
    }
    // "ended at EOFB", "ended on a fault: the input ended": the words after.
    o.ending = tool::ending_words(e);
    for (const char *lead : {"ended on a fault: ", "ended at "})
        if (o.ending.compare(0, strlen(lead), lead) == 0) o.ending.erase(0, strlen(lead));
    o.rows = e.page_rows;
    const long eofs = tally.by_kind[int(tool::message_kind::unexpected_eof)];
    // An input that ends in the first EOL of an EOFB: that EOL finished a
    // row of its own, no row of the page.
    if (e.kind == tool::ending_kind::input_ended && trailing_eol && o.rows > 0) --o.rows;
    if (e.kind == tool::ending_kind::eofb) {
        o.clean = !e.faults && (expected < 0 || o.rows == expected);
    } else if (e.kind == tool::ending_kind::input_ended && tally.total == eofs && expected >= 0 &&
               o.rows == expected) {
        // The input ends right after the last row: TIFF needs no EOFB.
        o.ending = "the input ended after the last row";
        o.clean = true;
        o.messages.clear();
        o.message_count = 0;
    }
    const bool eofb = e.kind == tool::ending_kind::eofb;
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

    if (rows && o.rows > 0) {
        const long take = o.rows < o.written ? o.rows : o.written;
        const size_t start = rows->size();
        rows->resize(start + size_t(take * stride));
        if ((out_.fd < 0 || read_all(out_.fd, &back)) && back.size() >= size_t(take * stride)) {
            memcpy(rows->data() + start, back.data(), size_t(take * stride));
        } else {
            rows->resize(start);
            o.io_error = true;
            o.clean = false;
            o.ending = "the rows cannot be read back";
        }
    }
    return o;
}
