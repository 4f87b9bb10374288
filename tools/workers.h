// Worker processes of this same command, each on a pipe of its own in
// each direction, and the one wait of the parent on all of them: POSIX
// posix_spawn and poll, Windows CreateProcessW and a completion port.
// Messages on the pipes are a 4-byte length and that many bytes.
#ifndef MORVANE_WORKERS_H
#define MORVANE_WORKERS_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/types.h>
#endif

namespace tool {

// One end of a pipe: a descriptor, or on Windows a HANDLE.
#if defined(_WIN32)
using channel = HANDLE;
inline const channel NO_CHANNEL = INVALID_HANDLE_VALUE;
#else
using channel = int;
inline const channel NO_CHANNEL = -1;
#endif

long channel_read(channel c, void *data, size_t n);
bool channel_write(channel c, const void *data, size_t n);
void channel_close(channel *c);
// Exactly n bytes; false at the pipe's end or on an error.
bool read_full(channel c, void *data, size_t n);
// A 4-byte length, then the bytes.
bool send_message(channel c, const std::string &s);

struct worker {
#if defined(_WIN32)
    HANDLE process = nullptr;
    OVERLAPPED reading{};     // the read in flight on `from`
    std::vector<char> chunk;  // what it reads into
    bool broken = false;      // `from` ended before a read could start
#else
    pid_t pid = -1;
#endif
    channel to = NO_CHANNEL, from = NO_CHANNEL;
    long file = -1;       // the file it checks, or -1
    std::string buffer;   // what it has sent of its report
};

// How every worker is started: this command's own file, never a name
// looked up in PATH, with `args` after it.
struct worker_command {
#if defined(_WIN32)
    std::wstring exe, line;
    HANDLE port = nullptr;  // the completion port every worker's reads report to
#else
    std::string exe;
    std::vector<std::string> args;
#endif
};
worker_command make_command(const std::vector<std::string> &args);
void end_command(worker_command *c);

// A worker on its two pipes; false, with start_failure() saying why, when
// it cannot be started.
bool start_worker(worker *w, const worker_command &c);
std::string start_failure();
// How a worker ended, for the report of the file it had; after its pipes
// ended.
std::string worker_end(worker *w);

// Waits for the workers' pipes (at most timeout_ms, or -1 for no bound):
// took(w, bytes, n) for what a worker sent, ended(w) when its pipe ended.
// False when the wait itself fails.
using took_fn = std::function<void(worker &, const char *, size_t)>;
using ended_fn = std::function<void(worker &)>;
bool wait_workers(std::vector<worker> &workers, const worker_command &c, int timeout_ms, const took_fn &took,
                  const ended_fn &ended);

// The processors this process may run on.
unsigned default_jobs();

}  // namespace tool

#endif
