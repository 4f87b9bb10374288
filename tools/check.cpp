// morvane check [-j N] [--json] [-r] [--width N] FILE...
//
// The library decodes one page at a time per process, so the parent runs N
// worker processes of this same command ("check --worker"), hands each one
// file at a time over a pipe, and prints their reports in input order: the
// report is the same byte for byte whatever N is.  A worker that dies costs
// its file only, which is reported unreadable, and a new worker takes its
// place.
//
// The protocol, on the worker's standard input and output: the parent
// sends a 4-byte length and a path; the worker answers with a 4-byte length
// and its report of the file (below, `file_report`).
#include "check.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "morvane.h"
#include "morvane_tool.h"
#include "page_decode.h"
#include "tiff_input.h"

#if !defined(_WIN32)
extern char **environ;
#endif

namespace {

const char *const CHECK_USAGE =
    "usage: morvane check [-j N] [--json] [-r] [--width N] FILE...\n";

struct check_options {
    bool json = false;
    bool recursive = false;
    int width = 1728;  // of bare streams
    int jobs = 0;      // 0: the number of cores
};

// What one file gave: the report's text and the counts of the summary.
struct file_report {
    unsigned long pages = 0, clean = 0, damaged = 0, unreadable = 0;  // pages
    unsigned long skipped = 0;                                        // thumbnails, not counted as pages
    unsigned long file_unreadable = 0;                                // 1 when the file could not be read
    unsigned long long bytes = 0;                                     // the file's size
    std::string text;                                                 // the report's lines
};

// ============================================================================
//  One file
// ============================================================================

bool ends_with_any(const std::string &name) {
    std::string lower = name;
    for (char &c : lower) c = char(tolower(static_cast<unsigned char>(c)));
    for (const char *tail : {".tif", ".tiff", ".t6"}) {
        const size_t n = strlen(tail);
        if (lower.size() >= n && lower.compare(lower.size() - n, n, tail) == 0) return true;
    }
    return false;
}

bool named_t6(const std::string &name) {
    return name.size() >= 3 && (name.compare(name.size() - 3, 3, ".t6") == 0 || name.compare(name.size() - 3, 3, ".T6") == 0);
}

const char *verdict_word(page_verdict v) {
    return v == page_verdict::clean     ? "clean"
           : v == page_verdict::damaged ? "damaged"
           : v == page_verdict::skipped ? "skipped"
                                        : "unreadable";
}

std::string json_line(const std::string &file, const page_outcome *page, const std::string &why) {
    std::string j = "{\"file\":" + json_string(file);
    if (!page) {
        j += ",\"page\":null,\"result\":\"unreadable\",\"ending\":" + json_string(why) +
             ",\"messages\":[{\"strip\":null,\"text\":" + json_string(why) + "}]}\n";
        return j;
    }
    char numbers[512];
    snprintf(numbers, sizeof numbers,
             ",\"page\":%" PRIu32 ",\"width\":%ld,\"length\":%s,\"tiled\":%s,\"strips\":%" PRIu32
             ",\"bytes\":%llu,\"rows\":%ld,\"result\":\"%s\",\"library_result\":%d,\"fault_strip\":%s",
             page->page, page->width, page->length < 0 ? "null" : std::to_string(page->length).c_str(),
             page->tiled ? "true" : "false", page->blocks, static_cast<unsigned long long>(page->bytes), page->rows,
             verdict_word(page->verdict), page->result,
             page->fault_block ? std::to_string(page->fault_block).c_str() : "null");
    j += numbers;
    j += ",\"ending\":" + json_string(page->ending) + ",\"messages\":[";
    for (size_t i = 0; i < page->messages.size(); ++i) {
        const page_message &m = page->messages[i];
        j += i ? "," : "";
        j += "{\"strip\":" + (m.block ? std::to_string(m.block) : std::string("null")) +
             ",\"text\":" + json_string(m.text) + "}";
    }
    j += "]}\n";
    return j;
}

// The line of a damaged or unreadable page.
std::string text_line(const std::string &file, const page_outcome &page) {
    std::string where = file + ": page " + std::to_string(page.page);
    if (page.verdict == page_verdict::unreadable) return where + ": not checked: " + page.ending + "\n";
    if (page.length >= 0) where += std::string(", ") + page.block_word() + " " + std::to_string(page.fault_block);
    std::string what = page.ending;
    for (const page_message &m : page.messages)
        if (m.block == page.fault_block) {
            what = m.text + " (" + page.ending + ")";
            break;
        }
    return where + ": " + what + "; " + std::to_string(page.rows) + " rows clean before it\n";
}

void add_page(file_report *r, const std::string &file, const page_outcome &page, bool json) {
    if (page.verdict == page_verdict::skipped) {
        ++r->skipped;
        if (json) r->text += json_line(file, &page, "");
        return;
    }
    ++r->pages;
    if (page.verdict == page_verdict::clean) ++r->clean;
    if (page.verdict == page_verdict::damaged) ++r->damaged;
    if (page.verdict == page_verdict::unreadable) ++r->unreadable;
    if (json)
        r->text += json_line(file, &page, "");
    else if (page.verdict != page_verdict::clean)
        r->text += text_line(file, page);
}

void file_failed(file_report *r, const std::string &file, const std::string &why, bool json) {
    r->file_unreadable = 1;
    r->text += json ? json_line(file, nullptr, why) : file + ": unreadable: " + why + "\n";
}

file_report check_file(const std::string &path, const check_options &options, block_decoder *decoder) {
    file_report r;
    bool is_dir = false, is_regular = false;
    long long size = 0;
    if (const int error = tool::stat_error(path, &is_dir, &is_regular, &size)) {
        file_failed(&r, path, strerror(error), options.json);
        return r;
    }
    if (is_dir) {
        file_failed(&r, path, "a folder (-r checks folders)", options.json);
        return r;
    }
    // A FIFO or a device would be read as it is written, or wait for ever.
    if (!is_regular) {
        file_failed(&r, path, "not a regular file", options.json);
        return r;
    }
    r.bytes = static_cast<unsigned long long>(size);
    unsigned char head[4] = {0, 0, 0, 0};
    size_t got = 0;
    if (FILE *f = tool::open_read(path)) {
        got = fread(head, 1, sizeof head, f);
        fclose(f);
    } else {
        file_failed(&r, path, strerror(errno), options.json);
        return r;
    }
    if (looks_like_tiff(head, got)) {
        tiff_input tiff;
        if (!tiff.open(path)) {
            file_failed(&r, path, tiff.error(), options.json);
            return r;
        }
        for (uint32_t p = 0; p < tiff.pages(); ++p)
            add_page(&r, path, decode_tiff_page(&tiff, p, decoder, nullptr), options.json);
        if (!tiff.error().empty()) file_failed(&r, path, tiff.error(), options.json);
    } else if (named_t6(path)) {
        add_page(&r, path, decode_bare_page(path, long(size), options.width, decoder, nullptr), options.json);
    } else {
        file_failed(&r, path, "not a TIFF file, nor a bare stream named .t6", options.json);
    }
    return r;
}

// The report over the pipe: the counts on one line, then the text.
std::string pack(const file_report &r) {
    char head[160];
    snprintf(head, sizeof head, "%lu %lu %lu %lu %lu %lu %llu\n", r.pages, r.clean, r.damaged, r.unreadable,
             r.skipped, r.file_unreadable, r.bytes);
    return head + r.text;
}

bool unpack(const std::string &s, file_report *r) {
    const size_t nl = s.find('\n');
    if (nl == std::string::npos) return false;
    if (sscanf(s.c_str(), "%lu %lu %lu %lu %lu %lu %llu", &r->pages, &r->clean, &r->damaged, &r->unreadable,
               &r->skipped, &r->file_unreadable, &r->bytes) != 7)
        return false;
    r->text = s.substr(nl + 1);
    return true;
}

// ============================================================================
//  The list of files
// ============================================================================

struct folder_entry {
    std::string name;  // UTF-8 on Windows too
    bool folder;       // a folder to walk; links to folders are not, so no walk goes round in a loop
};

// The entries of a folder but . and ..; false when it cannot be read.
bool list_folder(const std::string &dir, std::vector<folder_entry> *entries) {
#if defined(_WIN32)
    const bool ends = dir.back() == '/' || dir.back() == '\\';
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(tool::widen(dir + (ends ? "*" : "\\*")).c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;  // a drive's empty root
    do {
        const std::string name = tool::narrow_utf8(found.cFileName);
        const DWORD a = found.dwFileAttributes;
        if (name != "." && name != "..")
            entries->push_back({name, (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)});
    } while (FindNextFileW(h, &found));
    FindClose(h);
#else
    DIR *d = opendir(dir.c_str());
    if (!d) return false;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (lstat((dir + (dir.back() == '/' ? "" : "/") + name).c_str(), &st) == 0)
            entries->push_back({name, S_ISDIR(st.st_mode)});
    }
    closedir(d);
#endif
    return true;
}

// Folders in sorted name order (bytewise, in UTF-8), depth first; in a
// folder only the files named .tif, .tiff or .t6 (in any case) are taken.
void walk(const std::string &dir, std::vector<std::string> *files, unsigned long *skipped) {
    std::vector<folder_entry> entries;
    if (!list_folder(dir, &entries)) {
        files->push_back(dir);  // reported unreadable with the reason
        return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const folder_entry &x, const folder_entry &y) { return x.name < y.name; });
#if defined(_WIN32)
    const bool ends = dir.back() == '/' || dir.back() == '\\';
#else
    const bool ends = dir.back() == '/';
#endif
    for (const folder_entry &e : entries) {
        const std::string path = dir + (ends ? "" : "/") + e.name;
        if (e.folder)
            walk(path, files, skipped);
        else if (ends_with_any(e.name))
            files->push_back(path);
        else
            ++*skipped;
    }
}

// ============================================================================
//  The pipes between the parent and its workers
// ============================================================================

// One end of a pipe: a descriptor, or on Windows a HANDLE.
#if defined(_WIN32)
using channel = HANDLE;
const channel NO_CHANNEL = INVALID_HANDLE_VALUE;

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
using channel = int;
const channel NO_CHANNEL = -1;

long channel_read(channel c, void *data, size_t n) {
    for (;;) {
        const ssize_t r = read(c, data, n);
        if (r < 0 && errno == EINTR) continue;
        return long(r);
    }
}

bool channel_write(channel c, const void *data, size_t n) { return tool::write_all(c, data, n); }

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
//  The worker
// ============================================================================

// Files in, reports out, until the parent closes the pipe.
int worker_main(const check_options &options) {
#if defined(_WIN32)
    // A fault ends this worker at once, with its exception code: no dialog
    // waits for a click that never comes.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    const char *const null_device = "NUL";
#else
    const char *const null_device = "/dev/null";
#endif
    // The protocol keeps descriptors of its own; 0 and 1 go to the null
    // device, so nothing the library prints can reach the parent.
    const int in = dup(0), out = dup(1);
    const int null = open(null_device, O_RDWR);
    if (in < 0 || out < 0 || null < 0) return 2;
    dup2(null, 0);
    dup2(null, 1);
    close(null);
#if defined(_WIN32)
    const channel from = reinterpret_cast<HANDLE>(_get_osfhandle(in)), to = reinterpret_cast<HANDLE>(_get_osfhandle(out));
#else
    const channel from = in, to = out;
#endif
    block_decoder decoder;
    std::string error;
    if (!decoder.open(&error)) return 2;
    for (;;) {
        uint32_t n = 0;
        if (!read_full(from, &n, sizeof n)) return 0;
        std::string path(n, '\0');
        if (n && !read_full(from, &path[0], n)) return 2;
        if (!send_message(to, pack(check_file(path, options, &decoder)))) return 2;
    }
}

// ============================================================================
//  Starting and ending workers
// ============================================================================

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

#if defined(_WIN32)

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

struct worker_command {
    std::wstring exe, line;
    HANDLE port = nullptr;  // the completion port every worker's reads report to
};

worker_command make_command(const check_options &options) {
    worker_command c;
    c.exe = self_path();
    c.line = quoted_argument(c.exe) + L" check --worker --width " + std::to_wstring(options.width) +
             (options.json ? L" --json" : L"");
    c.port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    return c;
}

void start_read(worker *w) {
    w->reading = OVERLAPPED{};
    if (!ReadFile(w->from, w->chunk.data(), DWORD(w->chunk.size()), nullptr, &w->reading) &&
        GetLastError() != ERROR_IO_PENDING)
        w->broken = true;  // no completion will come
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

// How a worker ended, for the report of the file it had.
std::string worker_end(worker *w) {
    DWORD code = 0;
    const bool known = WaitForSingleObject(w->process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(w->process, &code);
    // A worker that was killed left its scratch files (Linux keeps them in
    // memory).  Its number is not taken again while its handle is open.
    remove_scratch_files(GetProcessId(w->process));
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

// Waits for the workers' pipes (at most timeout_ms, or -1 for no bound):
// took(w, bytes, n) for what a worker sent, ended(w) when its pipe ended.
template <typename took_fn, typename ended_fn>
bool wait_workers(std::vector<worker> &workers, const worker_command &c, int timeout_ms, took_fn took, ended_fn ended) {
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

// The command's own file, for its workers: never a name looked up in PATH.
std::string self_path() {
    char buffer[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    return n > 0 ? std::string(buffer, size_t(n)) : "/proc/self/exe";
}

struct worker_command {
    std::string exe, width;
    bool json = false;
};

worker_command make_command(const check_options &options) {
    return {self_path(), std::to_string(options.width), options.json};
}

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
    std::vector<const char *> args = {c.exe.c_str(), "check", "--worker", "--width", c.width.c_str()};
    if (c.json) args.push_back("--json");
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

// How a worker ended, for the report of the file it had.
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

// Waits for the workers' pipes (at most timeout_ms, or -1 for no bound):
// took(w, bytes, n) for what a worker sent, ended(w) when its pipe ended.
template <typename took_fn, typename ended_fn>
bool wait_workers(std::vector<worker> &workers, const worker_command &, int timeout_ms, took_fn took, ended_fn ended) {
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

// ============================================================================
//  The parent
// ============================================================================

// Whether the terminal takes the progress line's escape (erase to the end
// of the line): a Windows console once it is asked to.
bool terminal_draws(FILE *f) {
#if defined(_WIN32)
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    DWORD mode = 0;
    return GetConsoleMode(h, &mode) && SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#else
    (void)f;
    return true;
#endif
}

struct progress {
    bool shown = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), last{};
    unsigned long long total_bytes = 0;

    void draw(size_t files_done, size_t files, unsigned long pages, unsigned long long bytes_done, bool force) {
        if (!shown) return;
        const auto now = std::chrono::steady_clock::now();
        if (!force && now - last < std::chrono::milliseconds(100)) return;
        last = now;
        const double seconds = std::chrono::duration<double>(now - start).count();
        const double rate = seconds > 0 ? double(bytes_done) / seconds : 0;
        char left[32] = "";
        if (rate > 0 && bytes_done > 0) {
            const long s = long(double(total_bytes - std::min(total_bytes, bytes_done)) / rate);
            snprintf(left, sizeof left, ", %ld:%02ld left", s / 60, s % 60);
        }
        fprintf(stderr, "\rmorvane check: %zu/%zu files, %lu pages, %.1f MB/s%s\033[K", files_done, files, pages,
                rate / 1e6, left);
        fflush(stderr);
    }
    void clear() {
        if (shown) fputs("\r\033[K", stderr);
    }
};

}  // namespace

std::string json_string(const std::string &text) {
    std::string j = "\"";
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c == '"' || c == '\\') {
            j += '\\';
            j += char(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            j += esc;
            ++i;
        } else if (c < 0x80) {
            j += char(c);
            ++i;
        } else {
            // A whole UTF-8 sequence passes as it is; any other byte is
            // written as the code point of its value.
            size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            bool ok = len > 0 && i + len <= n;
            for (size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
            if (ok && len == 3) ok = !(c == 0xE0 && s[i + 1] < 0xA0) && !(c == 0xED && s[i + 1] >= 0xA0);
            if (ok && len == 4) ok = !(c == 0xF0 && s[i + 1] < 0x90) && !(c == 0xF4 && s[i + 1] >= 0x90);
            if (ok) {
                j.append(text, i, len);
                i += len;
            } else {
                char esc[8];
                snprintf(esc, sizeof esc, "\\u%04x", c);
                j += esc;
                ++i;
            }
        }
    }
    return j + "\"";
}

int check_main(const std::vector<std::string> &argv) {
    check_options options;
    bool worker_mode = false;
    std::vector<std::string> args;
    const size_t argc = argv.size();
    for (size_t i = 0; i < argc; ++i) {
        const std::string &arg = argv[i];
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "-r" || arg == "--recursive") {
            options.recursive = true;
        } else if (arg == "--worker") {
            worker_mode = true;
        } else if (arg == "-j" || arg == "--jobs" || arg == "--width") {
            char *end = nullptr;
            const char *text = i + 1 < argc ? argv[i + 1].c_str() : "";
            const long v = strtol(text, &end, 10);
            const long high = arg == "--width" ? MORVANE_MAX_WIDTH : 1024;
            if (i + 1 >= argc || end == text || *end || v < 1 || v > high) {
                fprintf(stderr, "morvane check: %s takes a number from 1 to %ld\n%s", arg.c_str(), high, CHECK_USAGE);
                return 2;
            }
            (arg == "--width" ? options.width : options.jobs) = int(v);
            ++i;
        } else if (arg == "--help") {
            printf("%s", CHECK_USAGE);
            printf("Decodes every Group 4 page of every FILE (TIFFs and bare .t6 streams) and writes no image.\n"
                   "Prints a line for each damaged page, or with --json a JSON object for every page,\n"
                   "and a summary on standard error.\n"
                   "  -j N       N worker processes (default: the number of cores)\n"
                   "  --json     JSON Lines, one object per page\n"
                   "  -r         folders recursively, in sorted name order (.tif, .tiff and .t6 files)\n"
                   "  --width N  the width of bare streams (default 1728)\n"
                   "Exit status: 0 every page clean, 1 a page damaged, 2 a file or page that cannot be read.\n");
            return 0;
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
            fprintf(stderr, "morvane check: unknown option %s\n%s", arg.c_str(), CHECK_USAGE);
            return 2;
        } else {
            if (arg == "--") {
                for (++i; i < argc; ++i) args.push_back(argv[i]);
                break;
            }
            args.push_back(arg);
        }
    }
    if (worker_mode) return worker_main(options);
    if (args.empty()) {
        fprintf(stderr, "morvane check: no FILE given\n%s", CHECK_USAGE);
        return 2;
    }

    std::vector<std::string> files;
    unsigned long skipped = 0;
    for (const std::string &a : args) {
        bool is_dir = false;
        if (options.recursive && tool::stat_error(a, &is_dir, nullptr, nullptr) == 0 && is_dir)
            walk(a, &files, &skipped);
        else
            files.push_back(a);
    }
    // The report's bytes are the same as on Linux: no CR before each LF.
    tool::binary_mode(stdout);

    progress bar;
    bar.shown = isatty(2) != 0 && terminal_draws(stderr);
    if (bar.shown)
        for (const std::string &f : files) {
            bool is_regular = false;
            long long size = 0;
            if (tool::stat_error(f, nullptr, &is_regular, &size) == 0 && is_regular) bar.total_bytes += uint64_t(size);
        }

    std::vector<file_report> reports(files.size());
    std::vector<bool> done(files.size(), false);
    size_t next_print = 0, files_done = 0;
    unsigned long pages_done = 0;
    unsigned long long bytes_done = 0;
    bool output_failed = false;
    const auto finish = [&](size_t i, file_report r) {
        reports[i] = std::move(r);
        done[i] = true;
        ++files_done;
        pages_done += reports[i].pages;
        bytes_done += reports[i].bytes;
        while (next_print < files.size() && done[next_print]) {
            const std::string &t = reports[next_print].text;
            if (!t.empty()) {
                bar.clear();
                if (fwrite(t.data(), 1, t.size(), stdout) != t.size()) output_failed = true;
                bar.last = {};
            }
            reports[next_print].text.clear();
            reports[next_print].text.shrink_to_fit();
            ++next_print;
        }
        fflush(stdout);
        bar.draw(files_done, files.size(), pages_done, bytes_done, false);
    };

    const unsigned jobs = std::min<size_t>(options.jobs > 0 ? unsigned(options.jobs) : default_jobs(),
                                           std::max<size_t>(files.size(), 1));
#if !defined(_WIN32)
    signal(SIGPIPE, SIG_IGN);  // a worker that died is seen by its pipe
#endif
    const worker_command command = make_command(options);
    std::vector<worker> workers(jobs);
    size_t next_file = 0;
    // The next file to a worker, or the end of its pipe when none is left.
    // A worker that is gone is seen when its own pipe ends.
    const auto give = [&](worker &w) {
        // A report that cannot be written ends the run: no more files.
        if (next_file < files.size() && !output_failed) {
            w.file = long(next_file);
            send_message(w.to, files[next_file++]);
            return;
        }
        w.file = -1;
        channel_close(&w.to);
    };
    size_t live = 0;
    for (worker &w : workers) {
        if (!start_worker(&w, command)) {
            fprintf(stderr, "morvane check: cannot start a worker process: %s\n", start_failure().c_str());
            break;
        }
        ++live;
        give(w);
    }
    if (live == 0) return 2;
    // What a worker sent: whole reports are taken, each then gets it a file.
    const auto took = [&](worker &w, const char *bytes, size_t n) {
        w.buffer.append(bytes, n);
        uint32_t len = 0;
        while (w.buffer.size() >= sizeof len) {
            memcpy(&len, w.buffer.data(), sizeof len);
            if (w.buffer.size() < sizeof len + len) break;
            file_report r;
            const bool ok = unpack(w.buffer.substr(sizeof len, len), &r);
            w.buffer.erase(0, sizeof len + len);
            if (w.file >= 0) {
                const size_t i = size_t(w.file);
                if (!ok) file_failed(&r, files[i], "its check sent a report that cannot be read", options.json);
                finish(i, std::move(r));
            }
            give(w);
        }
    };
    // The worker's pipe ended: it finished, or it died.
    const auto ended = [&](worker &w) {
        channel_close(&w.from);
        channel_close(&w.to);
        const std::string how = worker_end(&w);
        --live;
        if (w.file < 0) return;
        file_report r;
        bool is_dir = false, is_regular = false;
        long long size = 0;
        if (tool::stat_error(files[size_t(w.file)], &is_dir, &is_regular, &size) == 0 && is_regular)
            r.bytes = static_cast<unsigned long long>(size);
        file_failed(&r, files[size_t(w.file)], how, options.json);
        finish(size_t(w.file), std::move(r));
        w.file = -1;
        if (next_file < files.size() && start_worker(&w, command)) {
            ++live;
            give(w);
        }
    };
    while (live > 0) {
        if (!wait_workers(workers, command, bar.shown ? 100 : -1, took, ended)) break;
        bar.draw(files_done, files.size(), pages_done, bytes_done, false);
    }
#if defined(_WIN32)
    CloseHandle(command.port);
#endif
    // Files no worker could take (none could be started again).
    for (size_t i = 0; i < files.size() && !output_failed; ++i)
        if (!done[i]) {
            file_report r;
            file_failed(&r, files[i], "no worker process could check it", options.json);
            finish(i, std::move(r));
        }

    bar.clear();
    unsigned long pages = 0, clean = 0, damaged = 0, unreadable = 0, bad_files = 0, thumbnails = 0;
    for (const file_report &r : reports) {
        pages += r.pages;
        clean += r.clean;
        damaged += r.damaged;
        unreadable += r.unreadable;
        bad_files += r.file_unreadable;
        thumbnails += r.skipped;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - bar.start).count();
    fprintf(stderr, "morvane check: %zu files (%lu unreadable), %lu pages: %lu clean, %lu damaged, %lu unreadable; %.1f pages/s",
            files.size(), bad_files, pages, clean, damaged, unreadable, seconds > 0 ? double(pages) / seconds : 0.0);
    if (thumbnails) fprintf(stderr, "; %lu reduced-resolution images skipped", thumbnails);
    if (skipped) fprintf(stderr, "; %lu other files in the folders skipped", skipped);
    fputc('\n', stderr);
    fflush(stderr);
    if (fflush(stdout) != 0 || output_failed) {
        fprintf(stderr, "morvane check: cannot write the report: %s\n", strerror(errno));
        return 2;
    }
    if (bad_files || unreadable) return 2;
    return damaged ? 1 : 0;
}
