// libFuzzer target: the page layer's TIFF path on hostile files, from
// memory.  The input is a whole TIFF file; every page (the first 8) is
// checked as `morvane check` checks it (no rows kept) and decoded as the
// command decodes it (rows kept), and the two must agree: the same verdict,
// rows, block and messages, and at least as many rows kept as the page
// reports clean.  The file's whole check record is made too.  Run it with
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
        if (rows.size() < size_t(decoded.rows) * size_t((decoded.width + 7) / 8)) __builtin_trap();
        if (decoded.verdict == pages::page_verdict::clean && decoded.rows != decoded.length) __builtin_trap();
    }
    pages::check_options options;
    options.json = true;
    const pages::file_report report = doc->check_all(options);
    if (report.pages + report.skipped > doc->page_count()) __builtin_trap();
    return 0;
}
