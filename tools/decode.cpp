// One call of the library, which takes two file names and writes its
// messages on the process's standard error.  Nothing of it touches the
// disk: the library reads a stream through a pipe (a file by its own
// name), writes its rows into a pipe that a thread gathers in memory (at
// most 8000 rows, 5 MB at width 5000), and its messages reach standard
// error through a third pipe, read by a thread as they come.  The library
// reads its input only up to the EOFB, so a run ends when the page does,
// whatever the input's writer does after.
//
// POSIX: the pipes are handed over as /dev/fd/N.  Windows: as named pipes
// (\\.\pipe\...), which the C library's fopen opens as files; standard
// error and output are the C library's descriptors 2 and 1, shared with
// the DLL, redirected with _dup2.
#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "state/state.h"
#include "morvane_tool.h"

namespace tool {
namespace {

constexpr size_t CHUNK = 1 << 16;

// ============================================================================
//  Threads and descriptors
// ============================================================================

#if defined(_WIN32)
using thread_t = HANDLE;
bool start_thread(thread_t *t, DWORD(WINAPI *body)(void *), void *arg) {
    *t = CreateThread(nullptr, 256 << 10, body, arg, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    return *t != nullptr;
}
void join_thread(thread_t t) {
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
}
void leave_thread(thread_t t) { CloseHandle(t); }
#define THREAD_BODY(name) DWORD WINAPI name(void *arg)
#define THREAD_END return 0
#else
using thread_t = pthread_t;
bool start_thread(thread_t *t, void *(*body)(void *), void *arg) {
    // Small stacks: the threads hold nothing on them but a call or two.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 << 10);
    const bool started = start_helper_thread(t, &attr, body, arg) == 0;
    pthread_attr_destroy(&attr);
    return started;
}
void join_thread(thread_t t) { pthread_join(t, nullptr); }
void leave_thread(thread_t t) { pthread_detach(t); }
#define THREAD_BODY(name) void *name(void *arg)
#define THREAD_END return nullptr
#endif

// read and write, once more after a signal that interrupted them.
long read_some(int fd, void *buffer, size_t n) {
    for (;;) {
#if defined(_WIN32)
        const long got = _read(fd, buffer, unsigned(n));
#else
        const long got = long(read(fd, buffer, n));
#endif
        if (got >= 0 || errno != EINTR) return got;
    }
}

#if defined(_WIN32)
// Waits for the library's fopen, the pipe's one client.  It may have
// opened, written and closed its end before (ERROR_PIPE_CONNECTED,
// ERROR_NO_DATA): what it wrote is in the pipe still.
bool library_connects(HANDLE pipe) {
    if (ConnectNamedPipe(pipe, nullptr)) return true;
    const DWORD error = GetLastError();
    return error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA;
}
#endif

// ============================================================================
//  The three streams
// ============================================================================

// The input, relayed from a descriptor or from memory into the pipe that
// the library reads.  `total` is set once the input's end is reached.
struct input_relay {
    int from = -1;
    unsigned char head[4] = {0, 0, 0, 0};  // the bytes read from `from` already
    size_t head_size = 0;
    const unsigned char *bytes = nullptr;
    size_t size = 0;
#if defined(_WIN32)
    HANDLE pipe = INVALID_HANDLE_VALUE;
#else
    int to = -1;
#endif
    std::atomic<long long> total{-1};
    std::atomic<int> error{0};
    // `ended`: total and error are final, and all that is left to the thread
    // is to close its end of the pipe (which the library then reads as the
    // input's end) and set `done`.  Set before the close, so that a library
    // that has seen the end finds it set, however late the thread runs.
    std::atomic<bool> ended{false};
    std::atomic<bool> done{false};
    // A relay left running (still waiting for input when the library
    // returned) is deleted by whichever of it and the caller finishes last.
    std::atomic<bool> released{false};
    char buffer[CHUNK];
};

// Whole `n` bytes into the library's pipe; false once the library has
// closed it (it read its EOFB) or the write fails.
bool relay_write(input_relay *r, const unsigned char *p, size_t n) {
    while (n > 0) {
#if defined(_WIN32)
        DWORD wrote = 0;
        const DWORD piece = n < CHUNK ? DWORD(n) : DWORD(CHUNK);
        if (!WriteFile(r->pipe, p, piece, &wrote, nullptr)) return false;
#else
        const ssize_t wrote = write(r->to, p, n);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
#endif
        p += wrote;
        n -= size_t(wrote);
    }
    return true;
}

THREAD_BODY(relay_input) {
    input_relay *r = static_cast<input_relay *>(arg);
#if defined(_WIN32)
    if (!library_connects(r->pipe)) {
        r->ended = true;
        CloseHandle(r->pipe);
        r->done = true;
        if (r->released.exchange(true)) delete r;
        THREAD_END;
    }
#else
    // A library that stops reading closes its end: the write then fails
    // with EPIPE, not a signal, in this thread.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
#endif
    long long total = 0;
    bool open = true;
    if (r->bytes) {
        open = relay_write(r, r->bytes, r->size);
        total = static_cast<long long>(r->size);
    } else {
        open = relay_write(r, r->head, r->head_size);
        total = static_cast<long long>(r->head_size);
        while (open) {
            const long got = read_some(r->from, r->buffer, sizeof r->buffer);
            if (got < 0) {
                r->error = errno ? errno : EIO;
                break;
            }
            if (got == 0) break;
            total += got;
            if (!relay_write(r, reinterpret_cast<unsigned char *>(r->buffer), size_t(got))) {
                open = false;
                break;
            }
        }
    }
    // The length is known only where the input ended.
    if (open && r->error == 0) r->total = total;
    r->ended = true;
#if defined(_WIN32)
    FlushFileBuffers(r->pipe);
    CloseHandle(r->pipe);
#else
    close(r->to);
#endif
    r->done = true;
    if (r->released.exchange(true)) delete r;
    THREAD_END;
}

// The rows, gathered in memory up to the most the library writes; more
// bytes are counted, not kept.
struct row_gatherer {
    unsigned char *rows = nullptr;
    size_t capacity = 0;
    size_t bytes = 0;
#if defined(_WIN32)
    HANDLE pipe = INVALID_HANDLE_VALUE;
#else
    int from = -1;
#endif
    char spill[CHUNK];
};

THREAD_BODY(gather_rows) {
    row_gatherer *g = static_cast<row_gatherer *>(arg);
#if defined(_WIN32)
    if (!library_connects(g->pipe)) THREAD_END;
#endif
    for (;;) {
        char *into = g->bytes < g->capacity ? reinterpret_cast<char *>(g->rows) + g->bytes : g->spill;
        const size_t room = g->bytes < g->capacity ? g->capacity - g->bytes : sizeof g->spill;
#if defined(_WIN32)
        DWORD got = 0;
        if (!ReadFile(g->pipe, into, DWORD(room), &got, nullptr) || got == 0) break;
#else
        const long got = read_some(g->from, into, room);
        if (got <= 0) break;
#endif
        g->bytes += size_t(got);
    }
    THREAD_END;
}

struct message_reader {
    int from = -1;
    message_relay *relay = nullptr;
    char buffer[CHUNK];
};

THREAD_BODY(read_messages) {
    message_reader *m = static_cast<message_reader *>(arg);
    for (long got; (got = read_some(m->from, m->buffer, sizeof m->buffer)) > 0;)
        m->relay->take(m->buffer, size_t(got));
    THREAD_END;
}

// ============================================================================
//  Pipes by name
// ============================================================================

#if defined(_WIN32)
// A named pipe of this process, one instance, for the library to open.
HANDLE named_pipe(const char *role, DWORD direction, std::string *name) {
    static unsigned counter;
    char text[96];
    snprintf(text, sizeof text, "\\\\.\\pipe\\morvane-%lu-%u-%s", static_cast<unsigned long>(GetCurrentProcessId()),
             ++counter, role);
    *name = text;
    return CreateNamedPipeA(text, direction | FILE_FLAG_FIRST_PIPE_INSTANCE, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                            DWORD(CHUNK), DWORD(CHUNK), 0, nullptr);
}
#else
std::string fd_name(int fd) { return "/dev/fd/" + std::to_string(fd); }
#endif

int pipe_error(int error) { return fail(std::string("cannot make a pipe to the library: ") + strerror(error), 2); }

}  // namespace

// ============================================================================
//  The call
// ============================================================================

int decode_stream(const decode_input &in, int width, int line_limit, message_relay *relay, decoded_page *page,
                  bool align) {
    *page = decoded_page();
    const size_t stride = size_t(width > 0 ? row_bytes(width) : 0);

    // The input: a file by its name, else a stream through a pipe.
    std::string input_name;
    input_relay *input = nullptr;  // left to its thread if that still waits for input
    if (!in.path.empty()) {
        bool is_dir = false, regular = false;
        long long size = 0;
        int error = stat_error(in.path, &is_dir, &regular, &size);
        if (!error && is_dir) error = EISDIR;
        // The library answers 0 for a file it cannot open, as for an empty
        // page: the two are told apart here.
#if defined(_WIN32)
        const bool probed = true;
#else
        // A FIFO or a device is opened once only, below: a probe that
        // closed it could drop what its writer had sent.
        const bool probed = regular;
#endif
        FILE *probe = error || !probed ? nullptr : open_read(in.path);
        if (!error && probed && !probe) error = errno;
        if (probe) fclose(probe);
        if (error) return file_error("read", in.name, error);
#if defined(_WIN32)
        input_name = ansi_name(in.path);
        if (input_name.empty())
            return fail("cannot read " + shown(in.path) +
                            ": its name has characters outside the ANSI code page and no short name,"
                            " and the library opens files by ANSI names; rename it or give it on standard input",
                        2);
        page->input_size = size;
#else
        if (regular) {
            input_name = in.path;
            page->input_size = size;
        }
#endif
    }
    int owned_fd = -1;  // a named stream opened here
#if !defined(_WIN32)
    if (!in.path.empty() && input_name.empty()) {
        // A pipe, a device: opened once, here, and relayed.
        owned_fd = open(in.path.c_str(), O_RDONLY);
        if (owned_fd < 0) return file_error("read", in.name, errno);
    }
#endif
    if (input_name.empty()) {
        input = new input_relay;
        input->from = owned_fd >= 0 ? owned_fd : in.fd;
        input->bytes = in.path.empty() && in.fd < 0 ? in.bytes : nullptr;
        input->size = in.size;
        memcpy(input->head, in.head, sizeof input->head);
        input->head_size = input->from >= 0 ? in.head_size : 0;
        if (input->from < 0 && !input->bytes) input->size = 0;
#if defined(_WIN32)
        input->pipe = named_pipe("in", PIPE_ACCESS_OUTBOUND, &input_name);
        if (input->pipe == INVALID_HANDLE_VALUE) {
            delete input;
            return pipe_error(EMFILE);
        }
#endif
    }

    // The rows' pipe and the messages' pipe.
    std::vector<unsigned char> rows(stride * size_t(RAW_ROWS_MAX));
    row_gatherer *gatherer = new row_gatherer;
    gatherer->rows = rows.data();
    gatherer->capacity = rows.size();
    message_reader *reader = new message_reader;
    reader->relay = relay;
    std::string rows_name;
    int input_pipe[2] = {-1, -1}, rows_pipe[2] = {-1, -1}, messages_pipe[2] = {-1, -1};
    bool piped;
#if defined(_WIN32)
    gatherer->pipe = named_pipe("rows", PIPE_ACCESS_INBOUND, &rows_name);
    piped = gatherer->pipe != INVALID_HANDLE_VALUE && _pipe(messages_pipe, unsigned(CHUNK), _O_BINARY | _O_NOINHERIT) == 0;
    (void)input_pipe;
    (void)rows_pipe;
#else
    piped = pipe(rows_pipe) == 0 && pipe(messages_pipe) == 0 && (!input || pipe(input_pipe) == 0);
    if (piped) {
        gatherer->from = rows_pipe[0];
        rows_name = fd_name(rows_pipe[1]);
        if (input) {
            input->to = input_pipe[1];
            input_name = fd_name(input_pipe[0]);
        }
    }
#endif
    const int pipe_failure = errno;
    reader->from = messages_pipe[0];

    // Standard output to the null device and standard error into the pipe,
    // for the call; the messages are passed on to the real one.
    fflush(stdout);
    fflush(stderr);
#if defined(_WIN32)
    const int saved_out = _dup(1), saved_err = _dup(2);
    const int null_fd = _open("NUL", _O_WRONLY | _O_BINARY);
#else
    const int saved_out = dup(1), saved_err = dup(2);
    const int null_fd = open("/dev/null", O_WRONLY);
#endif
    const int relay_fd = relay->fd;
    if (relay->fd == 2) relay->fd = saved_err;

    thread_t input_thread{}, rows_thread{}, messages_thread{};
    bool rows_started = false, messages_started = false, input_started = false;
    if (piped && saved_out >= 0 && saved_err >= 0 && null_fd >= 0) {
        rows_started = start_thread(&rows_thread, gather_rows, gatherer);
        messages_started = rows_started && start_thread(&messages_thread, read_messages, reader);
        input_started = messages_started && (!input || start_thread(&input_thread, relay_input, input));
    }
    const bool ready = input_started;
    if (ready) {
#if defined(_WIN32)
        _dup2(null_fd, 1);
        _dup2(messages_pipe[1], 2);
        _close(messages_pipe[1]);
#else
        dup2(null_fd, 1);
        dup2(messages_pipe[1], 2);
        close(messages_pipe[1]);
#endif
        messages_pipe[1] = -1;
        // The decoder is linked in; its record is the library's one, and
        // this is the process's only call of morvane(), aligned as asked
        // (the library itself never sets align_rows).
        decoder_state.align_rows = align;
        page->result = morvane(input_name.c_str(), rows_name.c_str(), width, line_limit);
        decoder_state.align_rows = 0;
        fflush(stdout);
        fflush(stderr);
    }
    // Back to the real streams; the pipes' write ends close, and the
    // threads read to their ends.
#if defined(_WIN32)
    if (saved_out >= 0) _dup2(saved_out, 1);
    if (saved_err >= 0) _dup2(saved_err, 2);
    if (messages_pipe[1] >= 0) _close(messages_pipe[1]);
    if (null_fd >= 0) _close(null_fd);
    // A library that did not open its output (no input) leaves the
    // gatherer waiting for a client: one that connects and leaves ends it.
    if (rows_started) {
        HANDLE client = CreateFileA(rows_name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    }
#else
    if (saved_out >= 0) dup2(saved_out, 1);
    if (saved_err >= 0) dup2(saved_err, 2);
    for (int fd : {messages_pipe[1], rows_pipe[1], null_fd})
        if (fd >= 0) close(fd);
#endif
    if (rows_started) join_thread(rows_thread);
    if (messages_started) join_thread(messages_thread);
#if defined(_WIN32)
    if (gatherer->pipe != INVALID_HANDLE_VALUE) CloseHandle(gatherer->pipe);
    if (messages_pipe[0] >= 0) _close(messages_pipe[0]);
    if (saved_out >= 0) _close(saved_out);
    if (saved_err >= 0) _close(saved_err);
#else
    for (int fd : {messages_pipe[0], rows_pipe[0], saved_out, saved_err})
        if (fd >= 0) close(fd);
#endif
    relay->fd = relay_fd;
    relay->finish();
    page->messages = relay->tally;

    int read_error = 0;
    if (input) {
        // The library has closed its end: a relay blocked on writing
        // stops; one still waiting for input is left to the process's end.
#if !defined(_WIN32)
        if (input_pipe[0] >= 0) close(input_pipe[0]);
        if (!input_started && input_pipe[1] >= 0) close(input_pipe[1]);
#endif
        // A relay that has reached the input's end has only its close
        // left: it is waited for, and the input's length is known.
        const bool done = input->done || input->ended;
        if (done) {
            if (input_started) join_thread(input_thread);
            read_error = input->error;
            page->input_size = input->total;
        } else if (input_started) {
            leave_thread(input_thread);
            if (input->released.exchange(true)) delete input;
        }
        if (done || !input_started) {
            delete input;
            if (owned_fd >= 0) close(owned_fd);
        }
    }
    if (ready && read_error) {
        delete gatherer;
        delete reader;
        return file_error("read", in.name, read_error);
    }
    if (!ready) {
        delete gatherer;
        delete reader;
        return pipe_error(pipe_failure ? pipe_failure : EMFILE);
    }
    page->rows_written = stride ? long(gatherer->bytes / stride) : 0;
    rows.resize(gatherer->bytes < rows.size() ? gatherer->bytes : rows.size());
    page->rows.swap(rows);
    delete gatherer;
    delete reader;
    return 0;
}

}  // namespace tool
