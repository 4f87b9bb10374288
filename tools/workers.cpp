// Worker processes: their pipes, their start and end, and the parent's
// wait on them all.
#include "workers.h"

#include <fcntl.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "morvane_tool.h"
#include "platform.h"

#if !defined(_WIN32)
extern char **environ;
#endif

namespace tool {

// ============================================================================
//  The memory limit
// ============================================================================

#if defined(__SANITIZE_ADDRESS__)
#define MORVANE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORVANE_ASAN 1
#endif
#endif

bool limit_memory(unsigned long long bytes) {
#if defined(_WIN32)
    // A job object of its own with a limit on the memory this process
    // commits; where the job cannot be made or joined (an older Windows in
    // a job already, Wine), false: no limit.
    if (bytes == 0) return true;
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return false;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info;
    memset(&info, 0, sizeof info);
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    info.ProcessMemoryLimit = SIZE_T(bytes > SIZE_T(-1) ? SIZE_T(-1) : bytes);
    const bool ok = SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info) &&
                    AssignProcessToJobObject(job, GetCurrentProcess());
    // The job lives as long as the process in it; its handle is not needed.
    CloseHandle(job);
    return ok;
#elif defined(MORVANE_ASAN)
    // AddressSanitizer reserves terabytes of address space for its shadow:
    // no address-space limit can stand beside it.
    return bytes == 0;
#else
    if (bytes == 0) return true;
    rlimit r{};
    if (getrlimit(RLIMIT_AS, &r) != 0) return false;
    // Never above a limit the caller already has.
    const rlim_t want = bytes > (unsigned long long)(rlim_t(-1) / 2) ? rlim_t(-1) / 2 : rlim_t(bytes);
    if (r.rlim_max != RLIM_INFINITY && want > r.rlim_max) return true;
    if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur < want) return true;
    r.rlim_cur = want;
    return setrlimit(RLIMIT_AS, &r) == 0;
#endif
}


// ============================================================================
//  The pipes between the parent and its workers
// ============================================================================

#if defined(_WIN32)

long channel_read(channel c, void *data, size_t n) {
    DWORD got = 0;
    if (!ReadFile(c, data, DWORD(std::min<size_t>(n, 1 << 20)), &got, nullptr)) return -1;
    return long(got);
}

bool channel_write(channel c, const void *data, size_t n) {
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        DWORD put = 0;
        if (!WriteFile(c, p, DWORD(std::min<size_t>(n, 1 << 20)), &put, nullptr) || put == 0) return false;
        p += put;
        n -= put;
    }
    return true;
}

void channel_close(channel *c) {
    if (*c != NO_CHANNEL) CloseHandle(*c);
    *c = NO_CHANNEL;
}
#else

long channel_read(channel c, void *data, size_t n) {
    for (;;) {
        const ssize_t r = read(c, data, n);
        if (r < 0 && errno == EINTR) continue;
        return long(r);
    }
}

bool channel_write(channel c, const void *data, size_t n) { return write_all(c, data, n); }

void channel_close(channel *c) {
    if (*c != NO_CHANNEL) close(*c);
    *c = NO_CHANNEL;
}
#endif

bool read_full(channel c, void *data, size_t n) {
    char *p = static_cast<char *>(data);
    while (n > 0) {
        const long r = channel_read(c, p, n);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

bool send_message(channel c, const std::string &s) {
    const uint32_t n = uint32_t(s.size());
    return channel_write(c, &n, sizeof n) && channel_write(c, s.data(), s.size());
}

// ============================================================================
//  Starting and ending workers
// ============================================================================


#if defined(_WIN32)

namespace {

// One argument as CommandLineToArgvW and the C runtime read it back:
// backslashes are literal but before a quote, where they are doubled.
std::wstring quoted_argument(const std::wstring &a) {
    if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
    std::wstring q = L"\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < a.size() && a[i] == L'\\') ++i, ++backslashes;
        if (i == a.size()) {
            q.append(backslashes * 2, L'\\');
            break;
        }
        q.append(a[i] == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        q += a[i];
    }
    return q + L"\"";
}

// The command's own file, for its workers: never a name looked up in PATH.
std::wstring self_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, &path[0], DWORD(path.size()));
        if (n == 0) return L"";
        if (n < path.size()) return path.substr(0, n);
        path.resize(path.size() * 2);
    }
}

void start_read(worker *w) {
    w->reading = OVERLAPPED{};
    if (!ReadFile(w->from, w->chunk.data(), DWORD(w->chunk.size()), nullptr, &w->reading) &&
        GetLastError() != ERROR_IO_PENDING)
        w->broken = true;  // no completion will come
}

}  // namespace

worker_command make_command(const std::vector<std::string> &args) {
    worker_command c;
    c.exe = self_path();
    c.line = quoted_argument(c.exe);
    for (const std::string &arg : args) c.line += L" " + quoted_argument(widen(arg));
    c.port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    return c;
}

void end_command(worker_command *c) {
    if (c->port) CloseHandle(c->port);
    c->port = nullptr;
}

// The worker reads from an anonymous pipe; it writes into a named pipe,
// whose end here reads overlapped, so that one thread waits on all the
// workers at once through the completion port.  Each child inherits its
// own two ends and standard error, and nothing else: a worker that held
// another's end would keep that one from ever seeing the end of its input.
// The list of handles to inherit names the child's alone (the parent's own
// standard handles may be inheritable too), and they are made inheritable
// only for its CreateProcess, on the one thread that starts processes,
// then closed here.  Workers have no console (no console host each, no
// window where the parent has none): they end when their input ends.
bool start_worker(worker *w, const worker_command &c) {
    static unsigned long serial = 0;
    if (c.exe.empty() || !c.port) return false;
    const std::wstring name = L"\\\\.\\pipe\\morvane-check-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++serial);
    // The first and only instance, taken by this process's own client end
    // before any child runs: no other process can connect to it.
    HANDLE from_read = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                        1 << 16, 1 << 16, 0, nullptr);
    if (from_read == INVALID_HANDLE_VALUE) return false;
    HANDLE from_write = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE to_read = nullptr, to_write = nullptr, error = nullptr;
    bool ok = from_write != INVALID_HANDLE_VALUE && CreatePipe(&to_read, &to_write, nullptr, 0);
    const HANDLE parent_error = GetStdHandle(STD_ERROR_HANDLE);
    if (ok && parent_error && parent_error != INVALID_HANDLE_VALUE &&
        !DuplicateHandle(GetCurrentProcess(), parent_error, GetCurrentProcess(), &error, 0, TRUE, DUPLICATE_SAME_ACCESS))
        error = nullptr;  // the worker goes without standard error
    ok = ok && SetHandleInformation(to_read, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) &&
         SetHandleInformation(from_write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION pi{};
    if (ok) {
        HANDLE inherited[3] = {to_read, from_write, error};
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        std::vector<unsigned char> attributes(size);
        auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
        const bool listed = size > 0 && InitializeProcThreadAttributeList(list, 1, 0, &size);
        STARTUPINFOEXW si{};
        si.StartupInfo.cb = sizeof si;
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = to_read;
        si.StartupInfo.hStdOutput = from_write;
        si.StartupInfo.hStdError = error;
        if (listed && UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                (error ? 3 : 2) * sizeof(HANDLE), nullptr, nullptr))
            si.lpAttributeList = list;
        else
            si.StartupInfo.cb = sizeof si.StartupInfo;
        std::wstring line = c.line;  // CreateProcessW may write into it
        ok = CreateProcessW(c.exe.c_str(), &line[0], nullptr, nullptr, TRUE,
                            DETACHED_PROCESS | (si.lpAttributeList ? EXTENDED_STARTUPINFO_PRESENT : 0), nullptr,
                            nullptr, &si.StartupInfo, &pi) != 0;
        if (listed) DeleteProcThreadAttributeList(list);
    }
    const DWORD failure = GetLastError();
    for (HANDLE h : {to_read, from_write, error})
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (ok) ok = CreateIoCompletionPort(from_read, c.port, 0, 0) != nullptr;
    if (!ok) {
        if (pi.hProcess) {
            TerminateProcess(pi.hProcess, 2);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
        if (to_write) CloseHandle(to_write);
        CloseHandle(from_read);
        SetLastError(failure);
        return false;
    }
    CloseHandle(pi.hThread);
    w->process = pi.hProcess;
    w->to = to_write;
    w->from = from_read;
    w->file = -1;
    w->buffer.clear();
    w->chunk.resize(1 << 16);
    w->broken = false;
    start_read(w);
    return true;
}

std::string worker_end(worker *w) {
    DWORD code = 0;
    const bool known = WaitForSingleObject(w->process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(w->process, &code);
    // A worker that was killed left its scratch files (Linux keeps them in
    // memory).  Its number is not taken again while its handle is open.
    pages::remove_scratch_files(GetProcessId(w->process));
    CloseHandle(w->process);
    w->process = nullptr;
    if (!known) return "its check ended unexpectedly";
    // An exception's code (0xC0000005, an access violation) reads in hex.
    char text[64];
    snprintf(text, sizeof text, code >= 0xC0000000u ? "its check ended with status 0x%lX" : "its check ended with status %lu",
             static_cast<unsigned long>(code));
    return text;
}

std::string start_failure() {
    return "Windows error " + std::to_string(static_cast<unsigned long>(GetLastError()));
}

bool wait_workers(std::vector<worker> &workers, const worker_command &c, int timeout_ms, const took_fn &took,
                  const ended_fn &ended) {
    for (worker &w : workers)
        if (w.from != NO_CHANNEL && w.broken) {
            ended(w);
            return true;
        }
    DWORD n = 0;
    ULONG_PTR key = 0;
    OVERLAPPED *done = nullptr;
    const BOOL got = GetQueuedCompletionStatus(c.port, &n, &key, &done, timeout_ms < 0 ? INFINITE : DWORD(timeout_ms));
    if (!done) return got || GetLastError() == WAIT_TIMEOUT;  // nothing came in time
    for (worker &w : workers) {
        if (done != &w.reading || w.from == NO_CHANNEL) continue;
        if (!got) {
            ended(w);  // the pipe ended: the worker finished, or died
        } else {
            took(w, w.chunk.data(), size_t(n));
            if (w.from != NO_CHANNEL) start_read(&w);
        }
        break;
    }
    return true;
}

#else

namespace {

// The command's own file, for its workers: never a name looked up in PATH.
std::string self_path() {
    char buffer[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    return n > 0 ? std::string(buffer, size_t(n)) : "/proc/self/exe";
}

}  // namespace

worker_command make_command(const std::vector<std::string> &args) { return {self_path(), args}; }

void end_command(worker_command *) {}

bool start_worker(worker *w, const worker_command &c) {
    int to[2], from[2];
    if (pipe(to) != 0) return false;
    if (pipe(from) != 0) {
        close(to[0]);
        close(to[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from[1], 1);
    posix_spawn_file_actions_addclose(&actions, to[1]);
    posix_spawn_file_actions_addclose(&actions, from[0]);
    std::vector<const char *> args = {c.exe.c_str()};
    for (const std::string &arg : c.args) args.push_back(arg.c_str());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, c.exe.c_str(), &actions, nullptr, const_cast<char **>(args.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to[0]);
    close(from[1]);
    if (failed) {
        close(to[1]);
        close(from[0]);
        errno = failed;
        return false;
    }
    fcntl(to[1], F_SETFD, FD_CLOEXEC);
    fcntl(from[0], F_SETFD, FD_CLOEXEC);
    w->pid = pid;
    w->to = to[1];
    w->from = from[0];
    w->file = -1;
    w->buffer.clear();
    return true;
}

std::string worker_end(worker *w) {
    int status = 0;
    const pid_t pid = w->pid;
    w->pid = -1;
    if (waitpid(pid, &status, 0) != pid) return "its check ended unexpectedly";
    if (WIFSIGNALED(status))
        return "its check was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    return "its check ended with status " + std::to_string(WEXITSTATUS(status));
}

std::string start_failure() { return strerror(errno); }

bool wait_workers(std::vector<worker> &workers, const worker_command &, int timeout_ms, const took_fn &took,
                  const ended_fn &ended) {
    std::vector<pollfd> fds;
    std::vector<worker *> owners;
    for (worker &w : workers)
        if (w.from >= 0) {
            fds.push_back({w.from, POLLIN, 0});
            owners.push_back(&w);
        }
    const int n = poll(fds.data(), nfds_t(fds.size()), timeout_ms);
    if (n < 0 && errno != EINTR) return false;
    for (size_t k = 0; k < fds.size(); ++k) {
        if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        worker &w = *owners[k];
        char chunk[65536];
        const ssize_t got = read(w.from, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got > 0)
            took(w, chunk, size_t(got));
        else
            ended(w);
    }
    return true;
}
#endif

unsigned default_jobs() {
#if defined(_WIN32)
    // The processors this process may run on, when it is held to some, as
    // on Linux; else every processor of every group.
    DWORD_PTR mine = 0, all = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &mine, &all) && mine && mine != all) {
        unsigned n = 0;
        for (; mine; mine &= mine - 1) ++n;
        return n;
    }
    const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (n > 0) return unsigned(n);
#elif defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
#endif
#if !defined(_WIN32)
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    if (n > 0) return unsigned(n);
#endif
    return 1;
}

}  // namespace tool
