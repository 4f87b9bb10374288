// libFuzzer target: the page layer's TIFF path on hostile files, from
// memory.  The input is a whole TIFF file; every page (the first 8) is
// checked as `morvane check` checks it (no rows kept) and decoded as the
// command decodes it (rows kept), and the two must agree: the same verdict,
// rows, block and messages, and at least as many rows kept as the page
// reports clean; the rows as the page's Orientation shows them hold the
// same black pixels.  The file's whole check record is made too.  Run it with
// -close_fd_mask=3, as the others.
#include <cstdint>
#include <string>
#include <vector>

#include "pages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string error;
    auto doc = pages::document::open_bytes(std::vector<unsigned char>(data, data + size), {}, &error, "fuzz.tif");
    if (!doc) return 0;
    std::vector<unsigned char> rows;
    for (uint32_t p = 0; p < doc->page_count() && p < 8; ++p) {
        const pages::page_record checked = doc->check(p);
        const pages::page_record decoded = doc->decode(p, &rows);
        if (decoded.verdict == pages::page_verdict::unreadable) continue;  // e.g. more than the command holds
        if (checked.decoder == "libtiff") continue;  // the command does not decode other compressions
        if (checked.verdict != decoded.verdict || checked.rows != decoded.rows ||
            checked.fault_block != decoded.fault_block || checked.messages.size() != decoded.messages.size())
            __builtin_trap();
        for (size_t i = 0; i < checked.messages.size(); ++i)
            if (checked.messages[i].text != decoded.messages[i].text) __builtin_trap();
        // Every clean row kept, but where a strip held more rows than the
        // decoder writes: then exactly the rows it names.
        const size_t stride = size_t((decoded.width + 7) / 8);
        if (decoded.written_rows >= 0 ? rows.size() != size_t(decoded.written_rows) * stride
                                      : rows.size() < size_t(decoded.rows) * stride)
            __builtin_trap();
        // The rows as the Orientation shows them: the same black pixels.
        std::vector<unsigned char> shown;
        const pages::page_record turned = doc->decode(p, &shown, pages::row_order::shown);
        const size_t shown_stride = size_t((turned.rows_width + 7) / 8);
        const auto black = [](const std::vector<unsigned char> &v) {
            size_t n = 0;
            for (unsigned char c : v) n += size_t(__builtin_popcount(c));
            return n;
        };
        if (turned.verdict != decoded.verdict || (shown_stride && shown.size() % shown_stride) ||
            black(shown) != black(rows))
            __builtin_trap();
        if (decoded.verdict == pages::page_verdict::clean && decoded.rows != decoded.length) __builtin_trap();
    }
    pages::check_options options;
    options.json = true;
    const pages::file_report report = doc->check_all(options);
    if (report.pages + report.skipped > doc->page_count()) __builtin_trap();
    return 0;
}
