// libFuzzer target: the page layer's PDF path on hostile files, from
// memory.  The input is a whole PDF; qpdf parses it (and repairs what it
// can), and every CCITT image (the first 8) is checked as `morvane check`
// checks it and decoded as the command decodes it: the two must agree, as
// in fuzz_tiff.  The file's whole check record is made too.  No qpdf
// exception may leave the layer.  Run it with -close_fd_mask=3.
#include <cstdint>
#include <string>
#include <vector>

#include "pages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string error;
    auto doc = pages::document::open_bytes(std::vector<unsigned char>(data, data + size), {}, &error, "fuzz.pdf");
    if (!doc || doc->kind() != pages::container::pdf) return 0;
    std::vector<unsigned char> rows;
    for (uint32_t p = 0; p < doc->page_count() && p < 8; ++p) {
        const pages::page_info info = doc->info(p);
        const pages::page_record checked = doc->check(p);
        const pages::page_record decoded = doc->decode(p, &rows);
        if (info.image.empty() || checked.image != info.image) __builtin_trap();
        if (decoded.verdict == pages::page_verdict::unreadable) continue;  // e.g. more than the command holds
        if (checked.verdict != decoded.verdict || checked.rows != decoded.rows ||
            checked.messages.size() != decoded.messages.size())
            __builtin_trap();
        for (size_t i = 0; i < checked.messages.size(); ++i)
            if (checked.messages[i].text != decoded.messages[i].text) __builtin_trap();
        if (decoded.verdict == pages::page_verdict::not_checked) continue;
        if (rows.size() < size_t(decoded.rows) * size_t((decoded.width + 7) / 8)) __builtin_trap();
        if (decoded.verdict == pages::page_verdict::clean && decoded.length >= 0 && decoded.rows != decoded.length)
            __builtin_trap();
    }
    pages::check_options options;
    options.json = true;
    const pages::file_report report = doc->check_all(options);
    if (report.pages < doc->page_count()) __builtin_trap();
    return 0;
}
