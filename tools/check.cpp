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
#include <string>
#include <vector>

#include "morvane.h"
#include "morvane_tool.h"
#include "page_decode.h"
#include "tiff_input.h"
#include "workers.h"

namespace {

using namespace tool;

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
    std::vector<std::string> worker_args = {"check", "--worker", "--width", std::to_string(options.width)};
    if (options.json) worker_args.push_back("--json");
    worker_command command = make_command(worker_args);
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
    end_command(&command);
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
