// The decoder's streams over memory; see memory_streams.h.
#include "memory_streams.h"

#include <climits>
#include <cstring>
#if !defined(_WIN32)
#include <mutex>
#endif
#include <new>

#include "entry/entry.h"
#include "state/state.h"
#include "morvane.h"
#include "pages.h"

#include "platform.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <cwchar>
#endif

namespace pages {

// MinGW's win32 thread model has no std::mutex: a slim reader/writer lock
// there, taken exclusively.
#if defined(_WIN32)
namespace {
SRWLOCK decoder_srw = SRWLOCK_INIT;
}  // namespace

decoder_guard::decoder_guard() {
    AcquireSRWLockExclusive(&decoder_srw);
    // Linked statically, the decoder gets no DllMain: its tables are built
    // here, once, before the first page.
    static bool tables_built = false;
    if (!tables_built) {
        load_time_setup();
        tables_built = true;
    }
}
decoder_guard::~decoder_guard() { ReleaseSRWLockExclusive(&decoder_srw); }
#else
namespace {
std::mutex decoder_mutex;
}  // namespace

decoder_guard::decoder_guard() { decoder_mutex.lock(); }
decoder_guard::~decoder_guard() { decoder_mutex.unlock(); }
#endif

namespace {

// decode_streams with each row aligned or not, and the rows judged.
// Called with the decoder guard held.
int decode_judged(FILE *in, FILE *out, FILE *messages, FILE *numbers, int width, bool align, decoded_stream *o) {
    decoder_state.align_rows = align;
    const int result = decode_streams(in, out, messages, numbers, width, MORVANE_ROW_WRITE_LIMIT);
    decoder_state.align_rows = 0;
    o->rows_finished = decoder_state.rows_finished;
    o->off_row = decoder_state.off_row;
    o->off_byte = decoder_state.off_byte;
    o->off_a0 = decoder_state.off_a0;
    o->off_flags = decoder_state.off_flags;
    return result;
}

}  // namespace

#if !defined(_WIN32)

// ============================================================================
//  glibc: cookie streams
// ============================================================================

namespace {

struct input_span {
    const uint8_t *next;
    size_t left;
};

ssize_t span_read(void *cookie, char *buffer, size_t n) {
    input_span *s = static_cast<input_span *>(cookie);
    if (n > s->left) n = s->left;
    if (n == 0) return 0;  // an empty strip has no bytes, and maybe no address
    memcpy(buffer, s->next, n);
    s->next += n;
    s->left -= n;
    return ssize_t(n);
}

// Writes into whatever the sink points at now; an allocation that fails is
// a write error, which the caller sees with ferror.
template <typename Buffer>
ssize_t append_write(void *cookie, const char *bytes, size_t n) {
    Buffer *to = *static_cast<Buffer **>(cookie);
    if (!to) return ssize_t(n);  // dropped
    try {
        to->insert(to->end(), bytes, bytes + n);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return ssize_t(n);
}

constexpr size_t BUFFER_BYTES = 64 * 1024;

}  // namespace

struct stream_decoder::impl {
    std::vector<uint8_t> *rows_to = nullptr;
    std::string *messages_to = nullptr;
    void *numbers_to = nullptr;  // always null: the number is dropped
    FILE *out = nullptr, *messages = nullptr, *numbers = nullptr;
    char in_buffer[BUFFER_BYTES], out_buffer[BUFFER_BYTES], message_buffer[4096];

    impl() {
        cookie_io_functions_t rows_io{nullptr, append_write<std::vector<uint8_t>>, nullptr, nullptr};
        cookie_io_functions_t text_io{nullptr, append_write<std::string>, nullptr, nullptr};
        cookie_io_functions_t none_io{nullptr, append_write<std::string>, nullptr, nullptr};
        out = fopencookie(&rows_to, "wb", rows_io);
        messages = fopencookie(&messages_to, "wb", text_io);
        numbers = fopencookie(&numbers_to, "wb", none_io);
        if (out) setvbuf(out, out_buffer, _IOFBF, sizeof out_buffer);
        if (messages) setvbuf(messages, message_buffer, _IOFBF, sizeof message_buffer);
    }
    ~impl() {
        for (FILE *f : {out, messages, numbers})
            if (f) fclose(f);
    }

    void run(FILE *in, int width, decoded_stream *o, bool keep_rows, bool align) {
        o->rows.clear();
        o->messages.clear();
        o->failed = false;
        o->failure.clear();
        if (!in || !out || !messages || !numbers) {
            o->failed = true;
            o->failure = "cannot make the decoder's streams in memory";
            return;
        }
        rows_to = &o->rows;
        messages_to = &o->messages;
        clearerr(out);
        clearerr(messages);
        {
            decoder_guard hold;
            o->result = decode_judged(in, keep_rows ? out : nullptr, messages, numbers, width, align, o);
            o->rows_written = decoder_state.rows_counted;
        }
        fflush(out);
        fflush(messages);
        fflush(numbers);
        if (ferror(out) || ferror(messages)) {
            o->failed = true;
            o->failure = "out of memory for the rows or the messages";
        }
        if (keep_rows) o->rows_written = width > 0 ? long(o->rows.size()) / ((width + 7) / 8) : 0;
        rows_to = nullptr;
        messages_to = nullptr;
    }
};

stream_decoder::stream_decoder() : impl_(new impl) {}
stream_decoder::~stream_decoder() = default;

void stream_decoder::decode(const uint8_t *bytes, size_t size, int width, decoded_stream *out, bool keep_rows,
                            bool align) {
    input_span span{bytes, size};
    FILE *in = fopencookie(&span, "rb", cookie_io_functions_t{span_read, nullptr, nullptr, nullptr});
    if (in) setvbuf(in, impl_->in_buffer, _IOFBF, sizeof impl_->in_buffer);
    impl_->run(in, width, out, keep_rows, align);
    if (in) fclose(in);
}

void stream_decoder::decode_file(FILE *in, int width, decoded_stream *out, bool keep_rows, bool align) {
    setvbuf(in, impl_->in_buffer, _IOFBF, sizeof impl_->in_buffer);
    impl_->run(in, width, out, keep_rows, align);
}

#else

// ============================================================================
//  msvcrt: string streams
// ============================================================================

#ifndef _IOSTRG
#define _IOSTRG 0x0040
#endif
#ifndef _USERBUF
#define _USERBUF 0x0100
#endif

namespace {

// A FILE that msvcrt (and Wine's msvcrt) can lock: a stream outside its
// own table is locked by the critical section that follows the FILE.
struct string_file {
    FILE file;
    CRITICAL_SECTION lock;
    string_file() {
        memset(&file, 0, sizeof file);
        InitializeCriticalSection(&lock);
    }
    ~string_file() { DeleteCriticalSection(&lock); }
    string_file(const string_file &) = delete;
    string_file &operator=(const string_file &) = delete;

    // Reading `size` bytes at `bytes`: at their end _filbuf gives EOF.
    void read_from(const uint8_t *bytes, size_t size) {
        file._ptr = file._base = reinterpret_cast<char *>(const_cast<uint8_t *>(bytes));
        file._cnt = file._bufsiz = int(size);
        file._flag = _IOREAD | _IOSTRG | _USERBUF;
        file._file = -1;
    }
    // Writing into `room` bytes at `buffer`: past them _flsbuf fails with
    // the error flag set, and nothing is written outside them.
    void write_to(char *buffer, size_t room) {
        file._ptr = file._base = buffer;
        file._cnt = file._bufsiz = int(room);
        file._flag = _IOWRT | _IOSTRG | _USERBUF;
        file._file = -1;
    }
    size_t written() const { return size_t(file._ptr - file._base); }
    bool overflowed() const { return (file._flag & _IOERR) != 0; }
};

constexpr size_t MESSAGE_ROOM = 1 << 20;
constexpr size_t ROW_BYTES_MAX = (MORVANE_MAX_WIDTH + 7) / 8;
// Every row the decoder can write: it stops writing at line 8000.
constexpr size_t ROWS_CAPACITY = size_t(MORVANE_ROW_WRITE_LIMIT) * ROW_BYTES_MAX + 64;

}  // namespace

struct stream_decoder::impl {
    string_file in, out, messages, numbers;
    std::vector<char> rows_room, message_room;
    char number_room[64];

    impl() : rows_room(ROWS_CAPACITY), message_room(MESSAGE_ROOM) {}

    // The messages of a strip that overflow their buffer go to a temporary
    // file, deleted when it is closed (and by check's parent, by its
    // process number, if the process is killed first).
    static FILE *message_file() {
        static unsigned counter = 0;
        const std::wstring folder = scratch_folder();
        for (int attempt = 0; attempt < 100; ++attempt) {
            wchar_t name[64];
            swprintf(name, 64, L"\\morvane-%lu-%06u", GetCurrentProcessId(), ++counter % 1000000);
            const int fd = _wopen((folder + name).c_str(),
                                  _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY | _O_SHORT_LIVED,
                                  _S_IREAD | _S_IWRITE);
            if (fd >= 0) return _fdopen(fd, "w+b");
            if (errno != EEXIST) break;
        }
        return nullptr;
    }

    void run(FILE *file_in, const uint8_t *bytes, size_t size, int width, decoded_stream *o, bool keep_rows,
             bool align) {
        o->rows.clear();
        o->messages.clear();
        o->failed = false;
        o->failure.clear();
        if (!file_in && size > size_t(INT_MAX)) {
            o->failed = true;
            o->failure = "a stream of 2 GiB or more";
            return;
        }
        if (!file_in) in.read_from(bytes, size);
        out.write_to(rows_room.data(), rows_room.size());
        messages.write_to(message_room.data(), message_room.size());
        numbers.write_to(number_room, sizeof number_room);
        {
            decoder_guard hold;
            o->result = decode_judged(file_in ? file_in : &in.file, keep_rows ? &out.file : nullptr, &messages.file,
                                      &numbers.file, width, align, o);
            o->rows_written = decoder_state.rows_counted;
        }
        o->rows.assign(rows_room.data(), rows_room.data() + out.written());
        if (keep_rows) o->rows_written = width > 0 ? long(out.written()) / ((width + 7) / 8) : 0;
        if (out.overflowed()) {
            o->failed = true;
            o->failure = "more rows than the decoder writes";
            return;
        }
        if (!messages.overflowed()) {
            o->messages.assign(message_room.data(), messages.written());
            return;
        }
        // Rare: more than a MiB of messages.  The same stream again, its
        // messages to a file; the decoder gives the same rows and text.
        FILE *text = message_file();
        if (!text) {
            o->failed = true;
            o->failure = "cannot make a scratch file for the messages";
            return;
        }
        if (file_in) {
            rewind(file_in);  // a bare stream in a file: read again from its start
        } else {
            in.read_from(bytes, size);
        }
        out.write_to(rows_room.data(), rows_room.size());
        numbers.write_to(number_room, sizeof number_room);
        {
            decoder_guard hold;
            decode_judged(file_in ? file_in : &in.file, keep_rows ? &out.file : nullptr, text, &numbers.file, width,
                          align, o);
        }
        rewind(text);
        char chunk[1 << 16];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, text)) > 0;) o->messages.append(chunk, n);
        if (ferror(text)) {
            o->failed = true;
            o->failure = "the scratch file of the messages cannot be read";
        }
        fclose(text);
    }
};

stream_decoder::stream_decoder() : impl_(new impl) {}
stream_decoder::~stream_decoder() = default;

void stream_decoder::decode(const uint8_t *bytes, size_t size, int width, decoded_stream *out, bool keep_rows,
                            bool align) {
    impl_->run(nullptr, bytes, size, width, out, keep_rows, align);
}

void stream_decoder::decode_file(FILE *in, int width, decoded_stream *out, bool keep_rows, bool align) {
    impl_->run(in, nullptr, 0, width, out, keep_rows, align);
}

#endif

}  // namespace pages
