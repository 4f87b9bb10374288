// libFuzzer target: the Group 3 codec's fast path against its plain one.
// Byte 0 picks the parameters (bits 0-1 K: 0, 1 or 2; bit 2 CCITT RLE: no
// EOLs, rows from a byte; bit 3 rows from a 16-bit word; bit 4 the rows
// given; bit 5 DamagedRowsBeforeError 2), bytes 1-2 the width (1 to
// 2048), byte 3 the rows (when given); the rest is the stream.  Any
// difference in rows, statuses, messages or counts is a crash.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "t4_decode.h"

namespace {

struct result {
    std::vector<uint8_t> rows;
    std::string log;  // statuses and messages
};

result run(const pages::t4_params &p, const uint8_t *data, size_t size, bool plain, pages::t4_decoder *d) {
    pages::t4_begin(d, p, data, size);
    result r;
    std::vector<uint8_t> row(size_t(p.columns + 7) / 8);
    for (;;) {
        const pages::t4_status s = plain ? pages::t4_next_row_plain(d, row.data()) : pages::t4_next_row(d, row.data());
        r.log += char('0' + int(s));
        if (const char *m = pages::t4_message(d)) r.log += m;
        if (s == pages::t4_status::end || s == pages::t4_status::error) break;
        r.rows.insert(r.rows.end(), row.begin(), row.end());
    }
    char counts[160];
    snprintf(counts, sizeof counts, "|%ld %ld %ld %d %d %ld %lu %s|%llu", d->damaged_rows, d->longest_consecutive,
             d->missing_rows, int(d->rtc), int(d->has_fault), d->fault_row, d->fault_byte, d->fault_text,
             (unsigned long long)d->pos);
    r.log += counts;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    static std::unique_ptr<pages::t4_decoder> fast(new pages::t4_decoder), plain(new pages::t4_decoder);
    pages::t4_params p;
    p.k = data[0] & 3;
    if (p.k == 3) p.k = 2;
    if (data[0] & 4) {
        p.end_of_line = false;
        p.encoded_byte_align = true;
    }
    p.word_align = (data[0] & 8) != 0;
    p.rows = (data[0] & 16) ? data[3] + 1 : 0;
    p.damaged_rows_before_error = (data[0] & 32) ? 2 : -1;
    p.columns = 1 + ((data[1] | data[2] << 8) % 2048);
    const result a = run(p, data + 4, size - 4, false, fast.get());
    const result b = run(p, data + 4, size - 4, true, plain.get());
    if (a.rows != b.rows || a.log != b.log) {
        fprintf(stderr, "fast and plain paths differ at width %d, K %d:\nfast:  %s\nplain: %s\n", p.columns, p.k,
                a.log.c_str(), b.log.c_str());
        __builtin_trap();
    }
    return 0;
}
