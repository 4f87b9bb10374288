// libFuzzer target: the command's TIFF path on hostile files.  The input is
// a whole TIFF file; every page (the first 8) is decoded as `morvane check`
// does (no rows kept) and as the command does (rows kept), and the two must
// agree: the same verdict, rows, block and messages, and at least as many
// rows kept as the page reports clean.  Run it with -close_fd_mask=3, as the others.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "page_decode.h"
#include "tiff_input.h"

namespace {
int input_fd = -1;
std::string input_path;
block_decoder *decoder = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    input_fd = memfd_create("fuzz-tiff", MFD_CLOEXEC);
    if (input_fd < 0) __builtin_trap();
    input_path = "/proc/self/fd/" + std::to_string(input_fd);
    decoder = new block_decoder;
    std::string error;
    if (!decoder->open(&error)) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (ftruncate(input_fd, 0) != 0 || pwrite(input_fd, data, size, 0) != ssize_t(size)) __builtin_trap();
    tiff_input tiff;
    if (!tiff.open(input_path)) return 0;
    std::vector<unsigned char> rows;
    for (uint32_t p = 0; p < tiff.pages() && p < 8; ++p) {
        const page_outcome checked = decode_tiff_page(&tiff, p, decoder, nullptr);
        const page_outcome decoded = decode_tiff_page(&tiff, p, decoder, &rows);
        if (decoded.verdict == page_verdict::unreadable) continue;  // e.g. more than the command holds
        if (checked.verdict != decoded.verdict || checked.rows != decoded.rows ||
            checked.fault_block != decoded.fault_block || checked.messages.size() != decoded.messages.size())
            __builtin_trap();
        for (size_t i = 0; i < checked.messages.size(); ++i)
            if (checked.messages[i].text != decoded.messages[i].text) __builtin_trap();
        if (rows.size() < size_t(decoded.rows) * size_t((decoded.width + 7) / 8)) __builtin_trap();
        if (decoded.verdict == page_verdict::clean && decoded.rows != decoded.length) __builtin_trap();
    }
    return 0;
}
