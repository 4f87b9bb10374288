// The Group 3 codec; see g3.h.
//
// A row is decoded into its changing elements (the pixels where the colour
// changes, first a change to black), as T.4's two-dimensional coding counts
// them; the list of the row above is the reference row of a 2D row, and
// each list ends with the width three times, so that b1 and b2 always
// exist.  The two readers, fast and plain, differ only in how they take a
// code from the bits: the fast one looks it up in a table indexed by the
// next 12 or 13 bits, the plain one reads a bit at a time and compares the
// code so far with each code of the text tables.  Everything around them,
// EOLs, damage and the rows, is one template over the reader.
#include "g3.h"

#include <algorithm>
#include <cstdarg>
#include <type_traits>
#include <cstring>

#include "bitstream/bitstream.h"  // white_codes, black_codes: the T.4 run-length codes as text
#include "rows/cells.h"          // set_bit_run, shared with the decoder's row packer
#include "g3_messages.h"

namespace {

// ============================================================================
//  Code tables, built once from the text tables
// ============================================================================

constexpr int WHITE_BITS = 12;  // the longest white code
constexpr int BLACK_BITS = 13;  // the longest black code
constexpr int MODE_BITS = 7;    // the longest mode code
constexpr int RUN_CAP = 1 << 20;  // a run's sum stops growing here, or past a wider width

// The fast path's bit window and row words are machine words: 64 bits on
// x64, 32 on x86, where 64-bit shifts take several instructions.
using word_t = uintptr_t;
constexpr int WORD_BITS = int(8 * sizeof(word_t));
static_assert(WORD_BITS >= 32, "a window holds two codes");

// sizeof(word_t) bytes from `p`, the first on top.
inline word_t load_word(const uint8_t *p) {
    word_t w;
    memcpy(&w, p, sizeof w);
    if (sizeof w == 8) return word_t(__builtin_bswap64(uint64_t(w)));
    return word_t(__builtin_bswap32(uint32_t(w)));
}
inline void store_word(uint8_t *p, word_t w) {
    w = sizeof w == 8 ? word_t(__builtin_bswap64(uint64_t(w))) : word_t(__builtin_bswap32(uint32_t(w)));
    memcpy(p, &w, sizeof w);
}

// Modes: vertical a1 = b1 + d is MODE_V0 + d.
enum { MODE_PASS = 0, MODE_HORIZONTAL = 1, MODE_V0 = 5, MODE_EXTENSION = 9, MODE_NONE = 15 };

// The mode codes of two-dimensional coding (T.4 table 4), the extension
// code without its three bits.
const struct {
    int mode;
    const char *text;
} mode_codes[] = {
    {MODE_PASS, "0001"},       {MODE_HORIZONTAL, "001"}, {MODE_V0, "1"},
    {MODE_V0 + 1, "011"},      {MODE_V0 + 2, "000011"},  {MODE_V0 + 3, "0000011"},
    {MODE_V0 - 1, "010"},      {MODE_V0 - 2, "000010"},  {MODE_V0 - 3, "0000010"},
    {MODE_EXTENSION, "0000001"},
};

// A length longer than any window: the fast reader's one test of a
// code's length against the bits it holds sends these to its slow branch.
constexpr uint8_t NO_CODE = 255;

struct run_entry {
    uint16_t run;
    uint8_t length;       // NO_CODE: no code starts so (eight zeros: an EOL or damage)
    uint8_t terminating;  // a run below 64 ends the run; make-up codes add to it
    // A terminating code whose index also holds the whole terminating code
    // of the other colour after it: that run, and the two codes' length
    // (NO_CODE: none).  1D rows and horizontal mode take the pair in one
    // lookup.
    uint8_t pair_run;
    uint8_t pair_length;
};
struct mode_entry {
    uint8_t mode;
    uint8_t length;  // NO_CODE: seven zeros (MODE_NONE), or the extension code
};
// A code as the plain reader builds it: a leading 1, then the code's bits.
struct plain_code {
    uint32_t value;
    int32_t run;  // or mode
};

struct code_tables {
    run_entry white[1 << WHITE_BITS];
    run_entry black[1 << BLACK_BITS];
    mode_entry modes[1 << MODE_BITS];
    plain_code plain_runs[2][128];
    int plain_run_count[2];
    plain_code plain_modes[16];
    int plain_mode_count;
};

// A code's text as its value; its length.
int add_code(const char *text, uint32_t *v) {
    int length = 0;
    for (; text[length]; ++length) *v = 2 * *v + (text[length] == '1');
    return length;
}

void mark_no_code(run_entry &e) {
    if (e.length == 0) e.length = NO_CODE;
    e.pair_length = NO_CODE;
}

// The bits of an entry's index after its terminating code, looked up in
// the other colour's table: a terminating code that lies whole in them
// makes the pair.
void add_pairs(run_entry *table, int bits, const run_entry *other, int other_bits) {
    for (uint32_t v = 0; v < (1u << bits); ++v) {
        run_entry &e = table[v];
        if (e.length == NO_CODE || !e.terminating) continue;
        const int rest = bits - e.length;
        const uint32_t after = v & ((1u << rest) - 1);
        const run_entry &o = other[after << (other_bits - rest)];
        if (o.length > rest || !o.terminating) continue;
        e.pair_run = uint8_t(o.run);
        e.pair_length = uint8_t(e.length + o.length);
    }
}

// Fills zeroed tables from the text tables.
void build_tables(code_tables &t) {
    for (int colour = 0; colour < 2; ++colour) {
        const source_entry *source = colour ? black_codes : white_codes;
        run_entry *table = colour ? t.black : t.white;
        const int bits = colour ? BLACK_BITS : WHITE_BITS;
        for (int i = 0; source[i].text != nullptr && i < 128; ++i) {
            uint32_t v = 0;
            const int length = add_code(source[i].text, &v);
            for (uint32_t s = 0; s < (1u << (bits - length)); ++s)
                table[(v << (bits - length)) | s] = {uint16_t(source[i].run), uint8_t(length),
                                                      uint8_t(source[i].run < 64), 0, 0};
            t.plain_runs[colour][t.plain_run_count[colour]++] = {(1u << length) | v, source[i].run};
        }
    }
    for (run_entry &e : t.white) mark_no_code(e);
    for (run_entry &e : t.black) mark_no_code(e);
    add_pairs(t.white, WHITE_BITS, t.black, BLACK_BITS);
    add_pairs(t.black, BLACK_BITS, t.white, WHITE_BITS);
    for (mode_entry &e : t.modes) e = {MODE_NONE, NO_CODE};
    for (const auto &m : mode_codes) {
        uint32_t v = 0;
        const int length = add_code(m.text, &v);
        for (uint32_t s = 0; s < (1u << (MODE_BITS - length)); ++s)
            t.modes[(v << (MODE_BITS - length)) | s] = {uint8_t(m.mode),
                                                        m.mode == MODE_EXTENSION ? NO_CODE : uint8_t(length)};
        t.plain_modes[t.plain_mode_count++] = {(1u << length) | v, m.mode};
    }
}

const code_tables &tables() {
    static code_tables t;  // static storage, zeroed
    static const bool built = (build_tables(t), true);  // on first use, once (safe to race); read only after
    (void)built;
    return t;
}

// ============================================================================
//  Bits
// ============================================================================

enum code_kind { CODE_OK, CODE_EOL, CODE_BAD, CODE_END, CODE_EXTENSION };

inline int bit_at(const t4_decoder *d, uint64_t at) {
    if (at >= d->bits) return -1;
    return (d->data[at >> 3] >> (7 - (at & 7))) & 1;
}

// From `start`: zeros, then a 1.  With 11 zeros or more before the 1 it is
// an EOL (fill bits are zeros before it): taken, CODE_EOL.  Zeros to the end
// of the data: CODE_END.  Fewer zeros: no code starts so, CODE_BAD, nothing
// taken.
code_kind zeros_at(t4_decoder *d, uint64_t start) {
    uint64_t q = start;
    while (q < d->bits && bit_at(d, q) == 0) ++q;
    if (q >= d->bits) return CODE_END;
    if (q - start >= 11) {
        d->pos = q + 1;
        return CODE_EOL;
    }
    d->pos = start;
    return CODE_BAD;
}

// After damage: on past the next EOL; false when the data holds none.
bool skip_to_eol(t4_decoder *d) {
    uint64_t zeros = 0;
    for (uint64_t q = d->pos; q < d->bits; ++q) {
        if (bit_at(d, q) == 0) {
            ++zeros;
        } else if (zeros >= 11) {
            d->pos = q + 1;
            return true;
        } else {
            zeros = 0;
        }
    }
    d->pos = d->bits;
    return false;
}

// ============================================================================
//  The two readers
// ============================================================================

// The 64 bits from `at`, first bit on top; 0 bits past the end.  At least
// 57 of them are the stream's.
inline uint64_t peek64(const t4_decoder *d, uint64_t at) {
    const size_t byte = size_t(at >> 3);
    uint64_t w = 0;
    if (byte + 8 <= d->size) {
        memcpy(&w, d->data + byte, 8);
        w = __builtin_bswap64(w);
    } else {
        for (size_t i = 0; i < 8 && byte + i < d->size; ++i) w |= uint64_t(d->data[byte + i]) << (56 - 8 * i);
    }
    return w << (at & 7);
}

// zeros_at a word at a time.
code_kind zeros_at_fast(t4_decoder *d, uint64_t start) {
    for (uint64_t q = start; q < d->bits; q += 56) {
        const uint64_t w = peek64(d, q);
        const int zeros = w ? __builtin_clzll(w) : 64;
        if (zeros >= 56) continue;
        const uint64_t one = q + uint64_t(zeros);  // a 1 bit is the stream's
        if (one - start >= 11) {
            d->pos = one + 1;
            return CODE_EOL;
        }
        d->pos = start;
        return CODE_BAD;
    }
    return CODE_END;
}

// A reader works on a decoder from its `pos`, and puts its place back
// there by reader_sync().  `at` is set to the start of a code that fails;
// on CODE_BAD and CODE_EXTENSION nothing of the code is taken.  A run that
// fails gives the sum of the make-up codes taken before it.  The row code
// is one template over the reader; each reader's functions overload the
// same names.
//
// Its functions are inline, as a class's would be: the fast path wants the
// window in registers.
//
// The fast reader keeps the next bits in a window of a machine word,
// refilled a word at a time, and looks each code up in a table indexed by
// the next 12 or 13 bits (7 for a mode code).  The bits below the window's count
// are either 0 or the stream's own, so a refill may OR the same bytes in
// again.
struct fast_reader {
    t4_decoder *d;
    const code_tables *t;
    word_t acc;
    int avail;
    size_t next;
};
struct plain_reader {
    t4_decoder *d;
    const code_tables *t;
};

// Rows with few changes are written by runs on the fast path only.
template <class R>
constexpr bool BY_RUNS = false;
template <>
constexpr bool BY_RUNS<fast_reader> = true;

template <class R>
code_kind scan_zeros(t4_decoder *d, uint64_t start);
template <>
code_kind scan_zeros<fast_reader>(t4_decoder *d, uint64_t start) { return zeros_at_fast(d, start); }
template <>
code_kind scan_zeros<plain_reader>(t4_decoder *d, uint64_t start) { return zeros_at(d, start); }

inline void refill(fast_reader &r) {
    const t4_decoder *d = r.d;
    if (r.next + sizeof(word_t) <= d->size) {
        r.acc |= load_word(d->data + r.next) >> r.avail;
        const int take = (WORD_BITS - 1 - r.avail) >> 3;
        r.next += size_t(take);
        r.avail += 8 * take;
    } else {
        while (r.avail <= WORD_BITS - 8 && r.next < d->size) {
            r.acc |= word_t(d->data[r.next++]) << (WORD_BITS - 8 - r.avail);
            r.avail += 8;
        }
    }
}
inline void load(fast_reader &r, uint64_t at) {
    r.next = size_t(at >> 3);
    r.acc = 0;
    r.avail = 0;
    refill(r);
    const int skip = int(at & 7);
    r.acc <<= skip;
    r.avail -= skip;
}
inline void reader_open(fast_reader &r, t4_decoder *d, const code_tables &t) {
    r.d = d;
    r.t = &t;
    load(r, d->pos);
}
inline uint64_t reader_pos(const fast_reader &r) { return uint64_t(r.next) * 8 - uint64_t(r.avail); }
inline void reader_sync(fast_reader &r) { r.d->pos = reader_pos(r); }
inline void reader_skip(fast_reader &r, int bits) {
    r.acc <<= bits;
    r.avail -= bits;
}
// No code starts with eight zeros: an EOL, damage or the end.
inline code_kind zeros_here(fast_reader &r, uint64_t *at) {
    *at = reader_pos(r);
    const code_kind k = zeros_at_fast(r.d, *at);
    load(r, r.d->pos);
    return k;
}

template <int colour>
inline code_kind read_run(fast_reader &r, int *out, uint64_t *at) {
    const run_entry *table = colour ? r.t->black : r.t->white;
    constexpr int shift = WORD_BITS - (colour ? BLACK_BITS : WHITE_BITS);
    const int cap = r.d->run_cap;
    int sum = 0;
    for (;;) {
        if (r.avail < 16) refill(r);
        const run_entry e = table[r.acc >> shift];
        if (e.length > r.avail) {
            *out = sum;  // the make-up codes taken
            if (e.length == NO_CODE) return zeros_here(r, at);
            // Only near the end: the window holds all that is left.
            *at = reader_pos(r);
            return CODE_END;
        }
        r.acc <<= e.length;
        r.avail -= e.length;
        sum = sum < cap ? sum + e.run : cap;
        if (e.terminating) {
            *out = sum;
            return CODE_OK;
        }
    }
}
// The pair entry at the next bits (a run of `colour`, then one of the
// other), or nullptr; nothing is taken until reader_skip().
template <int colour>
inline const run_entry *read_pair(fast_reader &r) {
    if (r.avail < 16) refill(r);
    const run_entry *e =
        (colour ? r.t->black : r.t->white) + (r.acc >> (WORD_BITS - (colour ? BLACK_BITS : WHITE_BITS)));
    return e->pair_length <= r.avail ? e : nullptr;
}
inline code_kind read_mode(fast_reader &r, int *out, uint64_t *at) {
    if (r.avail < 16) refill(r);
    const mode_entry e = r.t->modes[r.acc >> (WORD_BITS - MODE_BITS)];
    if (e.length > r.avail) {
        if (e.mode == MODE_NONE) return zeros_here(r, at);
        *at = reader_pos(r);
        return e.mode == MODE_EXTENSION ? CODE_EXTENSION : CODE_END;
    }
    r.acc <<= e.length;
    r.avail -= e.length;
    *out = e.mode;
    return CODE_OK;
}

// The plain reader takes its bits from the decoder's `pos` itself.
inline void reader_open(plain_reader &r, t4_decoder *d, const code_tables &t) {
    r.d = d;
    r.t = &t;
}
inline uint64_t reader_pos(const plain_reader &r) { return r.d->pos; }
inline void reader_sync(plain_reader &) {}
inline void reader_skip(plain_reader &, int) {}
// Codes one at a time: no pairs.
template <int colour>
const run_entry *read_pair(plain_reader &) {
    return nullptr;
}

// One code, a bit at a time, compared with each code of `codes` after
// every bit; `zeros` leading zeros start no code (an EOL or damage).
inline code_kind read_code(plain_reader &r, const plain_code *codes, int count, int zeros, int longest, int *out,
                           uint64_t *at) {
    t4_decoder *d = r.d;
    const uint64_t start = *at = d->pos;
    uint32_t value = 1;
    for (int length = 1;; ++length) {
        const int b = bit_at(d, d->pos);
        if (b < 0) return CODE_END;
        ++d->pos;
        value = 2 * value + uint32_t(b);
        for (int i = 0; i < count; ++i)
            if (codes[i].value == value) {
                *out = codes[i].run;
                return CODE_OK;
            }
        if (value == (1u << zeros)) return zeros_at(d, start);
        if (length >= longest) {
            d->pos = start;
            return CODE_BAD;
        }
    }
}

template <int colour>
inline code_kind read_run(plain_reader &r, int *out, uint64_t *at) {
    const int cap = r.d->run_cap;
    int sum = 0;
    for (;;) {
        int run = 0;
        const code_kind k = read_code(r, r.t->plain_runs[colour], r.t->plain_run_count[colour], 8,
                                      colour ? BLACK_BITS : WHITE_BITS, &run, at);
        if (k != CODE_OK) {
            *out = sum;  // the make-up codes taken
            return k;
        }
        sum = sum < cap ? sum + run : cap;
        if (run < 64) {
            *out = sum;
            return CODE_OK;
        }
    }
}
inline code_kind read_mode(plain_reader &r, int *out, uint64_t *at) {
    const code_kind k = read_code(r, r.t->plain_modes, r.t->plain_mode_count, MODE_BITS, MODE_BITS, out, at);
    if (k == CODE_OK && *out == MODE_EXTENSION) {
        r.d->pos = *at;
        return CODE_EXTENSION;
    }
    return k;
}

// ============================================================================
//  Rows
// ============================================================================

enum fault_kind {
    FAULT_BAD_WHITE, FAULT_BAD_BLACK, FAULT_BAD_MODE, FAULT_UNCOMPRESSED, FAULT_PAST_WIDTH, FAULT_BEHIND_A0,
    FAULT_SHORT_ROW, FAULT_END_IN_ROW, FAULT_NO_EOL, FAULT_CODES_AFTER_ROW,
};

struct row_fault {
    fault_kind kind;
    uint64_t at;  // the first bit of the code at fault
    long a0;      // the pixels decoded before it
    long to;      // where a run past the width would end
};

// A changing element at x.  After a run of 0 (`empty`) x may be the place
// of the last element, which it then cancels.
inline void push(int32_t *list, int &n, int32_t x, bool empty) {
    if (empty && n > 0 && list[n - 1] == x)
        --n;
    else
        list[n++] = x;
}

inline void close_list(int32_t *list, int n, int width) { list[n] = list[n + 1] = list[n + 2] = width; }

// A code that did not come: its fault.
row_fault fault_of(code_kind k, fault_kind bad, uint64_t at, long a0, const t4_decoder *d) {
    switch (k) {
    case CODE_EOL: return {FAULT_SHORT_ROW, at, a0, 0};
    case CODE_END: return {FAULT_END_IN_ROW, d->bits, a0, 0};
    case CODE_EXTENSION: return {FAULT_UNCOMPRESSED, at, a0, 0};
    default: return {bad, at, a0, 0};
    }
}

// A note of `kind` in the row being decoded, its code at bit `at`.
void note(t4_decoder *d, int kind, uint64_t at) {
    t4_note &n = d->notes[kind];
    if (n.count++ > 0) return;
    n.row = d->row + d->p.first_row;
    n.byte = at >= d->bits ? (unsigned long)d->size : (unsigned long)(at / 8 + 1);
}

// A row from its changing elements: a mark at each, then each pixel made
// the XOR of the marks up to it, a word at a time, without a branch per
// element.
void write_row_by_marks(uint8_t *out, const int32_t *list, int n, long w) {
    const size_t stride = size_t(w + 7) / 8;
    memset(out, 0, stride);
    for (int j = 0; j < n; ++j) out[list[j] >> 3] ^= uint8_t(0x80 >> (list[j] & 7));
    word_t carry = 0;  // all ones after a black pixel
    size_t b = 0;
    for (; b + sizeof(word_t) <= stride; b += sizeof(word_t)) {
        word_t x = load_word(out + b);
        for (int k = 1; k < WORD_BITS; k *= 2) x ^= x >> k;
        x ^= carry;
        carry = word_t(0) - (x & 1);
        store_word(out + b, x);
    }
    for (; b < stride; ++b) {
        uint8_t x = out[b];
        x = uint8_t(x ^ (x >> 1));
        x = uint8_t(x ^ (x >> 2));
        x = uint8_t(x ^ (x >> 4));
        x = uint8_t(x ^ carry);
        carry = word_t(0) - (x & 1);
        out[b] = x;
    }
    if (w % 8) out[stride - 1] &= uint8_t(0xFF << (8 - w % 8));  // a row black to its end
}

// Rows with at most one change in 2^RUNS_SHIFT pixels (blank rows, the
// margins and most rows of text) are written a black run at a time: the
// marks' pass over every word of the row costs more than their few runs.
constexpr int RUNS_SHIFT = 4;

// The same row from its black runs, [list[j], list[j + 1]) for even j, the
// last to the width when n is odd; the elements ascend in 0..w - 1.
void write_row_by_runs(uint8_t *out, const int32_t *list, int n, long w) {
    memset(out, 0, size_t(w + 7) / 8);
    for (int j = 0; j < n; j += 2) set_bit_run(out, list[j], (j + 1 < n ? list[j + 1] : int(w)) - 1);
}

// The fast reader's rows take the runs where they are few; the plain
// reader's always the marks, so that the two paths' rows prove each other.
template <class R>
void write_row(uint8_t *out, const int32_t *list, int n, long w) {
    if (BY_RUNS<R> && n <= (w >> RUNS_SHIFT))
        write_row_by_runs(out, list, n, w);
    else
        write_row_by_marks(out, list, n, w);
}

// One-dimensional coding: white and black runs by turns, from white, until
// the width.  True with the row in `out` and its changing
// elements in d->cur (*count).
template <class R>
bool decode_1d(t4_decoder *d, const code_tables &t, uint8_t *out, int *count, row_fault *f) {
    R r;
    reader_open(r, d, t);
    int32_t *cur = d->cur;
    const long w = d->p.columns;
    int n = 0;
    long a0 = 0;
    // One run of `colour` from a0: false on a fault.
    const auto take = [&](auto colour) {
        constexpr int c = decltype(colour)::value;
        const uint64_t run_at = reader_pos(r);
        uint64_t at = run_at;
        int run = 0;
        const code_kind k = read_run<c>(r, &run, &at);
        if (k == CODE_EOL && run > 0 && run == w - a0) {
            // Make-up codes that fill the row, then the EOL: the
            // terminating code (a run of 0) is missing.  Read as fax
            // receivers read it, the run to the width, and noted.
            reader_sync(r);
            note(d, T4_NOTE_NO_TERMINATING, run_at);
            d->eol_in_row = true;
            a0 = w;
            return true;
        }
        if (k != CODE_OK) {
            reader_sync(r);
            *f = fault_of(k, c ? FAULT_BAD_BLACK : FAULT_BAD_WHITE, at, a0, d);
            return false;
        }
        if (run > w - a0) {
            reader_sync(r);
            *f = {FAULT_PAST_WIDTH, run_at, a0, a0 + run};
            return false;
        }
        a0 += run;
        if (a0 < w) push(cur, n, int32_t(a0), run == 0);
        return true;
    };
    // A run of `colour` and one of the other in one lookup, where the first
    // ends inside the row and the second at most at its end; else false and
    // nothing taken, and take() reads them one at a time.
    const auto take_pair = [&](auto colour) {
        constexpr int c = decltype(colour)::value;
        const run_entry *e = read_pair<c>(r);
        if (e == nullptr) return false;
        const long a1 = a0 + e->run, a2 = a1 + e->pair_run;
        if (a1 >= w || a2 > w) return false;
        reader_skip(r, e->pair_length);
        push(cur, n, int32_t(a1), e->run == 0);
        if (a2 < w) push(cur, n, int32_t(a2), e->pair_run == 0);
        a0 = a2;
        return true;
    };
    const std::integral_constant<int, 0> white;
    const std::integral_constant<int, 1> black;
    // White and black runs by turns; a pair leaves the colour as it was.
    while (a0 < w) {
        if (take_pair(white)) continue;
        if (!take(white)) return false;
        while (a0 < w && take_pair(black)) {
        }
        if (a0 >= w) break;
        if (!take(black)) return false;
    }
    reader_sync(r);
    close_list(cur, n, int(w));
    write_row<R>(out, cur, n, w);
    *count = n;
    return true;
}

// Two-dimensional coding: the T.6 modes against the row above, d->ref.
template <class R>
bool decode_2d(t4_decoder *d, const code_tables &t, uint8_t *out, int *count, row_fault *f) {
    R r;
    reader_open(r, d, t);
    const int32_t *ref = d->ref;
    int32_t *cur = d->cur;
    const long w = d->p.columns;
    int n = 0, colour = 0, i = 0;
    long a0 = -1;  // the imaginary white element before the row
    const auto fail = [&](const row_fault &fault) {
        reader_sync(r);
        *f = fault;
        return false;
    };
    while (a0 < w) {
        uint64_t at = 0;
        int mode = 0;
        const code_kind k = read_mode(r, &mode, &at);
        const long start = a0 < 0 ? 0 : a0;
        if (k != CODE_OK) return fail(fault_of(k, FAULT_BAD_MODE, at, start, d));
        if (mode != MODE_HORIZONTAL) {
            // b1: the first changing element right of a0 of the other
            // colour than a0's (even elements are changes to black); the
            // last b1 is at most one element on.
            if (i > 0) --i;
            if ((i & 1) != colour) ++i;
            while (ref[i] <= a0) i += 2;
            // Pass mode and the vertical modes share one path: a0 moves on
            // to b2 or to a1, and only a1 is a changing element.
            const bool pass = mode == MODE_PASS;
            const long a1 = pass ? long(ref[i + 1]) : long(ref[i]) + (mode - MODE_V0);
            if ((unsigned long)(a1 - a0 - 1) < (unsigned long)(w - a0 - 1)) {  // a0 < a1 < w
                cur[n] = int32_t(a1);
                n += !pass;
                colour ^= !pass;
                a0 = a1;
                continue;
            }
            if (pass) {  // b2 is the width
                a0 = a1;
                continue;
            }
            // The vertical code just taken: 1, 3, 6 or 7 bits.
            static const int vertical_length[4] = {1, 3, 6, 7};
            const uint64_t code_at = reader_pos(r) - uint64_t(vertical_length[a1 - ref[i] < 0 ? ref[i] - a1 : a1 - ref[i]]);
            if (a1 < 0 || a1 < a0) return fail({FAULT_BEHIND_A0, code_at, start, 0});
            if (a1 > w) return fail({FAULT_PAST_WIDTH, code_at, start, a1});
            if (a1 < w) push(cur, n, int32_t(a1), a1 == a0);
            a0 = a1;
            colour ^= 1;
        } else {
            int r1 = 0, r2 = 0;
            const run_entry *e = colour ? read_pair<1>(r) : read_pair<0>(r);
            if (e != nullptr && start + e->run + e->pair_run <= w) {  // both runs in one lookup
                reader_skip(r, e->pair_length);
                r1 = e->run;
                r2 = e->pair_run;
            } else {
                uint64_t run_at = reader_pos(r);
                code_kind k1 = colour ? read_run<1>(r, &r1, &at) : read_run<0>(r, &r1, &at);
                if (k1 != CODE_OK) return fail(fault_of(k1, colour ? FAULT_BAD_BLACK : FAULT_BAD_WHITE, at, start, d));
                if (r1 > w - start) return fail({FAULT_PAST_WIDTH, run_at, start, start + r1});
                const long a1 = start + r1;
                run_at = reader_pos(r);
                k1 = colour ? read_run<0>(r, &r2, &at) : read_run<1>(r, &r2, &at);
                if (k1 == CODE_EOL && r2 > 0 && r2 == w - a1) {  // make-up codes to the width: see decode_1d
                    reader_sync(r);
                    note(d, T4_NOTE_NO_TERMINATING, run_at);
                    d->eol_in_row = true;
                    k1 = CODE_OK;
                }
                if (k1 != CODE_OK) return fail(fault_of(k1, colour ? FAULT_BAD_WHITE : FAULT_BAD_BLACK, at, a1, d));
                if (r2 > w - a1) return fail({FAULT_PAST_WIDTH, run_at, a1, a1 + r2});
            }
            const long a1 = start + r1;
            const long a2 = a1 + r2;
            if (a1 < w) push(cur, n, int32_t(a1), r1 == 0);
            if (a2 < w) push(cur, n, int32_t(a2), r2 == 0);
            a0 = a2;
        }
    }
    reader_sync(r);
    close_list(cur, n, int(w));
    write_row<R>(out, cur, n, w);
    *count = n;
    return true;
}

// BlackIs1 false: 0 for black; the pad bits stay 0.
void invert(const t4_decoder *d, uint8_t *row) {
    const int w = d->p.columns;
    const size_t stride = size_t(w + 7) / 8;
    for (size_t b = 0; b < stride; ++b) row[b] = uint8_t(~row[b]);
    if (w % 8) row[stride - 1] &= uint8_t(0xFF << (8 - w % 8));
}

// A row from its changing elements.
template <class R>
void pack(const t4_decoder *d, const int32_t *list, int n, uint8_t *row) {
    write_row<R>(row, list, n, d->p.columns);
    if (!d->p.black_is_1) invert(d, row);
}

// A text by the caller's formatter; empty without one.
__attribute__((format(printf, 4, 5))) void format_into(const t4_decoder *d, char *text, size_t room,
                                                      const char *format, ...) {
    text[0] = '\0';
    if (d->format == nullptr) return;
    va_list args;
    va_start(args, format);
    d->format(text, room, format, args);
    va_end(args);
}

inline unsigned long byte_of(const t4_decoder *d, uint64_t at) {
    return at >= d->bits ? (unsigned long)d->size : (unsigned long)(at / 8 + 1);
}

// The message of this call just written: it is also the page's first fault
// when there was none.
void said(t4_decoder *d, long row, unsigned long byte) {
    d->has_message = true;
    if (d->has_fault) return;
    d->has_fault = true;
    d->fault_row = row;
    d->fault_byte = byte;
    size_t n = strlen(d->message_text);
    if (n > 0 && d->message_text[n - 1] == '\n') --n;
    memcpy(d->fault_text, d->message_text, n);
    d->fault_text[n] = '\0';
}

void report(t4_decoder *d, long r, const row_fault &f) {
    const unsigned long byte = byte_of(d, f.at);
    char *m = d->message_text;
    const size_t room = sizeof d->message_text;
    const int w = d->p.columns;
    switch (f.kind) {
    case FAULT_BAD_WHITE: format_into(d, m, room, T4_MSG_BAD_WHITE, r, byte); break;
    case FAULT_BAD_BLACK: format_into(d, m, room, T4_MSG_BAD_BLACK, r, byte); break;
    case FAULT_BAD_MODE: format_into(d, m, room, T4_MSG_BAD_MODE, r, byte); break;
    case FAULT_UNCOMPRESSED: format_into(d, m, room, T4_MSG_UNCOMPRESSED, r, byte); break;
    case FAULT_PAST_WIDTH: format_into(d, m, room, T4_MSG_PAST_WIDTH, r, byte, f.to, w); break;
    case FAULT_BEHIND_A0: format_into(d, m, room, T4_MSG_BEHIND_A0, r, byte); break;
    case FAULT_SHORT_ROW: format_into(d, m, room, T4_MSG_SHORT_ROW, r, byte, int(f.a0), w); break;
    case FAULT_END_IN_ROW: format_into(d, m, room, T4_MSG_END_IN_ROW, r, byte, int(f.a0), w); break;
    case FAULT_NO_EOL: format_into(d, m, room, T4_MSG_NO_EOL, r, byte); break;
    case FAULT_CODES_AFTER_ROW: format_into(d, m, room, T4_MSG_CODES_AFTER_ROW, r, byte); break;
    }
    said(d, r, byte);
}

// The data, or the page by RTC, ends: no more rows.  Rows the container
// expected and did not get are missing, a fault of the page.
t4_status page_end(t4_decoder *d, bool rtc) {
    d->ended = true;
    d->rtc = rtc;
    if (d->p.rows > 0 && d->row < d->p.rows) {
        d->missing_rows = d->p.rows - d->row;
        const unsigned long byte = rtc ? byte_of(d, d->pos - 1) : (unsigned long)d->size;
        const long before = d->row + d->p.first_row - 1;
        format_into(d, d->message_text, sizeof d->message_text, rtc ? T4_MSG_EARLY_RTC : T4_MSG_SHORT_PAGE, byte, before,
                 d->p.rows + d->p.first_row - 1);
        said(d, before + 1, byte);
    }
    return t4_status::end;
}

// The place after the EOL that ends at or after bit `at` (fill bits are
// zeros before it), or 0 where the data holds only zeros from there.  A
// word at a time, as zeros_at_fast; a 1 with fewer zeros before it is
// passed over.
uint64_t eol_after(const t4_decoder *d, uint64_t at) {
    uint64_t zeros = 0;
    for (uint64_t q = at; q < d->bits;) {
        const uint64_t w = peek64(d, q);
        const int z = w ? __builtin_clzll(w) : 64;
        if (z >= 56 || q + uint64_t(z) >= d->bits) {
            const uint64_t step = std::min<uint64_t>(56, d->bits - q);
            zeros += step;
            q += step;
            continue;
        }
        if (zeros + uint64_t(z) >= 11) return q + uint64_t(z) + 1;
        zeros = 0;
        q += uint64_t(z) + 1;
    }
    return 0;
}

// Whether an EOL follows at once from `at` (after the tag bit of a 2D
// stream): the next EOL of RTC.
bool eol_follows(const t4_decoder *d, uint64_t at) {
    if (d->p.k > 0) ++at;
    uint64_t q = at;
    while (q < d->bits && bit_at(d, q) == 0) ++q;
    return q < d->bits && q - at >= 11;
}

// The rows the data holds from the EOL that ends at `at`: each EOL that a
// row follows, to RTC (an EOL that an EOL follows) or the end; counted up
// to `most`.
long rows_from(const t4_decoder *d, uint64_t at, long most) {
    long rows = 0;
    while (rows < most && at != 0 && at < d->bits && !eol_follows(d, at)) {
        ++rows;
        at = eol_after(d, at);
    }
    return rows;
}

// After a fault in the row just counted, at the EOL that ends at d->pos,
// where the stream's rows are known.  Fewer rows follow than remain: the
// fault took the EOLs of the rows between, which are lost, written as
// damaged rows before the row at this EOL, so that it, and every row after
// it, stays in place.  More rows than remain: the fault made an EOL of its
// own (zeros in the damage), and the row just counted stood in for the
// row at this EOL, which is passed over.  A few times a stream: each count
// reads the rest of the data.
void count_lost_rows(t4_decoder *d) {
    if (d->p.rows <= 0 || d->row >= d->p.rows || d->resyncs >= 16) return;
    ++d->resyncs;
    const long remain = d->p.rows - d->row;
    const long held = rows_from(d, d->pos, remain + 1);
    if (held < remain && held > 0) d->lost_rows = d->lost_total = remain - held;
    if (held > remain) {
        const uint64_t next = eol_after(d, d->pos);
        if (next != 0) d->pos = next;
    }
}

// The widest row the caller's storage takes for the stream begun: the
// caller's widest, and no more than the lists' length where the data could
// code more changes a row than they hold.  A row's changing elements are
// written only where a code was taken for them (push() and the vertical
// modes, one for each code of 1 bit or more; pass mode writes the slot
// after the last without taking it; close_list() the width three times
// after them), every code lies in the data, and a row's elements ascend in
// 0..width - 1: so a row has at most t4_row_changes(width, size) of them,
// and with that many and 4 more in each list, no row, whatever its codes,
// writes past the lists.  Damaged and lost rows are written from the
// reference row and write no list.
int storage_widest(const t4_decoder *d) {
    const size_t room = d->list_entries >= 4 ? d->list_entries - 4 : 0;  // the changes a row may have
    if (d->size <= room / 8) return d->widest;  // every row of the data fits, however wide
    return room < size_t(d->widest) ? int(room) : d->widest;
}

// A row counted damaged: its counts, and the 2D rows below it are damaged too.
void count_damaged(t4_decoder *d) {
    ++d->damaged_rows;
    if (++d->consecutive > d->longest_consecutive) d->longest_consecutive = d->consecutive;
    d->tainted = true;
}

// A damaged row is written as a copy of the row above it (white for the
// first row), as fax receivers do, and not as white, as libtiff does: text
// and rules run on from row to row, so the row above is the nearest guess,
// and a white gap cuts every stroke.  The row above also stays the
// reference row, so a 2D row after a damaged row decodes against the row
// as it is written; it is counted damaged too, as is each 2D row after it,
// until a 1D row starts afresh.
template <class R>
t4_status next_row(t4_decoder *d, uint8_t *out) {
    d->has_message = false;
    if (d->stopped) {
        const int w = d->p.columns;
        if (d->p.k < 0)
            format_into(d, d->message_text, sizeof d->message_text, T4_MSG_GROUP4, d->p.k);
        else if (w < 1 || w > T4_MOST_COLUMNS)
            format_into(d, d->message_text, sizeof d->message_text, T4_MSG_COLUMNS, w, T4_MOST_COLUMNS);
        else if (w > storage_widest(d))  // wider than the storage the caller gave
            format_into(d, d->message_text, sizeof d->message_text, T4_MSG_COLUMNS, w, storage_widest(d));
        else
            format_into(d, d->message_text, sizeof d->message_text, T4_MSG_TOO_DAMAGED, d->p.damaged_rows_before_error,
                     d->row + d->p.first_row - 1, byte_of(d, d->pos));
        said(d, d->row + d->p.first_row - 1, byte_of(d, d->pos));
        return t4_status::error;
    }
    if (d->ended) return t4_status::end;
    if (d->p.rows > 0 && d->row >= d->p.rows) {
        d->ended = true;
        return t4_status::end;
    }
    const code_tables &t = tables();
    const long r = d->row + d->p.first_row;
    if (d->lost_rows > 0) {
        // Rows whose EOLs a fault took: the first says so for them all.
        if (d->lost_rows == d->lost_total) {
            if (d->lost_rows == 1)
                format_into(d, d->message_text, sizeof d->message_text, T4_MSG_LOST_ROW, r, byte_of(d, d->pos));
            else
                format_into(d, d->message_text, sizeof d->message_text, T4_MSG_LOST_ROWS, r, r + d->lost_rows - 1,
                         byte_of(d, d->pos));
            said(d, r, byte_of(d, d->pos));
        }
        --d->lost_rows;
        ++d->row;
        count_damaged(d);
        ++d->faulty_run;
        pack<R>(d, d->ref, d->ref_count, out);
        if (d->p.damaged_rows_before_error >= 0 && d->faulty_run > d->p.damaged_rows_before_error) d->stopped = true;
        return t4_status::damaged_row;
    }
    row_fault f{FAULT_NO_EOL, d->pos, 0, 0};
    bool ok = false, two_d = false;
    int n = 0;
    uint64_t here = d->pos;
    bool first_without_eol = false, empty_row = false;
    if (!d->eol_read) {
        // Fill bits before an EOL are zeros, any number, aligned or not.
        if (d->p.encoded_byte_align && !d->p.end_of_line) d->pos = (d->pos + 7) & ~uint64_t(7);
        if (d->p.word_align) d->pos = (d->pos + 15) & ~uint64_t(15);
        here = d->pos;
        const code_kind k = scan_zeros<R>(d, here);
        if (k == CODE_END) return page_end(d, false);
        d->eol_read = k == CODE_EOL;
        d->eols += d->eol_read;
        f.at = here;
        // A stream that starts with a row, not an EOL: the row is tried.
        first_without_eol = !d->eol_read && d->p.end_of_line && d->row == 0;
    }
    if (d->eol_read || !d->p.end_of_line || first_without_eol) {
        if (d->eol_read && d->p.end_of_block) {
            // Two EOLs with no row between them (after the tag bit of a 2D
            // stream): RTC, its EOLs back to back, aligned or not.
            const uint64_t row_at = d->pos, after_tag = row_at + (d->p.k > 0 ? 1 : 0);
            if (after_tag > d->bits) return page_end(d, false);
            const code_kind k = scan_zeros<R>(d, after_tag);
            // Where the rows are known and more remain, RTC is the end
            // only when no row follows: else zeros in damage made the two
            // EOLs, and this row is empty, cut by the second.
            if (k == CODE_EOL && d->p.rows > 0 && d->row < d->p.rows && rows_from(d, d->pos, 1) > 0) {
                empty_row = true;
                f = {FAULT_SHORT_ROW, after_tag, 0, 0};
            } else {
                if (k == CODE_EOL) return page_end(d, true);
                if (k == CODE_END) return page_end(d, false);
                d->pos = row_at;
            }
        }
        // Byte-aligned rows with EOLs: each row from the byte after its EOL.
        if (d->eol_read && d->p.encoded_byte_align && !empty_row) d->pos = (d->pos + 7) & ~uint64_t(7);
        if (d->p.k > 0 && !empty_row) {
            const int tag = bit_at(d, d->pos);
            if (tag < 0) return page_end(d, false);
            ++d->pos;
            two_d = tag == 0;
        }
        d->eol_read = false;
        d->eol_in_row = false;
        const t4_note before = d->notes[T4_NOTE_NO_TERMINATING];
        if (!empty_row) ok = two_d ? decode_2d<R>(d, t, out, &n, &f) : decode_1d<R>(d, t, out, &n, &f);
        if (first_without_eol) {
            if (!ok) {  // as a row with no EOL before it: nothing of it was read
                f = {FAULT_NO_EOL, here, 0, 0};
                d->pos = here;
                d->eol_in_row = false;
                d->notes[T4_NOTE_NO_TERMINATING] = before;
            }
        }
    }
    if (ok && d->eol_in_row) {
        d->eol_read = true;  // the EOL that ended the row starts the next
    } else if (ok && d->p.end_of_line && (d->p.rows <= 0 || d->row + 1 < d->p.rows)) {
        // The row's codes end at its width: fill bits and the next EOL, or
        // the end of the data, must follow.
        const uint64_t after = d->pos;
        const code_kind k = scan_zeros<R>(d, after);
        if (k == CODE_EOL) {
            d->eol_read = true;
        } else if (k == CODE_BAD) {
            const uint64_t eol = eol_after(d, after);
            if (eol != 0 && d->p.end_of_block && eol_follows(d, eol)) {
                // A stray code between the last row and RTC: not a row.
                note(d, T4_NOTE_AFTER_LAST_ROW, after);
                d->pos = eol;
                d->eol_read = true;
            } else {
                // The codes ran to the width before the row's end, or the
                // next row's EOL is damaged: the row is damaged either way,
                // and the next EOL starts the next row (where the rows are
                // known, the rows after it count the rows lost).
                ok = false;
                f = {FAULT_CODES_AFTER_ROW, after, 0, 0};
                d->pos = after;
            }
        }
    }
    if (ok && first_without_eol) note(d, T4_NOTE_NO_FIRST_EOL, here);  // kept, its codes ending at its EOL
    ++d->row;
    if (ok) {
        if (!d->p.black_is_1) invert(d, out);
        int32_t *swap = d->ref;
        d->ref = d->cur;
        d->cur = swap;
        d->ref_count = n;
        d->faulty_run = 0;
        if (two_d && d->tainted) {  // decoded against a damaged row
            ++d->damaged_rows;
            if (++d->consecutive > d->longest_consecutive) d->longest_consecutive = d->consecutive;
            return t4_status::damaged_row;
        }
        d->tainted = false;
        d->consecutive = 0;
        return t4_status::row;
    }
    report(d, r, f);
    count_damaged(d);
    ++d->faulty_run;
    pack<R>(d, d->ref, d->ref_count, out);
    // Where the next row starts.  With no EOL left, the next call ends the
    // page (and counts the rows missing).
    if (f.kind == FAULT_SHORT_ROW)
        d->eol_read = true;  // the EOL that cut the row starts the next
    else if (f.kind == FAULT_END_IN_ROW)
        d->pos = d->bits;
    else
        d->eol_read = skip_to_eol(d);
    if (d->eol_read && d->p.end_of_line) count_lost_rows(d);
    if (d->p.damaged_rows_before_error >= 0 && d->faulty_run > d->p.damaged_rows_before_error) d->stopped = true;
    return t4_status::damaged_row;
}

}  // namespace

void t4_attach(t4_decoder *d, int32_t *lists, size_t entries, int widest, t4_formatter format) {
    const size_t each = entries / 2;
    const bool usable = lists != nullptr && widest > 0 && each >= 4;  // a row of no change and its ends
    d->widest = usable ? std::min(widest, T4_MOST_COLUMNS) : 0;
    d->list_entries = usable ? each : 0;
    d->lists[0] = usable ? lists : nullptr;
    d->lists[1] = usable ? lists + each : nullptr;
    d->format = format;
}

void t4_begin(t4_decoder *d, const t4_params &p, const uint8_t *data, size_t size) {
    d->p = p;
    d->data = data;
    d->size = size;
    d->bits = uint64_t(size) * 8;
    d->pos = 0;
    d->row = 0;
    d->eol_read = d->ended = d->rtc = false;
    d->stopped = p.k < 0 || p.columns < 1 || p.columns > T4_MOST_COLUMNS || p.columns > storage_widest(d);
    d->run_cap = std::max(RUN_CAP, p.columns + 1);
    d->ref = d->lists[0];
    d->cur = d->lists[1];
    d->ref_count = 0;
    if (!d->stopped) close_list(d->ref, 0, p.columns);
    d->damaged_rows = d->consecutive = d->longest_consecutive = d->missing_rows = 0;
    d->faulty_run = d->lost_rows = d->lost_total = 0;
    d->tainted = d->eol_in_row = false;
    d->resyncs = 0;
    d->eols = 0;
    for (t4_note &n : d->notes) n = t4_note{};
    d->has_fault = d->has_message = false;
    d->fault_row = 0;
    d->fault_byte = 0;
    d->fault_text[0] = d->message_text[0] = '\0';
}

t4_status t4_next_row(t4_decoder *d, uint8_t *row) { return next_row<fast_reader>(d, row); }

t4_status t4_next_row_plain(t4_decoder *d, uint8_t *row) { return next_row<plain_reader>(d, row); }

bool t4_note_text(const t4_decoder *d, int kind, char *text, size_t room) {
    if (kind < 0 || kind >= T4_NOTES || d->notes[kind].count == 0) return false;
    const t4_note &n = d->notes[kind];
    switch (kind) {
    case T4_NOTE_NO_FIRST_EOL: format_into(d, text, room, T4_NOTE_NO_FIRST_EOL_TEXT, n.row); break;
    case T4_NOTE_NO_TERMINATING: format_into(d, text, room, T4_NOTE_NO_TERMINATING_TEXT, n.row, n.byte, n.count); break;
    default: format_into(d, text, room, T4_NOTE_AFTER_LAST_ROW_TEXT, n.row, n.byte); break;
    }
    return true;
}

t4_params t4_params_of_tiff(uint16_t compression, uint32_t t4_options, int columns, long rows) {
    t4_params p;
    p.columns = columns;
    p.rows = rows;
    if (compression == 3) {
        p.k = (t4_options & 1) ? 1 : 0;
    } else {
        p.end_of_line = false;
        p.encoded_byte_align = compression == 2;
        p.word_align = compression == 32771;
    }
    return p;
}

