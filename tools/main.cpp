// morvane: decodes a bare CCITT Group 4 (T.6) stream into raw packed rows,
// a PBM image or a PNG image, through the library's one function.
//
// Exit status: 0 when the page decoded to its EOFB with no fault message;
// 1 when a fault was reported, the page was cut at the row-write bound or
// has no rows; 2 for a usage error or a file that cannot be read or
// written.
#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstring>

#include "morvane_tool.h"
#include "pdf_header.h"
#if defined(MORVANE_WITH_TIFF)
#include "check.h"
#include "pages.h"
#include "tiff_output.h"
#endif

namespace {

using namespace tool;

// INPUT as the decoder takes it; refuses an OUTPUT that is the INPUT's own
// file, which writing would destroy, named or on standard input.
int choose_input(const options &o, int closed_streams, decode_input *in) {
    if (o.input == "-") {
        if (closed_streams & 1) return file_error("read", "standard input", EBADF);
        binary_mode(stdin);
        in->fd = 0;
        in->name = "standard input";
        if (o.output != "-" && same_file_fd(0, o.output))
            return fail(shown(o.output) + " is both INPUT (on standard input) and OUTPUT", 2);
        return 0;
    }
    in->path = o.input;
    in->name = o.input;
    if (o.output != "-" && same_file(o.input, o.output))
        return fail(shown(o.input) + " is both INPUT and OUTPUT", 2);
    return 0;
}

// The page as the format wants it: the library's own rows for raw, the
// page's rows, up to 7999, for an image.  A page without rows has no image
// any reader takes: nothing is written.
int write_page(const options &o, const decoded_page &page, const page_ending &e, output_file *out) {
    const std::string name = o.output == "-" ? "standard output" : shown(o.output);
    if (e.page_rows == 0) {
        output_abandon(out);
        return fail("the page has no rows; " + name + " is not written", 1);
    }
    if (e.cut)
        fail("the page has " + std::to_string(e.page_rows) + " rows; only the first " +
                 std::to_string(IMAGE_ROWS_MAX) + " are written",
             1);
    page_image image;
    image.width = o.width;
    image.rows = page.rows.data();
    image.count = o.format == image_format::raw ? e.raw_rows : e.image_rows;
    return output_commit(out, o.format, image);
}

// "II" or "MM", then 42 (TIFF) or 43 (BigTIFF) in that byte order.
bool looks_like_tiff_header(const unsigned char *h, size_t n) {
    return n >= 4 && ((h[0] == 'I' && h[1] == 'I' && (h[2] == 42 || h[2] == 43) && h[3] == 0) ||
                      (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && (h[3] == 42 || h[3] == 43)));
}

#if defined(MORVANE_WITH_PDF)
// A PDF on standard input (its first bytes "%PDF"): read whole into memory,
// for qpdf, which seeks.
int stdin_pdf(const options &o, const unsigned char *head, size_t got) {
    std::vector<unsigned char> bytes(head, head + got);
    unsigned char buffer[1 << 16];
    for (;;) {
#if defined(_WIN32)
        const int n = _read(0, buffer, unsigned(sizeof buffer));
#else
        const ssize_t n = read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
#endif
        if (n < 0) return file_error("read", "standard input", errno ? errno : EIO);
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return run_pdf_command(o, "", "standard input", &bytes);
}
#endif

#if defined(__linux__) && defined(MORVANE_WITH_TIFF)
// The first bytes of standard input, put back in front of the rest: a
// thread writes them and then the rest into a pipe that the decoder reads.
struct head_relay {
    unsigned char head[4];
    size_t size;
    int to;
};

void *relay_head(void *arg) {
    head_relay *r = static_cast<head_relay *>(arg);
    // A decoder that stops reading closes the pipe: EPIPE here, no signal.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    bool open = write_all(r->to, r->head, r->size);
    unsigned char buffer[1 << 16];
    while (open) {
        const ssize_t n = read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        open = write_all(r->to, buffer, size_t(n));
    }
    close(r->to);
    delete r;
    return nullptr;
}
#endif

// Standard input's first bytes tell a TIFF: then it is read whole into a
// memfd (libtiff seeks), else handed on with those bytes put back.
bool stdin_tiff(const options &o, decode_input *in, int *status) {
#if defined(__linux__) && defined(MORVANE_WITH_TIFF)
    unsigned char head[4];
    size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = read(0, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    if (got == 4 && memcmp(head, "%PDF", 4) == 0) {
#if defined(MORVANE_WITH_PDF)
        *status = stdin_pdf(o, head, got);
#else
        *status = fail("standard input is a PDF file, and this morvane was built without PDF input (qpdf)", 2);
#endif
        return true;
    }
    if (looks_like_tiff_header(head, got)) {
        const int spool = memfd_create("morvane-stdin", MFD_CLOEXEC);
        if (spool < 0) {
            *status = file_error("read", "standard input", errno);
            return true;
        }
        bool ok = write_all(spool, head, got);
        unsigned char buffer[1 << 16];
        for (ssize_t n; ok && (n = read(0, buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0 && write_all(spool, buffer, size_t(n));
        }
        *status = ok ? run_tiff_command(o, "/proc/self/fd/" + std::to_string(spool), "standard input")
                     : file_error("read", "standard input", errno ? errno : EIO);
        close(spool);
        return true;
    }
    int p[2];
    head_relay *r = new head_relay{{head[0], head[1], head[2], head[3]}, got, -1};
    pthread_t thread;
    if (pipe(p) != 0) {
        delete r;
        *status = file_error("read", "standard input", errno);
        return true;
    }
    fcntl(p[0], F_SETFD, FD_CLOEXEC);
    fcntl(p[1], F_SETFD, FD_CLOEXEC);
    r->to = p[1];
    if (start_helper_thread(&thread, nullptr, relay_head, r) != 0) {
        close(p[0]);
        close(p[1]);
        delete r;
        *status = file_error("read", "standard input", EAGAIN);
        return true;
    }
    pthread_detach(thread);
    in->fd = p[0];
    return false;
#elif defined(_WIN32) && defined(MORVANE_WITH_TIFF)
    size_t got = 0;
    while (got < sizeof in->head) {
        const int n = _read(0, in->head + got, unsigned(sizeof in->head - got));
        if (n <= 0) break;
        got += size_t(n);
    }
#if defined(MORVANE_WITH_PDF)
    if (got == 4 && memcmp(in->head, "%PDF", 4) == 0) {
        *status = stdin_pdf(o, in->head, got);
        return true;
    }
#endif
    if (!looks_like_tiff_header(in->head, got)) {
        in->head_size = got;  // the relay to the library sends them first
        return false;
    }
    // libtiff seeks, and Windows has no memfd: a temporary file that
    // Windows deletes when its last handle closes, however the run ends.
    static unsigned counter;
    const std::wstring spool_name = pages::scratch_folder() + L"\\morvane-stdin-" +
                                    std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter) + L".tif";
    HANDLE spool = CreateFileW(spool_name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (spool == INVALID_HANDLE_VALUE) {
        *status = fail("cannot read standard input: no temporary file for the TIFF in " +
                           narrow_utf8(pages::scratch_folder()),
                       2);
        return true;
    }
    const auto put = [&](const void *bytes, size_t n) {
        DWORD wrote = 0;
        return WriteFile(spool, bytes, DWORD(n), &wrote, nullptr) && wrote == n;
    };
    bool ok = put(in->head, got);
    static char buffer[1 << 16];
    for (int n; ok && (n = _read(0, buffer, sizeof buffer)) != 0;) ok = n > 0 && put(buffer, size_t(n));
    HANDLE reader = nullptr;
    ok = ok && SetFilePointer(spool, 0, nullptr, FILE_BEGIN) == 0 &&
         DuplicateHandle(GetCurrentProcess(), spool, GetCurrentProcess(), &reader, 0, FALSE, DUPLICATE_SAME_ACCESS);
    *status = ok ? run_tiff_command(o, "", "standard input", reader) : file_error("read", "standard input", EIO);
    CloseHandle(spool);
    return true;
#else
    // Here standard input is taken for a bare stream.
    (void)o;
    (void)in;
    (void)status;
    return false;
#endif
}

// A TIFF INPUT, told by its header, goes to the TIFF command; true with
// *status then set.  Standard input is read whole for it first (libtiff
// seeks); a bare stream on it is handed on with its first bytes put back.
bool tiff_input_given(const options &o, decode_input *in, int *status) {
    unsigned char head[1024];
    size_t got = 0;
    if (!in->path.empty()) {
        // Only a regular file is looked into: a FIFO or a device would be
        // read from, and its bytes lost to the decoder.
        bool is_dir = false, is_regular = false;
        long long size = 0;
        if (stat_error(in->path, &is_dir, &is_regular, &size) != 0 || !is_regular) return false;
        if (FILE *f = open_read(in->path)) {
            got = fread(head, 1, sizeof head, f);
            fclose(f);
        }
        if (pages::looks_like_pdf(head, got)) {
#if defined(MORVANE_WITH_PDF)
            *status = run_pdf_command(o, in->path, shown(in->path));
            fflush(stderr);
#else
            *status = fail(shown(in->path) + " is a PDF file, and this morvane was built without PDF input (qpdf)", 2);
#endif
            return true;
        }
        if (!looks_like_tiff_header(head, got)) return false;
        // The output file is checked against the TIFF, as for a bare stream.
#if defined(MORVANE_WITH_TIFF)
        *status = run_tiff_command(o, in->path, shown(in->path));
        fflush(stderr);
#else
        *status = fail(shown(in->path) + " is a TIFF file, and this morvane was built without TIFF input (libtiff)", 2);
#endif
        return true;
    }
    return stdin_tiff(o, in, status);
}

int run(const std::vector<std::string> &args) {
    // Before anything opens a file: a closed 0, 1 or 2 would be reused.
    const int closed_streams = open_closed_standard_streams();
    if (!args.empty() && args[0] == "check") {
#if defined(MORVANE_WITH_TIFF)
        return check_main(std::vector<std::string>(args.begin() + 1, args.end()));
#else
        return fail("this morvane was built without TIFF input (libtiff), and check needs it", 2);
#endif
    }
    // Standard error in blocks: the library's messages, through the same C
    // library, cost a write per block, not one per message.
    static char error_buffer[1 << 16];
    setvbuf(stderr, error_buffer, _IOFBF, sizeof error_buffer);

    options o;
    const int parsed = parse_options(args, &o);
    if (parsed >= 0) return parsed;
    if (o.output == "-" && (closed_streams & 2)) return file_error("write", "standard output", EBADF);
    install_signal_cleanup();

    decode_input in;
    int status = choose_input(o, closed_streams, &in);
    if (status) return status;
    if (tiff_input_given(o, &in, &status)) return status;
    if (o.page > 1) return fail(shown(o.input) + " is a bare stream of one page: there is no page " + std::to_string(o.page), 2);
    output_file out;
    status = output_open(o.output, &out);
    if (status) return status;

    if (o.coding != coding_kind::g4) return decode_group3_stream(o, in, &out);
    message_relay relay;
    relay.all = o.all_messages;
    decoded_page page;
    status = decode_stream(in, o.width, o.line_limit, &relay, &page, o.align);
    if (status) {
        output_abandon(&out);
        return status;
    }
    const page_ending e = classify_ending(page.result, page.rows_written, page.messages, page.input_size);
    if (e.kind == ending_kind::rows_lost) {
        output_abandon(&out);
        return fail("the library wrote " + std::to_string(page.rows_written) + " rows for result " +
                        std::to_string(page.result) + ", which no ending of a page gives; nothing is written",
                    2);
    }
    status = write_page(o, page, e, &out);
    if (status == 2) return status;
    if (!o.quiet)
        fprintf(stderr, "morvane: %ld %s decoded, result %d, %s\n", e.page_rows, e.page_rows == 1 ? "row" : "rows",
                page.result,
                ending_words(e).c_str());
    fflush(stderr);
    return status ? status : e.status;
}

}  // namespace

#if defined(_WIN32)
// Wide arguments: any file name, whatever the ANSI code page holds; kept
// as UTF-8 inside.
int wmain(int argc, wchar_t **argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(narrow_utf8(argv[i]));
    return run(args);
}
#else
int main(int argc, char **argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
