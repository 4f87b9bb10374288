// libFuzzer target: the Group 3 codec's fast path against its plain one,
// on inputs laid out as g3_input.h says.  Any difference in rows,
// statuses, messages or counts is a crash.
//
// Widths reach the page layer's widest, so an input costs its rows' bytes:
// the two paths run side by side a row at a time, each row compared as it
// comes, and stop after ROW_BUDGET bytes of rows (a row at least).  The
// lists and rows are the input's own, sized as the page layer sizes them
// (g3_fit: by the data), so a write past them is a finding.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "g3_input.h"
#include "g3_record.h"

namespace {

constexpr uint64_t ROW_BUDGET = uint64_t(1) << 22;

// The decoder's counts after its last call, and its notes.
std::string counts(const t4_decoder *d) {
    char text[320];
    snprintf(text, sizeof text, "|%ld %ld %ld %d %d %ld %lu %s|%llu %ld", d->damaged_rows, d->longest_consecutive,
             d->missing_rows, int(d->rtc), int(d->has_fault), d->fault_row, d->fault_byte, d->fault_text,
             (unsigned long long)d->pos, d->row);
    std::string s = text;
    for (int kind = 0; kind < T4_NOTES; ++kind) {
        char note[200];
        if (t4_note_text(d, kind, note, sizeof note)) s += std::string("|") + note;
    }
    return s;
}

[[noreturn]] void differ(const t4_params &p, long call, const std::string &fast, const std::string &plain) {
    fprintf(stderr, "fast and plain paths differ at width %d, K %d, call %ld:\nfast:  %s\nplain: %s\n", p.columns, p.k,
            call + 1, fast.c_str(), plain.c_str());
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < G3_INPUT_HEAD) return 0;
    const t4_params p = g3_input_params(data);
    const uint8_t *stream = data + G3_INPUT_HEAD;
    const size_t length = size - G3_INPUT_HEAD;
    pages::g3_record fast_record, plain_record;
    t4_decoder *fast = pages::g3_fit(fast_record, p.columns, length);
    t4_decoder *plain = pages::g3_fit(plain_record, p.columns, length);
    t4_begin(fast, p, stream, length);
    t4_begin(plain, p, stream, length);
    const size_t stride = p.columns >= 1 && p.columns <= pages::G3_MOST_COLUMNS ? size_t(p.columns + 7) / 8 : 1;
    // Not cleared: the codec writes every byte of a row (a write short of
    // it shows as a difference).
    const std::unique_ptr<uint8_t[]> fast_row(new uint8_t[stride]), plain_row(new uint8_t[stride]);
    uint64_t spent = 0;
    for (long call = 0;; ++call) {
        const t4_status a = t4_next_row(fast, fast_row.get()), b = t4_next_row_plain(plain, plain_row.get());
        const char *ma = t4_message(fast), *mb = t4_message(plain);
        if (a != b || (ma == nullptr) != (mb == nullptr) || (ma && strcmp(ma, mb) != 0))
            differ(p, call, std::to_string(int(a)) + (ma ? ma : ""), std::to_string(int(b)) + (mb ? mb : ""));
        if (a == t4_status::end || a == t4_status::error) break;
        if (memcmp(fast_row.get(), plain_row.get(), stride) != 0) differ(p, call, "a row", "another row");
        spent += stride;
        if (spent >= ROW_BUDGET) break;
    }
    const std::string ca = counts(fast), cb = counts(plain);
    if (ca != cb) differ(p, -1, ca, cb);
    return 0;
}
