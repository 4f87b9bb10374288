// libFuzzer target: the Group 3 codec's fast path against its plain one,
// on inputs laid out as g3_input.h says.  Any difference in rows,
// statuses, messages or counts is a crash.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "g3_input.h"
#include "g3_record.h"

namespace {

struct result {
    std::vector<uint8_t> rows;
    std::string log;  // statuses and messages
};

result run(const t4_params &p, const uint8_t *data, size_t size, bool plain, pages::g3_record *record) {
    t4_decoder *d = pages::g3_fit(*record, p.columns);
    t4_begin(d, p, data, size);
    result r;
    std::vector<uint8_t> row(size_t(p.columns + 7) / 8);
    for (;;) {
        const t4_status s = plain ? t4_next_row_plain(d, row.data()) : t4_next_row(d, row.data());
        r.log += char('0' + int(s));
        if (const char *m = t4_message(d)) r.log += m;
        if (s == t4_status::end || s == t4_status::error) break;
        r.rows.insert(r.rows.end(), row.begin(), row.end());
    }
    char counts[160];
    snprintf(counts, sizeof counts, "|%ld %ld %ld %d %d %ld %lu %s|%llu", d->damaged_rows, d->longest_consecutive,
             d->missing_rows, int(d->rtc), int(d->has_fault), d->fault_row, d->fault_byte, d->fault_text,
             (unsigned long long)d->pos);
    r.log += counts;
    for (int kind = 0; kind < T4_NOTES; ++kind) {
        char text[200];
        if (t4_note_text(d, kind, text, sizeof text)) r.log += std::string("|") + text;
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < G3_INPUT_HEAD) return 0;
    static std::unique_ptr<pages::g3_record> fast(new pages::g3_record), plain(new pages::g3_record);
    const t4_params p = g3_input_params(data);
    const result a = run(p, data + G3_INPUT_HEAD, size - G3_INPUT_HEAD, false, fast.get());
    const result b = run(p, data + G3_INPUT_HEAD, size - G3_INPUT_HEAD, true, plain.get());
    if (a.rows != b.rows || a.log != b.log) {
        fprintf(stderr, "fast and plain paths differ at width %d, K %d:\nfast:  %s\nplain: %s\n", p.columns, p.k,
                a.log.c_str(), b.log.c_str());
        __builtin_trap();
    }
    return 0;
}
