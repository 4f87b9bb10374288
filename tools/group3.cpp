// A bare Group 3 stream (--coding g3, g3-2d or rle): read whole, decoded
// by the page layer's Group 3 codec, its rows written as for Group 4.  The
// codec's messages go to standard error as they come (the first 100, then
// a count), then one summary line: the rows, the damaged ones, the ending.
#include <cerrno>
#include <cstring>
#include <memory>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "morvane_tool.h"
#include "g3_record.h"

namespace tool {

namespace {

// All of INPUT; false with errno set when it cannot be read.
bool read_whole(const decode_input &in, std::vector<unsigned char> *bytes) {
    // Bytes already taken from standard input to look for a file header go back in front, or the
    // stream would lose its start.
    bytes->assign(in.head, in.head + in.head_size);
    unsigned char buffer[1 << 16];
    if (!in.path.empty()) {
        FILE *f = open_read(in.path);
        if (!f) return false;
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) bytes->insert(bytes->end(), buffer, buffer + n);
        const bool ok = !ferror(f);
        fclose(f);
        // Set after fclose, which may change errno: the caller puts errno into its message.
        if (!ok) errno = EIO;
        return ok;
    }
    for (;;) {
#if defined(_WIN32)
        const int n = _read(in.fd, buffer, unsigned(sizeof buffer));
#else
        const ssize_t n = read(in.fd, buffer, sizeof buffer);
        // A signal that cut the wait short is no read error: the read is tried again.
        if (n < 0 && errno == EINTR) continue;
#endif
        if (n < 0) return false;
        if (n == 0) return true;
        bytes->insert(bytes->end(), buffer, buffer + n);
    }
}

std::string rows_of(long n, const char *what) {
    return std::to_string(n) + " " + what + (n == 1 ? " row" : " rows");
}

}  // namespace

int decode_group3_stream(const options &o, const decode_input &in, output_file *out) {
    std::vector<unsigned char> bytes;
    if (!read_whole(in, &bytes)) {
        output_abandon(out);
        return file_error("read", in.name, errno);
    }
    t4_params p;
    p.columns = o.width;
    // Only g3_2d gives k = 1; g3 and rle both give 0 and are told apart by the two flags below.
    p.k = o.coding == coding_kind::g3_2d ? 1 : 0;
    p.end_of_line = o.coding != coding_kind::rle;
    // rle rows are byte-aligned whatever o.align says; for g3 and g3_2d the option decides.
    p.encoded_byte_align = o.coding == coding_kind::rle || o.align;
    auto record = std::make_unique<pages::g3_record>();
    t4_decoder *d = pages::g3_fit(*record, o.width, bytes.size());
    t4_begin(d, p, bytes.data(), bytes.size());
    const size_t stride = size_t(row_bytes(o.width));
    std::vector<unsigned char> rows, row(stride);
    long messages = 0;
    t4_status status;
    while (true) {
        status = t4_next_row(d, row.data());
        // Taken before the status is tested, so that a message that comes with the end or an error
        // is still shown and counted.
        if (const char *m = t4_message(d)) {
            if (o.all_messages || messages < MESSAGES_SHOWN) fputs(m, stderr);
            ++messages;
        }
        if (status == t4_status::end || status == t4_status::error) break;
        // Rows past IMAGE_ROWS_MAX are decoded but not kept: memory stays bounded, while messages
        // are still gathered to the end of the stream.
        if (long(rows.size() / stride) < IMAGE_ROWS_MAX) rows.insert(rows.end(), row.begin(), row.end());
    }
    // With 130 messages and a limit of 100, the loop printed 100 and this line reports 30.
    if (messages > MESSAGES_SHOWN && !o.all_messages)
        fprintf(stderr, "morvane: %ld more messages not shown\n", messages - MESSAGES_SHOWN);
    for (int kind = 0; kind < T4_NOTES; ++kind) {  // read otherwise than as coded, no row damaged
        char text[200];
        if (t4_note_text(d, kind, text, sizeof text)) fprintf(stderr, "morvane: %s\n", text);
    }
    const long count = long(rows.size() / stride);
    if (count == 0) {
        output_abandon(out);
        return fail(std::string("the page has no rows; ") + (o.output == "-" ? "standard output" : shown(o.output)) +
                        " is not written",
                    1);
    }
    // The status that fail returns is dropped here: the rows kept are still written, and the last
    // line returns 1 for the cut.
    if (d->row > IMAGE_ROWS_MAX)
        fail("the page has " + std::to_string(d->row) + " rows; only the first " + std::to_string(IMAGE_ROWS_MAX) +
                 " are written",
             1);
    page_image image;
    image.width = o.width;
    // Points into the vector, which must neither grow nor go away before output_commit returns.
    image.rows = rows.data();
    image.count = count;
    if (output_commit(out, o.format, image)) return 2;
    if (!o.quiet)
        fprintf(stderr, "morvane: %ld %s decoded, %s, %s\n", d->row, d->row == 1 ? "row" : "rows",
                d->damaged_rows ? (rows_of(d->damaged_rows, "damaged") + " (at most " +
                                   std::to_string(d->longest_consecutive) + " in a row)")
                                      .c_str()
                                : "clean",
                d->rtc ? "RTC" : "the input ended");
    fflush(stderr);
    return d->has_fault || d->row > IMAGE_ROWS_MAX ? 1 : 0;
}

}  // namespace tool
