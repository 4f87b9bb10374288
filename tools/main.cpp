// morvane: decodes a bare CCITT Group 4 (T.6) stream into raw packed rows,
// a PBM image or a PNG image, through the library's one function.
//
// Exit status: 0 when the page decoded to its EOFB with no fault message;
// 1 when a fault was reported, the page was cut at the row-write bound or
// has no rows; 2 for a usage error or a file that cannot be read or
// written.
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>

#include "morvane_tool.h"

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

int run(const std::vector<std::string> &args) {
    // Before anything opens a file: a closed 0, 1 or 2 would be reused.
    const int closed_streams = open_closed_standard_streams();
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
    output_file out;
    status = output_open(o.output, &out);
    if (status) return status;

    message_relay relay;
    relay.all = o.all_messages;
    decoded_page page;
    status = decode_stream(in, o.width, o.line_limit, &relay, &page);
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
        fprintf(stderr, "morvane: %ld rows decoded, result %d, %s\n", e.page_rows, page.result,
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
