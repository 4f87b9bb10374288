// libFuzzer target: the page loop on memory streams.  The first two bytes
// give the width (-1 to 5000, every value the entry point lets through,
// and the negative one), the rest is the T.6 stream.  Run it with
// -close_fd_mask=3: the decoder's messages would drown the fuzzer's own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "page/page.h"
#include "state/state.h"

// The load-time set-up has run: without its tables every run would be an
// overflow, and the fuzzer would explore nothing.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (decoder_state.tables[WHITE].lookup_count != 104) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    decoder_state.width = int((data[0] | data[1] << 8) % (MAX_WIDTH + 2)) - 1;
    data += 2;
    size -= 2;
    // fmemopen refuses an empty buffer; an empty stream is /dev/null.
    FILE *in = size ? fmemopen(const_cast<uint8_t *>(data), size, "rb") : fopen("/dev/null", "rb");
    char *image = nullptr;
    size_t image_size = 0;
    FILE *out = open_memstream(&image, &image_size);
    if (!in || !out) __builtin_trap();
    decode_page(in, out);
    fclose(out);
    fclose(in);
    // Everything written is whole rows.
    const size_t stride = decoder_state.width > 0 ? size_t(decoder_state.width + 7) / 8 : 0;
    if (stride ? image_size % stride != 0 : image_size != 0) __builtin_trap();
    free(image);
    return 0;
}
