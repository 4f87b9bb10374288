// morvane: decodes a bare CCITT Group 4 (T.6) stream into raw packed rows,
// a PBM image or a PNG image, through the library's one function.
//
// Exit status: 0 when the page decoded to its EOFB with no fault message,
// 1 when a fault was reported, 2 for a usage error or a file that cannot
// be read or written.
//
// How the command tells the ways a page ends.  The library leaves three
// things: its result (the line counter), the rows it wrote, and its
// messages.  Only two endings are silent, the EOFB and an input that ends
// inside the three bits after an extension code; every other ending writes
// a message that names it.
//
//   ending                         messages                          rows written R, result r
//   EOFB                           none, or only stepped-over ones   R = r + 1 (7999 from line 8000 on)
//                                  ("Unexpected EOL", "<EXT>")
//   input ends after an EXT code   the last one is "<EXT> detected   R = r - 1, or r after an EOL
//                                  at B/..." with B the input size   ended a row
//   input ends                     "unexpected EOF at byte ..."      the rows before the row cut
//   a code cannot be completed     "symbol overflow in line ..."     the rows before that row
//   coding position leaves the row "oops: parameter runaway!"        the rows before that row
//
// The first message that ends a page names the ending (an overflow whose
// skip to EOL runs into the end of the input ended on the overflow).  An
// EXT code in the last byte cannot be followed by an EOFB, so the two
// silent endings never meet.  When R does not fit a silent ending, the rows
// did not all reach the temporary file (a full disk), and the command says
// so instead of passing a short page.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(MORVANE_WITH_PNG)
#include <png.h>
#endif

#include "morvane.h"
#if defined(MORVANE_WITH_TIFF)
#include "check.h"
#include "tiff_input.h"
#include "tiff_output.h"
#endif

#ifndef MORVANE_VERSION
#define MORVANE_VERSION "unknown"
#endif

namespace {

const char *const USAGE =
    "usage: morvane [--width N] [--line-limit N] [--format raw|pbm|png] [--page N] [--quiet] INPUT OUTPUT\n"
    "       morvane check [-j N] [--json] [-r] [--width N] FILE...\n"
    "       morvane --help | --version\n";

const char *const HELP =
    "Decodes INPUT, a bare CCITT Group 4 (ITU-T T.6) fax stream, into OUTPUT.\n"
    "INPUT - reads standard input; OUTPUT - writes standard output.\n"
    "\n"
    "Options:\n"
    "  --width N             pixels per row, 1 to 5000 (default 1728, the fax width)\n"
    "  --line-limit N        the page length limit passed to the library (default 8000);\n"
    "                        it does not change what is decoded\n"
    "  --format raw|pbm|png  raw: the library's rows, ceil(width/8) bytes each, 1 = black,\n"
    "                        and after an EOFB one more row than the page has;\n"
    "                        pbm: a binary PBM (P4) image of the page as decoded;\n"
    "                        png: a 1-bit greyscale PNG of the same rows.\n"
    "                        Default: pbm for an OUTPUT ending in .pbm, png for .png,\n"
    "                        else raw\n"
    "  --page N              of a TIFF, page N only (from 1)\n"
    "  --quiet               no summary line\n"
    "  --help                this text\n"
    "  --version             the version\n"
    "\n"
    "The library's messages on damaged input pass through to standard error,\n"
    "followed by one summary line: rows decoded, the result and how the page ended.\n"
    "What the library writes to standard output (a -1 at an unexpected end of\n"
    "input) is caught and dropped: standard output carries only OUTPUT, when\n"
    "OUTPUT is -.  Rows are written only below line 8000.\n"
    "\n"
    "A TIFF INPUT has every Group 4 page decoded, each strip or tile its own T.6\n"
    "stream; its tags give the width.  An OUTPUT holding %d (or %03d) writes one\n"
    "file per page, numbered from 1; a PBM OUTPUT or - takes several pages as\n"
    "netpbm's multi-image stream.  morvane check --help tells of checking files.\n"
    "\n"
    "Exit status: 0 the page decoded to its EOFB with no fault message;\n"
    "1 a fault was reported; 2 a usage error, or a file that cannot be read or written.\n";

// The library writes rows only while its line counter is below this.
constexpr long ROW_WRITE_LIMIT = 8000;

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

// ============================================================================
//  Temporary files
// ============================================================================

// $TMPDIR, else the system's temporary folder: GetTempPathA on Windows,
// where /tmp would mean \tmp on the current drive.
std::string temp_folder() {
    const char *tmp = getenv("TMPDIR");
    if (tmp && *tmp) return tmp;
#if defined(_WIN32)
    char buffer[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof buffer, buffer);
    if (n > 0 && n < sizeof buffer) {
        std::string dir(buffer, n);
        while (dir.size() > 1 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
        return dir;
    }
#endif
    return "/tmp";
}

// The files a run makes in the temporary folder, each opened for reading
// and writing, its name left for the library, which opens files by name.
// Every one is closed before it is removed (Windows removes no open file),
// on every way out.
struct temp_files {
    struct entry {
        std::string path;
        FILE *file;
    };
    std::vector<entry> entries;

    // A new, empty file of a name of its own, left closed: the library
    // opens it by name, which Windows would refuse while mkstemp's handle,
    // opened without sharing, is open.
    bool reserve(std::string *path) {
        *path = temp_folder() + "/morvane-XXXXXX";
        const int fd = mkstemp(path->data());
        if (fd < 0) return false;
        close(fd);
        entries.push_back({*path, nullptr});
        return true;
    }
    // A reserved file opened again, closed with the others.
    FILE *open(const std::string &path, const char *mode) {
        FILE *f = fopen(path.c_str(), mode);
        for (entry &e : entries)
            if (e.path == path) e.file = f;
        return f;
    }
    FILE *create(std::string *path) { return reserve(path) ? open(*path, "w+b") : nullptr; }
    void close_file(FILE *f) {
        for (entry &e : entries)
            if (e.file == f && f) {
                fclose(f);
                e.file = nullptr;
            }
    }
    ~temp_files() {
        for (entry &e : entries) {
            if (e.file) fclose(e.file);
            remove(e.path.c_str());
        }
    }
};

// Whether two paths name the same file.  Windows gives st_ino 0 for every
// file; its volume serial number and file index tell files apart.
bool same_file(const std::string &a, const std::string &b) {
#if defined(_WIN32)
    const auto identify = [](const std::string &path, BY_HANDLE_FILE_INFORMATION *info) {
        HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        const bool known = GetFileInformationByHandle(h, info) != 0;
        CloseHandle(h);
        return known;
    };
    BY_HANDLE_FILE_INFORMATION x, y;
    return identify(a, &x) && identify(b, &y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
#else
    struct stat x, y;
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
#endif
}

// Standard input and output carry bytes, also where the C library would
// translate line ends.
void binary_mode(FILE *f) {
#if defined(_WIN32)
    _setmode(_fileno(f), _O_BINARY);
#else
    (void)f;
#endif
}

// Copies a stream into `to`; errno on failure, else 0.
int copy_stream(FILE *from, FILE *to) {
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, from)) > 0;)
        if (fwrite(buffer, 1, n, to) != n) return errno ? errno : EIO;
    if (ferror(from)) return errno ? errno : EIO;
    return fflush(to) == 0 ? 0 : errno;
}

// ============================================================================
//  Messages
// ============================================================================

// What the library's messages say about the end of the page.
struct page_messages {
    long faults = 0;              // messages of every kind
    const char *ended = nullptr;  // the first message that ends a page, as words
    long last_ext_byte = -1;      // the byte of an EXT message that came last, else -1
    bool open_line = false;       // the text ends without a line end (the runaway)
};

// One message line (the runaway's, with no line end, is the last).  Only
// its start is looked at, so a line cut at the buffer's end still counts.
void classify(const char *line, page_messages *m) {
    const struct {
        const char *start;
        const char *ends;  // the page's ending, for those that end it
        bool extension;    // followed by the byte number
    } kinds[] = {
        {"unexpected EOF at byte ", "the input ended", false},
        {"symbol overflow in line ", "a code could not be completed", false},
        {"oops: parameter runaway!", "the coding position left the row", false},
        {"Unexpected EOL at line ", nullptr, false},
        {"<EXT> detected at ", nullptr, true},
    };
    for (const auto &k : kinds)
        if (strncmp(line, k.start, strlen(k.start)) == 0) {
            ++m->faults;
            if (k.ends && !m->ended) m->ended = k.ends;
            m->last_ext_byte = k.extension ? strtol(line + strlen(k.start), nullptr, 10) : -1;
            return;
        }
}

// Passes the messages in `text` to standard error as they are, and reads
// them line by line through a fixed buffer: any number of messages, in
// bounded memory.
page_messages pass_messages(FILE *text) {
    page_messages m;
    rewind(text);
    char line[256];
    size_t used = 0;
    int last = '\n';
    for (int c; (c = getc(text)) != EOF; last = c) {
        putc(c, stderr);
        if (c == '\n') {
            line[used] = '\0';
            classify(line, &m);
            used = 0;
        } else if (used + 1 < sizeof line) {
            line[used++] = static_cast<char>(c);
        }
    }
    if (used) {
        line[used] = '\0';
        classify(line, &m);
    }
    m.open_line = last != '\n';
    return m;
}

// Runs the decoder with descriptor 1 sent to `library_out` and 2 to
// `library_err`: its standard output never reaches OUTPUT, and its
// messages are read before they are passed on.
int decode_capturing(const std::string &in, const std::string &out, int width, int limit,
                     FILE *library_out, FILE *library_err) {
    fflush(stdout);
    fflush(stderr);
    const int saved_out = dup(1), saved_err = dup(2);
    dup2(fileno(library_out), 1);
    dup2(fileno(library_err), 2);
    const int result = morvane(in.c_str(), out.c_str(), width, limit);
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    return result;
}

// ============================================================================
//  Output
// ============================================================================

// Copies `rows` rows of `stride` bytes from `raw` to `out`; errno or 0.
int copy_rows(FILE *raw, FILE *out, long rows, long stride) {
    std::vector<char> row(static_cast<size_t>(stride));
    for (long y = 0; y < rows; ++y) {
        if (fread(row.data(), 1, row.size(), raw) != row.size()) return EIO;
        if (fwrite(row.data(), 1, row.size(), out) != row.size()) return errno ? errno : EIO;
    }
    return 0;
}

#if defined(MORVANE_WITH_PNG)
// A 1-bit greyscale PNG of the rows: PNG's 0 is black, so each bit is
// inverted on the way.  libpng reports errors by longjmp, so nothing here
// lives on the stack across it.
int write_png(FILE *raw, FILE *out, int width, long rows, long stride) {
    static png_byte row[(5000 + 7) / 8];
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return ENOMEM;
    }
    static int error;
    error = 0;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return error ? error : (errno ? errno : EIO);
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(rows), 1, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_invert_mono(png);
    for (long y = 0; y < rows; ++y) {
        if (fread(row, 1, size_t(stride), raw) != size_t(stride)) {
            error = EIO;
            png_error(png, "short temporary file");
        }
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return fflush(out) == 0 ? 0 : errno;
}
#endif

}  // namespace

int main(int argc, char **argv) {
    // Standard error in blocks: the library's messages (through the same C
    // library) and their passing on cost a write call per block, not one
    // per message or character.  It is flushed at every way out.
    static char error_buffer[1 << 16];
    setvbuf(stderr, error_buffer, _IOFBF, sizeof error_buffer);
    if (argc > 1 && strcmp(argv[1], "check") == 0) {
#if defined(MORVANE_WITH_TIFF)
        return check_main(argc, argv);
#else
        fprintf(stderr, "morvane: this morvane was built without TIFF input (libtiff), and check needs it\n");
        return 2;
#endif
    }
    int width = 1728, line_limit = 8000;
    std::string format;
    bool quiet = false;
    int page = 0;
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
        } else if (arg == "--page") {
            if (!has_value || !parse_int(argv[++i], 1, INT_MAX, &page))
                return usage_error("--page takes a page number from 1");
        } else if (arg == "--line-limit") {
            if (!has_value || !parse_int(argv[++i], INT_MIN, INT_MAX, &line_limit))
                return usage_error("--line-limit takes a number");
        } else if (arg == "--format") {
            if (!has_value) return usage_error("--format takes raw, pbm or png");
            format = argv[++i];
            if (format != "raw" && format != "pbm" && format != "png")
                return usage_error("--format takes raw, pbm or png");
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
    const std::string format_given = format;
    if (format.empty()) format = ends_with(output, ".pbm") ? "pbm" : ends_with(output, ".png") ? "png" : "raw";
#if !defined(MORVANE_WITH_PNG)
    if (format == "png") return usage_error("this morvane was built without PNG support (libpng)");
#endif
    temp_files temps;

    // The library opens its input by name and reads it once.  Standard
    // input, pipes and devices are first copied into a temporary file, so
    // that the input's length is known (it tells the silent endings apart).
    std::string decode_input = input;
    long input_size = 0;
    struct stat st {};
    FILE *unread = stdin;  // a stream to copy first, if any
    if (input == "-") {
        binary_mode(stdin);
    } else {
        // The library answers 0 for a file it cannot open, as for an empty
        // page; the command tells the two apart first.
        if (stat(input.c_str(), &st) != 0) return file_error("read", input, errno);
        if (S_ISDIR(st.st_mode)) return file_error("read", input, EISDIR);
        unread = fopen(input.c_str(), "rb");
        if (!unread) return file_error("read", input, errno);
        if (S_ISREG(st.st_mode)) {
            input_size = long(st.st_size);
            fclose(unread);
            unread = nullptr;
        }
    }
    if (unread) {
        FILE *spool = temps.create(&decode_input);
        const int create_error = spool ? 0 : errno;
        const int read_error = spool ? copy_stream(unread, spool) : 0;
        if (spool) {
            input_size = ftell(spool);
            temps.close_file(spool);
        }
        if (unread != stdin) fclose(unread);
        if (!spool) return file_error("create a temporary file in", temp_folder(), create_error);
        if (read_error) return file_error("read", input == "-" ? "standard input" : input, read_error);
    }

    // A TIFF: every Group 4 page, through libtiff's directories.
    bool tiff = false;
    if (FILE *f = fopen(decode_input.c_str(), "rb")) {
        unsigned char head[4];
        const size_t got = fread(head, 1, sizeof head, f);
        fclose(f);
        tiff = got == 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                            (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43)));
    }
    if (tiff) {
#if defined(MORVANE_WITH_TIFF)
        tiff_command c;
        c.input = decode_input;
        c.input_name = input == "-" ? "standard input" : input;
        c.output = output;
        c.format = format_given;
        c.quiet = quiet;
        c.page = page;
        const int status = run_tiff_command(c);
        fflush(stderr);
        return status;
#else
        fprintf(stderr, "morvane: %s is a TIFF file, and this morvane was built without TIFF input (libtiff)\n",
                input.c_str());
        return 2;
#endif
    }
    if (page > 1) {
        fprintf(stderr, "morvane: %s is a bare stream of one page: there is no page %d\n", input.c_str(), page);
        return 2;
    }

    // Opening OUTPUT empties it: never the input itself.
    FILE *out = stdout;
    if (output == "-") {
        binary_mode(stdout);
    } else {
        if (input != "-" && same_file(input, output)) {
            fprintf(stderr, "morvane: %s is both INPUT and OUTPUT\n", input.c_str());
            return 2;
        }
        out = fopen(output.c_str(), "wb");
        if (!out) return file_error("write", output, errno);
    }
    const std::string output_name = output == "-" ? "standard output" : output;

    // The library writes its rows into a private temporary file; the
    // command then copies them, or wraps them as an image, with every write
    // checked, so that a full disk or a closed pipe is never taken for a
    // decoded page.
    std::string raw_path, out_path, err_path;
    const bool reserved = temps.reserve(&raw_path);
    FILE *library_out = reserved ? temps.create(&out_path) : nullptr;
    FILE *library_err = library_out ? temps.create(&err_path) : nullptr;
    if (!library_err) {
        const int error = errno;
        if (out != stdout) fclose(out);
        return file_error("create a temporary file in", temp_folder(), error);
    }
    const int result = decode_capturing(decode_input, raw_path, width, line_limit, library_out, library_err);
    temps.close_file(library_out);
    const page_messages messages = pass_messages(library_err);
    temps.close_file(library_err);
    // The runaway message has no line end: the summary starts a line of its own.
    if (messages.open_line) putc('\n', stderr);

    const long stride = (width + 7) / 8;
    FILE *raw = temps.open(raw_path, "rb");
    if (!raw) {
        const int error = errno;
        if (out != stdout) fclose(out);
        return file_error("read the temporary file", raw_path, error);
    }
    fseek(raw, 0, SEEK_END);
    const long written = ftell(raw) / stride;
    rewind(raw);
    const bool ext_cut = !messages.ended && messages.last_ext_byte == input_size;
    const bool eofb = !messages.ended && !ext_cut;
    // The rows a silent ending leaves, held to the write limit.
    const auto capped = [](long rows) { return rows < ROW_WRITE_LIMIT ? rows : ROW_WRITE_LIMIT - 1; };
    bool rows_fit = true;
    if (eofb) rows_fit = written == capped(long(result) + 1);
    if (ext_cut) rows_fit = written == capped(long(result) - 1) || written == capped(result);
    if (!rows_fit) {
        temps.close_file(raw);
        if (out != stdout) fclose(out);
        return file_error("write the temporary file", raw_path, EIO);
    }
    const long page_rows = eofb && result < written ? result : written;
    const long rows = format == "raw" ? written : page_rows;
    int error = 0;
    if (format == "png") {
        if (rows == 0) {
            temps.close_file(raw);
            if (out != stdout) fclose(out);
            fprintf(stderr, "morvane: cannot write %s: a PNG image needs at least one row, and the page has none\n",
                    output_name.c_str());
            return 2;
        }
#if defined(MORVANE_WITH_PNG)
        error = write_png(raw, out, width, rows, stride);
#endif
    } else {
        if (format == "pbm" && fprintf(out, "P4\n%d %ld\n", width, rows) < 0) error = errno;
        if (!error) error = copy_rows(raw, out, rows, stride);
    }
    temps.close_file(raw);
    if (out == stdout) {
        if (fflush(out) != 0 && !error) error = errno;
    } else if (fclose(out) != 0 && !error) {
        error = errno;
    }
    if (error) return file_error("write", output_name, error);

    if (!quiet) {
        if (eofb)
            fprintf(stderr, "morvane: %ld rows decoded, result %d, ended at EOFB%s\n", page_rows, result,
                    messages.faults ? " after fault messages" : "");
        else
            fprintf(stderr, "morvane: %ld rows decoded, result %d, ended on a fault: %s\n", page_rows,
                    result, ext_cut ? "the input ended in the bits after an extension code" : messages.ended);
    }
    return eofb && messages.faults == 0 ? 0 : 1;
}
