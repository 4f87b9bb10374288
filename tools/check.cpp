// morvane check [-j N] [--json] [-r] [--width N] [--coding C] FILE...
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

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "check_record.h"
#if defined(MORVANE_WITH_HTML)
#include "report_html.h"
#endif
#include "morvane.h"
#include "morvane_tool.h"
#include "workers.h"

namespace {

using namespace tool;
using pages::block_decoder;
using pages::check_file;
using pages::file_failed;
using pages::file_report;

// "file" or "files" after a count, as the summary counts them.
const char *noun(unsigned long long n, const char *one, const char *many) { return n == 1 ? one : many; }

const char *const CHECK_USAGE =
    "usage: morvane check [-j N] [--json] [--html REPORT.html] [-r] [--width N] [--coding g4|g3|g3-2d|rle] [--align]\n"
    "                     [--memory SIZE] FILE...\n";

struct check_options : pages::check_options {
    bool recursive = false;
    int jobs = 0;      // 0: the number of cores
    std::string html;  // --html: the report page to write, or ""
};


// ============================================================================
//  The files of a folder
// ============================================================================

// The report over the pipe: the counts on one line, then the text.
// The report over the pipe: the counts, the text's length and the number
// of views on one line, then the text, then each view's fields, each as
// its length on a line and its bytes.
std::string pack(const file_report &r) {
    char head[400];
    snprintf(head, sizeof head, "%lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %llu %zu %zu\n", r.pages, r.clean,
             r.damaged, r.unreadable, r.not_checked, r.skipped, r.file_unreadable, r.file_damaged, r.repaired,
             r.content_damaged, r.unsearched, r.no_ccitt, r.bytes, r.text.size(), r.views.size());
    std::string s = head + r.text;
    const auto field = [&](const std::string &f) { s += std::to_string(f.size()) + "\n" + f; };
    for (const pages::damage_view &v : r.views) {
        field(v.file);
        field(std::to_string(v.page));
        field(v.where);
        field(v.fault);
        field(v.decoder);
        field(v.png);
    }
    return s;
}

bool unpack(const std::string &s, file_report *r) {
    size_t at = s.find('\n');
    size_t text_size = 0, views = 0;
    if (at == std::string::npos ||
        sscanf(s.c_str(), "%lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %llu %zu %zu", &r->pages, &r->clean,
               &r->damaged, &r->unreadable, &r->not_checked, &r->skipped, &r->file_unreadable, &r->file_damaged,
               &r->repaired, &r->content_damaged, &r->unsearched, &r->no_ccitt, &r->bytes, &text_size, &views) != 15 ||
        text_size > s.size() - at - 1)
        return false;
    r->text = s.substr(at + 1, text_size);
    at += 1 + text_size;
    const auto field = [&](std::string *f) {
        const size_t nl = s.find('\n', at);
        if (nl == std::string::npos) return false;
        char *end = nullptr;
        const unsigned long long n = strtoull(s.c_str() + at, &end, 10);
        if (end != s.c_str() + nl || n > s.size() - nl - 1) return false;
        *f = s.substr(nl + 1, size_t(n));
        at = nl + 1 + size_t(n);
        return true;
    };
    for (size_t i = 0; i < views; ++i) {
        pages::damage_view v;
        std::string page;
        if (!field(&v.file) || !field(&page) || !field(&v.where) || !field(&v.fault) || !field(&v.decoder) ||
            !field(&v.png))
            return false;
        v.page = uint32_t(strtoul(page.c_str(), nullptr, 10));
        r->views.push_back(std::move(v));
    }
    return at == s.size();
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
// folder only the files named .tif, .tiff, .pdf (with PDF input) or as
// bare streams of the coding (.t6; .g3 or .fax), in any case, are taken.
void walk(const std::string &dir, pages::bare_coding coding, std::vector<std::string> *files, unsigned long *skipped) {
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
            walk(path, coding, files, skipped);
        else if (pages::taken_from_folder(e.name, coding))
            files->push_back(path);
        else
            ++*skipped;
    }
}

// ============================================================================
//  The worker
// ============================================================================

// Files in, reports out, until the parent closes the pipe.
int worker_main(check_options options) {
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
    // Under the limit from here: a file that needs more fails alone.  Where
    // none can be set, a failed allocation is the system's, not the limit's.
    if (!limit_memory(options.memory_limit)) options.memory_limit = 0;
    for (;;) {
        uint32_t n = 0;
        if (!read_full(from, &n, sizeof n)) return 0;
        std::string path(n, '\0');
        if (n && !read_full(from, &path[0], n)) return 2;
        file_report r;
        try {
            r = check_file(path, options, &decoder);
        } catch (const std::bad_alloc &) {
            r = file_report();
            file_failed(&r, path, pages::needs_memory(options), options.json);
        }
        if (!send_message(to, pack(r))) return 2;
    }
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
        fprintf(stderr, "\rmorvane check: %zu/%zu %s, %lu %s, %.1f MB/s%s\033[K", files_done, files,
                noun(files, "file", "files"), pages, noun(pages, "page", "pages"), rate / 1e6, left);
        fflush(stderr);
    }
    void clear() {
        if (shown) fputs("\r\033[K", stderr);
    }
};

}  // namespace

int check_main(const std::vector<std::string> &argv) {
    check_options options;
    options.memory_limit = DEFAULT_MEMORY_LIMIT;
    // -j N, -jN, --jobs N, --jobs=N, --width N and --width=N: the number of
    // arguments taken (1 or 2), 0 for another argument, -1 after a usage
    // error, reported.
    const auto numeric_option = [&](const std::vector<std::string> &a, size_t i) -> int {
        const std::string &arg = a[i];
        std::string name, text;
        int taken = 2;
        if (arg == "-j" || arg == "--jobs" || arg == "--width") {
            name = arg;
            if (i + 1 < a.size()) text = a[i + 1];
            else taken = -2;
        } else if (arg.compare(0, 2, "-j") == 0 && arg.size() > 2 && arg[2] != '-') {
            name = "-j";
            text = arg.substr(2);
            taken = 1;
        } else if (arg.compare(0, 7, "--jobs=") == 0 || arg.compare(0, 8, "--width=") == 0) {
            const size_t eq = arg.find('=');
            name = arg.substr(0, eq);
            text = arg.substr(eq + 1);
            taken = 1;
        } else {
            return 0;
        }
        char *end = nullptr;
        const long v = strtol(text.c_str(), &end, 10);
        const long high = name == "--width" ? MORVANE_MAX_WIDTH : 1024;
        if (taken < 0 || text.empty() || *end || v < 1 || v > high) {
            fprintf(stderr, "morvane check: %s takes a number from 1 to %ld\n%s", name.c_str(), high, CHECK_USAGE);
            return -1;
        }
        (name == "--width" ? options.width : options.jobs) = int(v);
        return taken;
    };
    bool worker_mode = false;
    std::vector<std::string> args;
    const size_t argc = argv.size();
    for (size_t i = 0; i < argc; ++i) {
        const std::string &arg = argv[i];
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--views") {
            options.views = true;  // a worker's: the parent writes the HTML report
        } else if (arg == "--html" || arg.compare(0, 7, "--html=") == 0) {
            const bool joined = arg.size() > 6;
            if (!joined && i + 1 >= argc) {
                fprintf(stderr, "morvane check: --html takes the report's file name\n%s", CHECK_USAGE);
                return 2;
            }
            options.html = joined ? arg.substr(7) : argv[++i];
#if !defined(MORVANE_WITH_HTML)
            fprintf(stderr, "morvane check: this morvane was built without libpng, and --html needs it\n");
            return 2;
#endif
            if (options.html.empty()) {
                fprintf(stderr, "morvane check: --html takes the report's file name\n%s", CHECK_USAGE);
                return 2;
            }
            options.views = true;
        } else if (arg == "--coding" || arg.compare(0, 9, "--coding=") == 0) {
            const bool joined = arg.size() > 8;
            if (!joined && i + 1 >= argc) {
                fprintf(stderr, "morvane check: --coding takes g4, g3, g3-2d or rle\n%s", CHECK_USAGE);
                return 2;
            }
            const std::string value = joined ? arg.substr(9) : argv[++i];
            if (value == "g4") options.coding = pages::bare_coding::g4;
            else if (value == "g3") options.coding = pages::bare_coding::g3;
            else if (value == "g3-2d") options.coding = pages::bare_coding::g3_2d;
            else if (value == "rle") options.coding = pages::bare_coding::rle;
            else {
                fprintf(stderr, "morvane check: --coding: \"%s\" is not g4, g3, g3-2d or rle\n%s", value.c_str(),
                        CHECK_USAGE);
                return 2;
            }
        } else if (arg == "--align") {
            options.align = true;
        } else if (arg == "--memory" || arg.compare(0, 9, "--memory=") == 0) {
            const bool joined = arg.size() > 8;
            if (!joined && i + 1 >= argc) {
                fprintf(stderr, "morvane check: --memory takes a size (1G, 512M; 0 for no limit)\n%s", CHECK_USAGE);
                return 2;
            }
            const std::string value = joined ? arg.substr(9) : argv[++i];
            if (!parse_memory(value, &options.memory_limit)) {
                fprintf(stderr, "morvane check: --memory: \"%s\" is not a size (1G, 512M; 0 for no limit)\n%s",
                        value.c_str(), CHECK_USAGE);
                return 2;
            }
        } else if (arg == "-r" || arg == "--recursive") {
            options.recursive = true;
        } else if (arg == "--worker") {
            worker_mode = true;
        } else if (const int taken = numeric_option(argv, i)) {
            if (taken < 0) return 2;
            i += size_t(taken - 1);
        } else if (arg == "--help") {
            printf("%s", CHECK_USAGE);
            printf("Checks every page of every FILE (TIFFs, PDFs and bare .t6 streams) and writes no image:\n"
                   "Group 4 and Group 3 pages with morvane's decoders, pages in other compressions with\n"
                   "libtiff's codecs; each CCITT image of a PDF is a page.\n"
                   "Prints a line for each damaged page, or with --json a JSON object for every page,\n"
                   "and a summary on standard error.\n"
                   "  -j N       N worker processes (default: the number of cores); also -jN, --jobs N\n"
                   "  --json     JSON Lines, one object per page\n"
#if defined(MORVANE_WITH_HTML)
                   "  --html F   also a report page F, with a thumbnail of each damaged page\n"
#endif
                   "  -r         folders recursively, in sorted name order (.tif, .tiff, .pdf and .t6\n"
                   "             files; with a Group 3 --coding, .g3 and .fax files in place of .t6)\n"
                   "  --width N  the width of bare streams (default 1728)\n"
                   "  --coding C of bare streams: g4 (T.6, the default: files named .t6); g3 (T.4\n"
                   "             one-dimensional, an EOL before each row), g3-2d (T.4 two-dimensional)\n"
                   "             or rle (TIFF's CCITT RLE): files named .g3 or .fax\n"
                   "  --align    of bare streams: each row's codes from a byte boundary (after its EOL in\n"
                   "             g3 and g3-2d)\n"
                   "  --memory SIZE  the memory each worker may take (default 1G; 512M, 2G, ...; 0 no\n"
                   "             limit): a file that needs more is unreadable, and the run goes on\n"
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
            walk(a, options.coding, &files, &skipped);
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
    std::vector<pages::damage_view> views;  // for --html, in input order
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
            for (pages::damage_view &v : reports[next_print].views) views.push_back(std::move(v));
            reports[next_print].views.clear();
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
    static const char *const coding_names[] = {"g4", "g3", "g3-2d", "rle"};
    std::vector<std::string> worker_args = {"check", "--worker", "--width", std::to_string(options.width), "--coding",
                                            coding_names[int(options.coding)]};
    if (options.align) worker_args.push_back("--align");
    worker_args.push_back("--memory");
    worker_args.push_back(std::to_string(options.memory_limit));
    if (options.json) worker_args.push_back("--json");
    if (options.views) worker_args.push_back("--views");
    worker_command command = make_command(worker_args);
    // One file is checked here: a worker process would double the run's
    // start-up, and there is no other file for its fault to spare.
    const bool in_process = files.size() == 1;
    std::vector<worker> workers(in_process ? 0 : jobs);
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
    if (live == 0 && !in_process) return 2;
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
    end_command(&command);
    if (in_process) {
        block_decoder decoder;
        std::string error;
        file_report r;
        if (decoder.open(&error)) {
            // Under the limit, as a worker is: a file that needs more is
            // unreadable, with words, and the command goes on to its summary.
            if (!limit_memory(options.memory_limit)) options.memory_limit = 0;
            try {
                r = check_file(files[0], options, &decoder);
            } catch (const std::bad_alloc &) {
                r = file_report();
                file_failed(&r, files[0], pages::needs_memory(options), options.json);
            }
        } else {
            file_failed(&r, files[0], error, options.json);
        }
        finish(0, std::move(r));
    }
    // Files no worker could take (none could be started again).
    for (size_t i = 0; i < files.size() && !output_failed; ++i)
        if (!done[i]) {
            file_report r;
            file_failed(&r, files[i], "no worker process could check it", options.json);
            finish(i, std::move(r));
        }

    bar.clear();
    unsigned long pages = 0, clean = 0, damaged = 0, unreadable = 0, not_checked = 0, bad_files = 0,
                  damaged_files = 0, thumbnails = 0, repaired = 0, no_ccitt = 0, content_damaged = 0, unsearched = 0;
    for (const file_report &r : reports) {
        pages += r.pages;
        clean += r.clean;
        damaged += r.damaged;
        unreadable += r.unreadable;
        not_checked += r.not_checked;
        bad_files += r.file_unreadable;
        damaged_files += r.file_damaged;
        thumbnails += r.skipped;
        repaired += r.repaired;
        content_damaged += r.content_damaged;
        unsearched += r.unsearched;
        no_ccitt += r.no_ccitt;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - bar.start).count();
    fprintf(stderr, "morvane check: %zu %s (%lu unreadable", files.size(), noun(files.size(), "file", "files"),
            bad_files);
    if (damaged_files > content_damaged)
        fprintf(stderr, ", %lu with a broken chain of directories", damaged_files - content_damaged);
    if (content_damaged) fprintf(stderr, ", %lu with damaged page content", content_damaged);
    if (repaired) fprintf(stderr, ", %lu repaired by qpdf", repaired);
    fprintf(stderr, "), %lu %s: %lu clean, %lu damaged, %lu unreadable", pages, noun(pages, "page", "pages"), clean,
            damaged, unreadable);
    if (not_checked) fprintf(stderr, ", %lu not checked", not_checked);
    fprintf(stderr, "; %.1f pages/s", seconds > 0 ? double(pages) / seconds : 0.0);
    if (thumbnails)
        fprintf(stderr, "; %lu reduced-resolution %s skipped", thumbnails, noun(thumbnails, "image", "images"));
    if (no_ccitt) fprintf(stderr, "; %lu %s with no CCITT image", no_ccitt, no_ccitt == 1 ? "PDF" : "PDFs");
    if (unsearched)
        fprintf(stderr, "; %lu PDF %s left unsearched by a limit", unsearched, noun(unsearched, "stream", "streams"));
    if (skipped) fprintf(stderr, "; %lu other %s in the folders skipped", skipped, noun(skipped, "file", "files"));
    fputc('\n', stderr);
    fflush(stderr);
#if defined(MORVANE_WITH_HTML)
    if (!options.html.empty()) {
        pages::html_summary summary;
        summary.files = files.size();
        summary.unreadable_files = bad_files;
        summary.pages = pages;
        summary.clean = clean;
        summary.damaged = damaged;
        summary.unreadable = unreadable;
        summary.not_checked = not_checked;
        summary.seconds = seconds;
        std::vector<pages::html_row> rows;
        for (const pages::damage_view &v : views)
            rows.push_back({v.file, v.page, v.where, v.fault, v.decoder, v.png});
        // Written whole and put in place as an image OUTPUT is.
        if (write_bytes_output(options.html, pages::html_report(summary, rows))) return 2;
    }
#endif
    if (fflush(stdout) != 0 || output_failed) {
        fprintf(stderr, "morvane check: cannot write the report: %s\n", strerror(errno));
        return 2;
    }
    if (bad_files || unreadable) return 2;
    return damaged || damaged_files ? 1 : 0;
}
