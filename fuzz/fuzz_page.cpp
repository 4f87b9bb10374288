// libFuzzer target: the page loop on an input in memory.  The first two
// bytes give the width (-1 to 5000, every value the entry point lets
// through, and the negative one), the rest is the T.6 stream.  Run it with
// -close_fd_mask=3: the decoder's messages would drown the fuzzer's own.
#include <cstdint>
#include <cstdlib>

#include "page/page.h"
#include "state/state.h"

// The load-time set-up has run: without its tables every run would be an
// overflow, and the fuzzer would explore nothing.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (decoder_state.codes->tables[WHITE].lookup_count != 104) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    decoder_state.width = int((data[0] | data[1] << 8) % (MAX_WIDTH + 2)) - 1;
    data += 2;
    size -= 2;
    decoder_record &s = decoder_state;
    s.in_next = size ? data : nullptr;
    s.in_end = size ? data + size : nullptr;
    s.refill = nullptr;
    // Every row written is whole.
    static size_t stride;
    stride = s.width > 0 ? size_t(s.width + 7) / 8 : 0;
    s.put_row = [](void *, const uint8_t *, size_t n) {
        if (n != stride || n == 0) __builtin_trap();
    };
    decode_page(s);
    s.put_row = nullptr;
    return 0;
}
