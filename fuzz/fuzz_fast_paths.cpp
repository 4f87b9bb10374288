// libFuzzer target: the fast page loop against the reference one.  The
// first two bytes give the width (0 to 5000, where the fast paths run) and,
// by the top bit, whether each row starts on a byte boundary; the rest is
// the T.6 stream.  Any difference in rows, messages or the decoder record,
// cell for cell, and the rows judged, is a crash.  Seeded like fuzz_page.
#include <cstdint>
#include <cstdio>
#include <string>

#include "differential.h"
#include "state/state.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (decoder_state.codes->tables[WHITE].lookup_count != 104) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const int width = int((data[0] | data[1] << 8) % (MAX_WIDTH + 1));
    const bool align = data[1] >> 7;
    const std::string diff = compare_page_loops(data + 2, size - 2, width, align);
    if (!diff.empty()) {
        fprintf(stderr, "fast and reference page loops differ at width %d%s: %s\n", width, align ? ", aligned" : "",
                diff.c_str());
        __builtin_trap();
    }
    return 0;
}
