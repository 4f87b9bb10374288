// morvane: decodes a bare CCITT Group 4 (T.6) stream into raw packed rows
// or a PBM image, through the library's one function.
//
// Exit status: 0 when the page decoded to its EOFB with no fault message,
// 1 when a fault was reported, 2 for a usage error or a file that cannot
// be read or written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "morvane.h"

#ifndef MORVANE_VERSION
#define MORVANE_VERSION "unknown"
#endif

namespace {

const char *const USAGE =
    "usage: morvane [--width N] [--line-limit N] [--format raw|pbm] [--quiet] INPUT OUTPUT\n"
    "       morvane --help | --version\n";

const char *const HELP =
    "Decodes INPUT, a bare CCITT Group 4 (ITU-T T.6) fax stream, into OUTPUT.\n"
    "\n"
    "Options:\n"
    "  --width N         pixels per row, 1 to 5000 (default 1728, the fax width)\n"
    "  --line-limit N    the page length limit passed to the library (default 8000);\n"
    "                    it does not change what is decoded\n"
    "  --format raw|pbm  raw: the library's rows, ceil(width/8) bytes each, 1 = black,\n"
    "                    and after an EOFB one more row than the page has;\n"
    "                    pbm: a binary PBM (P4) image of the page as decoded.\n"
    "                    Default: pbm when OUTPUT ends in .pbm, else raw\n"
    "  --quiet           no summary line\n"
    "  --help            this text\n"
    "  --version         the version\n"
    "\n"
    "The library's messages on damaged input pass through to standard error,\n"
    "followed by one summary line: rows decoded, the result and how the page ended.\n"
    "Rows are written only below line 8000.\n"
    "\n"
    "Exit status: 0 the page decoded to its EOFB with no fault message;\n"
    "1 a fault was reported; 2 a usage error, or a file that cannot be read or written.\n";

int usage_error(const std::string &why) {
    fprintf(stderr, "morvane: %s\n%s", why.c_str(), USAGE);
    return 2;
}

int file_error(const std::string &what, const std::string &path, int error) {
    fprintf(stderr, "morvane: cannot %s %s: %s\n", what.c_str(), path.c_str(), strerror(error));
    return 2;
}

bool parse_int(const char *text, long low, long high, int *value) {
    errno = 0;
    char *end = nullptr;
    const long v = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
    *value = static_cast<int>(v);
    return true;
}

bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string read_all(FILE *f) {
    std::string text;
    char buffer[4096];
    rewind(f);
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    return text;
}

// How the page ended, told by the library's messages.
struct ending {
    bool eofb;        // no message that ends a page
    int faults;       // messages of every kind
    const char *why;  // the fault that ended the page, if any
};

ending classify(const std::string &messages) {
    ending e{true, 0, nullptr};
    const struct {
        const char *start;
        bool ends_page;
        const char *why;
    } kinds[] = {
        {"unexpected EOF at byte ", true, "the input ended"},
        {"symbol overflow in line ", true, "a code could not be completed"},
        {"oops: parameter runaway!", true, "the coding position left the row"},
        {"Unexpected EOL at line ", false, nullptr},
        {"<EXT> detected at ", false, nullptr},
    };
    // The first fault that ends the page names why it ended: an overflow
    // whose skip runs into the end of the input ended on the overflow.
    size_t first = std::string::npos;
    for (const auto &k : kinds)
        for (size_t at = messages.find(k.start); at != std::string::npos;
             at = messages.find(k.start, at + 1)) {
            ++e.faults;
            if (k.ends_page && (first == std::string::npos || at < first)) {
                first = at;
                e.eofb = false;
                e.why = k.why;
            }
        }
    return e;
}

// Runs the decoder with standard error sent to `sink`, so that its messages
// can be read before they are passed on.
int decode_capturing(const std::string &in, const std::string &out, int width, int limit,
                     FILE *sink) {
    fflush(stderr);
    const int saved = dup(2);
    dup2(fileno(sink), 2);
    const int result = morvane(in.c_str(), out.c_str(), width, limit);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return result;
}

}  // namespace

int main(int argc, char **argv) {
    int width = 1728, line_limit = 8000;
    std::string format;
    bool quiet = false;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--help") {
            printf("%s\n%s", USAGE, HELP);
            return 0;
        } else if (arg == "--version") {
            printf("morvane %s\n", MORVANE_VERSION);
            return 0;
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "--width") {
            if (!has_value || !parse_int(argv[++i], 1, 5000, &width))
                return usage_error("--width takes a number from 1 to 5000");
        } else if (arg == "--line-limit") {
            if (!has_value || !parse_int(argv[++i], INT_MIN, INT_MAX, &line_limit))
                return usage_error("--line-limit takes a number");
        } else if (arg == "--format") {
            if (!has_value) return usage_error("--format takes raw or pbm");
            format = argv[++i];
            if (format != "raw" && format != "pbm") return usage_error("--format takes raw or pbm");
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
            return usage_error("unknown option " + arg);
        } else {
            if (arg == "--") {
                for (++i; i < argc; ++i) paths.push_back(argv[i]);
                break;
            }
            paths.push_back(arg);
        }
    }
    if (paths.size() != 2) return usage_error("INPUT and OUTPUT are needed");
    const std::string &input = paths[0], &output = paths[1];
    if (format.empty()) format = ends_with(output, ".pbm") ? "pbm" : "raw";

    // The library answers 0 for a file it cannot open, as for an empty page;
    // the command tells the two apart first.
    struct stat st;
    if (stat(input.c_str(), &st) != 0) return file_error("read", input, errno);
    if (S_ISDIR(st.st_mode)) return file_error("read", input, EISDIR);
    if (FILE *probe = fopen(input.c_str(), "rb"))
        fclose(probe);
    else
        return file_error("read", input, errno);
    // Opening OUTPUT empties it: never the input itself.
    struct stat out_st;
    if (stat(output.c_str(), &out_st) == 0 && out_st.st_dev == st.st_dev && out_st.st_ino == st.st_ino) {
        fprintf(stderr, "morvane: %s is both INPUT and OUTPUT\n", input.c_str());
        return 2;
    }
    FILE *out = fopen(output.c_str(), "wb");
    if (!out) return file_error("write", output, errno);

    // The library writes its rows into a private temporary file; the
    // command then copies them, or wraps them as a PBM, with every write
    // checked, so that a full disk or a closed pipe is never taken for a
    // decoded page.
    const char *tmp = getenv("TMPDIR");
    std::string raw_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/morvane-XXXXXX";
    const int fd = mkstemp(raw_path.data());
    if (fd < 0) return file_error("create a temporary file in", raw_path, errno);
    close(fd);

    FILE *messages = tmpfile();
    if (!messages) return file_error("create a temporary file for", "messages", errno);
    const int result = decode_capturing(input, raw_path, width, line_limit, messages);
    const std::string text = read_all(messages);
    fclose(messages);
    fputs(text.c_str(), stderr);
    const ending end = classify(text);

    const long stride = (width + 7) / 8;
    struct stat raw_st;
    const long written = stat(raw_path.c_str(), &raw_st) == 0 ? long(raw_st.st_size) / stride : 0;
    // A page closed by EOFB has its `result` rows and one more after them,
    // all below line 8000.
    const long expected = result < 8000 ? long(result) + 1 : 7999;
    FILE *raw = fopen(raw_path.c_str(), "rb");
    const int open_error = errno;
    unlink(raw_path.c_str());
    if (!raw || (end.eofb && written != expected)) {
        fclose(out);
        return file_error("write the temporary file", raw_path, raw ? EIO : open_error);
    }
    const long page_rows = end.eofb && result < written ? result : written;
    const long rows = format == "pbm" ? page_rows : written;
    int error = 0;
    if (format == "pbm" && fprintf(out, "P4\n%d %ld\n", width, rows) < 0) error = errno;
    std::vector<char> row(static_cast<size_t>(stride));
    for (long y = 0; !error && y < rows; ++y) {
        if (fread(row.data(), 1, row.size(), raw) != row.size())
            error = EIO;
        else if (fwrite(row.data(), 1, row.size(), out) != row.size())
            error = errno;
    }
    fclose(raw);
    if (fclose(out) != 0 && !error) error = errno;
    if (error) return file_error("write", output, error);

    if (!quiet) {
        if (end.eofb)
            fprintf(stderr, "morvane: %ld rows decoded, result %d, ended at EOFB%s\n", page_rows, result,
                    end.faults ? " after fault messages" : "");
        else
            fprintf(stderr, "morvane: %ld rows decoded, result %d, ended on a fault: %s\n",
                    page_rows, result, end.why);
    }
    return end.eofb && end.faults == 0 ? 0 : 1;
}
