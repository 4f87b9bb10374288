// Paths, the temporary file beside OUTPUT and its removal on every way out,
// the standard streams, and the messages about files.
#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "morvane_tool.h"

namespace tool {

// ============================================================================
//  Messages
// ============================================================================

int fail(const std::string &text, int status) {
    fprintf(stderr, "morvane: %s\n", text.c_str());
    fflush(stderr);
    return status;
}

int file_error(const std::string &what, const std::string &path, int error, const std::string &holder) {
    const std::string reason = error == ENOSPC ? "no space left on the device holding " +
                                                     shown(holder.empty() ? path : holder)
                                               : strerror(error);
    return fail("cannot " + what + " " + shown(path) + ": " + reason, 2);
}

// ============================================================================
//  Paths
// ============================================================================

namespace {
bool is_separator(char c) {
#if defined(_WIN32)
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}
}  // namespace

std::string folder_of(const std::string &path) {
    size_t end = path.size();
    while (end > 0 && !is_separator(path[end - 1])) --end;
#if defined(_WIN32)
    if (end == 0 && path.size() >= 2 && path[1] == ':') return path.substr(0, 2);  // "C:x.pbm"
#endif
    if (end == 0) return ".";
    while (end > 1 && is_separator(path[end - 1])) --end;
    return path.substr(0, end);
}

std::string base_of(const std::string &path) {
    size_t start = path.size();
    while (start > 0 && !is_separator(path[start - 1])) --start;
#if defined(_WIN32)
    if (start == 0 && path.size() >= 2 && path[1] == ':') start = 2;
#endif
    return path.substr(start);
}

#if defined(_WIN32)
namespace {
// The name in the ANSI code page, if every character has its own there.
bool to_ansi(const std::wstring &w, std::string *out) {
    BOOL lossy = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.c_str(), -1, nullptr, 0, nullptr, &lossy);
    if (n <= 0 || lossy) return false;
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.c_str(), -1, &s[0], n, nullptr, &lossy);
    if (lossy) return false;
    s.resize(size_t(n - 1));
    *out = s;
    return true;
}
}  // namespace

std::string ansi_name(const std::string &utf8) {
    const std::wstring w = widen(utf8);
    std::string ansi;
    if (to_ansi(w, &ansi)) return ansi;
    // The short (8.3) name is ASCII, where the volume keeps short names.
    const DWORD n = GetShortPathNameW(w.c_str(), nullptr, 0);
    if (n == 0) return "";
    std::wstring short_name(n, L'\0');
    const DWORD got = GetShortPathNameW(w.c_str(), &short_name[0], n);
    if (got == 0 || got >= n) return "";
    short_name.resize(got);
    return to_ansi(short_name, &ansi) ? ansi : "";
}

std::string shown(const std::string &utf8) {
    // The console shows the ANSI (or OEM) code page; characters it lacks
    // become their nearest match.
    const std::wstring w = widen(utf8);
    const int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return utf8;
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
    s.resize(size_t(n - 1));
    return s;
}
#endif

// Whether two paths name the same file.  Windows gives st_ino 0 for every
// file; its volume serial number and file index tell files apart.
#if defined(_WIN32)
namespace {
bool identify_handle(HANDLE h, BY_HANDLE_FILE_INFORMATION *info) {
    return h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, info) != 0;
}
bool identify(const std::string &path, BY_HANDLE_FILE_INFORMATION *info) {
    HANDLE h = CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool known = identify_handle(h, info);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return known;
}
bool same_info(const BY_HANDLE_FILE_INFORMATION &x, const BY_HANDLE_FILE_INFORMATION &y) {
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}
}  // namespace

bool same_file(const std::string &a, const std::string &b) {
    BY_HANDLE_FILE_INFORMATION x, y;
    return identify(a, &x) && identify(b, &y) && same_info(x, y);
}

bool same_file_fd(int fd, const std::string &path) {
    BY_HANDLE_FILE_INFORMATION x, y;
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return GetFileType(h) == FILE_TYPE_DISK && identify_handle(h, &x) && identify(path, &y) && same_info(x, y);
}

bool written_in_place(const std::string &path) {
    // A device (NUL, CON, COM1) or a pipe is not a file on a disk.
    HANDLE h = CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool disk = GetFileType(h) == FILE_TYPE_DISK;
    CloseHandle(h);
    return !disk;
}
#else
bool same_file(const std::string &a, const std::string &b) {
    struct stat x, y;
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

bool same_file_fd(int fd, const std::string &path) {
    struct stat x, y;
    return fstat(fd, &x) == 0 && S_ISREG(x.st_mode) && stat(path.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}

bool written_in_place(const std::string &path) {
    // /dev/stdout, /dev/fd/N and /proc/self/fd/N name descriptors that may
    // lead to a regular file another process holds open: never replaced.
    if (path.compare(0, 5, "/dev/") == 0 || path.compare(0, 6, "/proc/") == 0) return true;
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}
#endif

void binary_mode(FILE *f) {
#if defined(_WIN32)
    _setmode(_fileno(f), _O_BINARY);
#else
    (void)f;
#endif
}

// ============================================================================
//  Standard streams
// ============================================================================

// A closed 0, 1 or 2 would be reused by the next file opened: messages
// would land in OUTPUT, or INPUT be read as standard input.
int open_closed_standard_streams() {
    int closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
#if defined(_WIN32)
        if (_get_osfhandle(fd) != -1) continue;
        const int null_fd = _open("NUL", _O_RDWR | _O_BINARY);
        if (null_fd >= 0 && null_fd != fd) {
            _dup2(null_fd, fd);
            _close(null_fd);
        }
        closed |= 1 << fd;
#else
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor: this one, as the lower ones are open.
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
        closed |= 1 << fd;
#endif
    }
    return closed;
}

// ============================================================================
//  Temporary files, and their removal on signals
// ============================================================================

namespace {

// The files a run may leave, for the signal handler: a fixed table of
// names, each marked in use only while its file exists.
constexpr int SLOTS = 4;
constexpr size_t NAME_BYTES = 4096;
#if defined(_WIN32)
wchar_t slot_names[SLOTS][NAME_BYTES];
#else
char slot_names[SLOTS][NAME_BYTES];
#endif
volatile sig_atomic_t slot_used[SLOTS];

#if defined(_WIN32)
// Console control events (Ctrl-C, Ctrl-Break, closing the window) arrive
// on a thread of their own; the names are removed and the process ends as
// it would have.
BOOL WINAPI on_console_event(DWORD) {
    for (int i = 0; i < SLOTS; ++i)
        if (slot_used[i]) DeleteFileW(slot_names[i]);
    return FALSE;
}
#else
const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Only unlinks, which is safe in a handler, and dies of the signal: the
// disposition is made the default again here, and the signal, blocked
// while the handler runs, is raised once more.  Not SA_RESETHAND: that
// resets the disposition when the signal is taken, before the handler's
// mask holds, and a second signal in that moment (timeout(1) sends one to
// the process and one to its group) would kill the process before the
// unlink.
void on_signal(int sig) {
    for (int i = 0; i < SLOTS; ++i)
        if (slot_used[i]) unlink(slot_names[i]);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    raise(sig);
}

// Signals are held while a name is taken or given up, so that the table
// and the disk always agree for the handler.
struct signals_held {
    sigset_t old;
    signals_held() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : CLEANUP_SIGNALS) sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old);
    }
    ~signals_held() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};
#endif

}  // namespace

void install_signal_cleanup() {
#if defined(_WIN32)
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    for (int sig : CLEANUP_SIGNALS) {
        struct sigaction old;
        sigaction(sig, nullptr, &old);
        // A signal ignored by whoever started the command stays ignored.
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_signal;
        // The others wait while the handler runs, so that it ends by
        // raising its own signal again.
        sigemptyset(&action.sa_mask);
        for (int other : CLEANUP_SIGNALS) sigaddset(&action.sa_mask, other);
        action.sa_flags = 0;
        sigaction(sig, &action, nullptr);
    }
#endif
}

#if !defined(_WIN32)
int start_helper_thread(pthread_t *thread, const pthread_attr_t *attr, void *(*body)(void *), void *arg) {
    // The new thread inherits this one's mask, held here for the moment of
    // its creation: it never takes a cleanup signal, not even before its
    // first instruction.  Were it to take one while the main thread holds
    // the signals between mkstemp and entering the name in the table, its
    // handler would find no name to remove.
    signals_held held;
    return pthread_create(thread, attr, body, arg);
}
#endif

int temp_create(const std::string &folder, const std::string &base, temp_file *t) {
    int slot = 0;
    while (slot < SLOTS && slot_used[slot]) ++slot;
    if (slot == SLOTS) return EMFILE;
#if defined(_WIN32)
    // Named after the process and a counter, created new (never an
    // existing file), shared for deletion so the console handler can
    // remove it while it is open.
    static unsigned counter;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tail[64];
        snprintf(tail, sizeof tail, ".morvane-%lu-%u", static_cast<unsigned long>(GetCurrentProcessId()), ++counter);
        std::string path = folder + "\\." + base + tail;
        const std::wstring wide = widen(path);
        if (wide.size() + 1 > NAME_BYTES) return ENAMETOOLONG;
        wcscpy(slot_names[slot], wide.c_str());
        slot_used[slot] = 1;
        HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            slot_used[slot] = 0;
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS) continue;
            return error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ? ENOENT
                   : error == ERROR_DISK_FULL                                      ? ENOSPC
                                                                                   : EACCES;
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_RDWR);
        t->file = fd >= 0 ? _fdopen(fd, "w+b") : nullptr;
        if (!t->file) {
            if (fd >= 0) _close(fd); else CloseHandle(h);
            DeleteFileW(wide.c_str());
            slot_used[slot] = 0;
            return EMFILE;
        }
        t->path = path;
        t->slot = slot;
        return 0;
    }
    return EEXIST;
#else
    std::string path = folder + "/." + base + ".morvane-XXXXXX";
    if (path.size() + 1 > NAME_BYTES) return ENAMETOOLONG;
    int fd, error;
    {
        signals_held held;
        fd = mkstemp(path.data());
        error = errno;
        if (fd >= 0) {
            memcpy(slot_names[slot], path.c_str(), path.size() + 1);
            slot_used[slot] = 1;
        }
    }
    if (fd < 0) return error;
    t->path = path;
    t->slot = slot;
    t->file = fdopen(fd, "w+b");
    if (!t->file) {
        error = errno;
        close(fd);
        temp_discard(t);
        return error;
    }
    return 0;
#endif
}

int temp_close(temp_file *t, bool sync) {
    if (!t->file) return 0;
    int error = 0;
    if (fflush(t->file) != 0) error = errno ? errno : EIO;
#if defined(_WIN32)
    (void)sync;  // Windows syncs each file: no batch there
    if (!error && _commit(_fileno(t->file)) != 0) error = errno ? errno : EIO;
#else
    if (!error && sync && fsync(fileno(t->file)) != 0) error = errno;
#endif
    if (fclose(t->file) != 0 && !error) error = errno ? errno : EIO;
    t->file = nullptr;
    return error;
}

int temp_commit(temp_file *t, const std::string &target, bool sync) {
#if defined(_WIN32)
    (void)sync;
    if (!MoveFileExW(widen(t->path).c_str(), widen(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        return error == ERROR_ACCESS_DENIED ? EACCES : error == ERROR_DISK_FULL ? ENOSPC : EIO;
    }
    slot_used[t->slot] = 0;
#else
    {
        signals_held held;
        if (rename(t->path.c_str(), target.c_str()) != 0) return errno;
        slot_used[t->slot] = 0;
    }
    // The rename itself reaches the disk with the folder.
    const int folder = sync ? open(folder_of(target).c_str(), O_RDONLY) : -1;
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
#endif
    t->slot = -1;
    return 0;
}

int sync_batch_flush(sync_batch *batch, std::string *where) {
    int error = 0;
#if !defined(_WIN32)
#if defined(__linux__)
    // syncfs writes the whole file system's data and metadata: the files,
    // and the folders that hold their new names.
    for (const std::string &folder : batch->folders) {
        const int fd = open(folder.c_str(), O_RDONLY | O_CLOEXEC);
        const int e = fd < 0 ? errno : syncfs(fd) != 0 ? errno : 0;
        if (fd >= 0) close(fd);
        if (e && !error) {
            error = e;
            *where = folder;
        }
    }
#else
    std::vector<std::string> folders;
    for (const std::string &file : batch->files) {
        const int fd = open(file.c_str(), O_RDONLY);
        const int e = fd < 0 ? errno : fsync(fd) != 0 ? errno : 0;
        if (fd >= 0) close(fd);
        if (e && !error) {
            error = e;
            *where = folder_of(file);
        }
        if (folders.empty() || folders.back() != folder_of(file)) folders.push_back(folder_of(file));
    }
    for (const std::string &folder : folders) {
        const int fd = open(folder.c_str(), O_RDONLY);
        if (fd >= 0) {
            fsync(fd);
            close(fd);
        }
    }
#endif
    batch->devices.clear();
    batch->last_folder.clear();
#endif
    (void)where;
    batch->files.clear();
    batch->folders.clear();
    return error;
}

sync_batch::~sync_batch() {
    std::string where;
    if (!files.empty()) sync_batch_flush(this, &where);
}

void sync_batch_add(sync_batch *batch, const std::string &target) {
    batch->files.push_back(target);
#if !defined(_WIN32)
    const std::string folder = folder_of(target);
    // The pages of one pattern share their folder: one stat for it.
    if (!batch->folders.empty() && batch->last_folder == folder) return;
    batch->last_folder = folder;
    struct stat st;
    const unsigned long long device = stat(folder.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_dev) : ~0ull;
    for (unsigned long long d : batch->devices)
        if (d == device) return;
    batch->devices.push_back(device);
    batch->folders.push_back(folder);
#endif
}

void temp_discard(temp_file *t) {
    if (t->file) fclose(t->file);
    t->file = nullptr;
    if (t->slot < 0) return;
#if defined(_WIN32)
    DeleteFileW(slot_names[t->slot]);
    slot_used[t->slot] = 0;
#else
    signals_held held;
    unlink(slot_names[t->slot]);
    slot_used[t->slot] = 0;
#endif
    t->slot = -1;
}

}  // namespace tool
