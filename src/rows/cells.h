// Word-wide work on rows.  Every cell is WHITE (0) or BLACK (1), so a run
// of one colour is a run of equal ints: the scans compare eight cells at a
// time and the reference writer turns eight cells into one output byte.
// The fast paths pack rows from their change lists instead.
#ifndef MORVANE_CELLS_H
#define MORVANE_CELLS_H

#include <cstdint>
#include <cstring>

#include "state/state.h"

// SSE2 where the target has it (every x86-64, and 32-bit Windows built with
// -msse2); MORVANE_NO_SIMD selects the portable loops.
#if defined(__SSE2__) && !defined(MORVANE_NO_SIMD)
#define MORVANE_SSE2 1
#include <emmintrin.h>
#endif

// The first j in [i, last] with row[j] != value, or last + 1 if none.
// Reads no cell above `last`.
inline int first_differing(const int32_t *row, int i, int last, int32_t value) {
    // Most scans end at once: at a change right after a0, or with no run to
    // pass at all.
    if (i > last || row[i] != value) return i;
    ++i;
#if defined(MORVANE_SSE2)
    const __m128i v = _mm_set1_epi32(value);
    for (; i + 7 <= last; i += 8) {
        const __m128i lo = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i)), v);
        const __m128i hi =
            _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i + 4)), v);
        const int same = _mm_movemask_epi8(lo) | _mm_movemask_epi8(hi) << 16;
        if (same != -1) return i + (__builtin_ctz(~unsigned(same)) >> 2);
    }
#endif
    while (i <= last && row[i] == value) ++i;
    return i;
}

// Sets cells from..to to `colour`; no cell outside.  A run of 8 or more is
// stored eight cells at a time, its end by one more store that may overlap
// the last; shorter runs by two overlapping stores of 4, 2 or 1 cells.
// The lengths of runs vary without pattern, and this keeps their branches
// few.
inline void fill_run(int32_t *row, int from, int to, int32_t colour) {
    const int n = to - from + 1;
    if (n <= 0) return;
#if defined(MORVANE_SSE2)
    const __m128i v = _mm_set1_epi32(colour);
    const auto store4 = [&](int at) { _mm_storeu_si128(reinterpret_cast<__m128i *>(row + at), v); };
    if (n >= 8) {
        for (int i = from; i < to - 7; i += 8) {
            store4(i);
            store4(i + 4);
        }
        store4(to - 7);
        store4(to - 3);
    } else if (n >= 4) {
        store4(from);
        store4(to - 3);
    } else {
        row[from] = colour;
        row[to] = colour;
        row[from + (n >> 1)] = colour;
    }
#else
    for (int i = from; i <= to; ++i) row[i] = colour;
#endif
}

// Eight cells, the first in the most significant bit.  The cells are made
// bytes b0..b7 of a 64-bit word (b0 lowest); the product with
// 0x8040201008040201 moves bk to bit 63 - k, and its other partial
// products fall on distinct lower bits, so nothing carries into the top.
inline uint8_t pack_cells(const int32_t *cells) {
#if defined(MORVANE_SSE2)
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cells));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cells + 4));
    const __m128i b = _mm_packus_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128());
    uint64_t x;
    _mm_storel_epi64(reinterpret_cast<__m128i *>(&x), b);
    return static_cast<uint8_t>((x * 0x8040201008040201ull) >> 56);
#else
    uint32_t byte = 0;
    for (int k = 0; k < 8; ++k) byte = 2 * byte + static_cast<uint32_t>(cells[k]);
    return static_cast<uint8_t>(byte);
#endif
}

// Bits first..last of a packed row set (bit numbers from the row's first
// pixel, first <= last): a head byte, whole bytes, a tail byte.
inline void set_bit_run(uint8_t *row, int first, int last) {
    const int bf = first >> 3, bl = last >> 3;
    const uint8_t head = uint8_t(0xFF >> (first & 7)), tail = uint8_t(0xFF << (7 - (last & 7)));
    if (bf == bl) {
        row[bf] |= head & tail;
    } else {
        row[bf] |= head;
        if (bl > bf + 1) memset(row + bf + 1, 0xFF, size_t(bl - bf - 1));
        row[bl] |= tail;
    }
}

// The packed row of a row with few changes: the bytes cleared, then every
// other change starts a black run, which the next one ends (the list's
// width + 1 ends the last).
inline void pack_runs(uint8_t *row, const change_t *changes, int m, int width) {
    memset(row, 0, size_t(width + 7) / 8);
    for (int i = 0; i < m; i += 2) set_bit_run(row, changes[i] - 1, changes[i + 1] - 2);
}

// Rows with at most one change in 2^PACK_BY_RUNS_SHIFT pixels are packed by
// runs, the others by toggles.
constexpr int PACK_BY_RUNS_SHIFT = 4;

// The packed row of `width` pixels whose changing elements are `changes`
// (m of them, each in 1..width): each change toggles the colour from its
// pixel on.  The toggles are set as bits of 64-bit words, first pixel in
// the top bit, and a prefix XOR down each word (six shifts) and across
// the words turns them into the pixels; no branch depends on the runs.
// Bits past width are cleared.  `row` has room for whole words, and holds
// the toggles until they are turned into pixels.
inline void pack_changes(uint8_t *row, const change_t *changes, int m, int width) {
    if (m <= width >> PACK_BY_RUNS_SHIFT) {
        pack_runs(row, changes, m, width);
        return;
    }
    // Machine words: 64 bits on x86-64, 32 on x86.
#if UINTPTR_MAX > 0xFFFFFFFFu
    using word_t = uint64_t;
    const auto big_endian = [](word_t x) { return __builtin_bswap64(x); };
#else
    using word_t = uint32_t;
    const auto big_endian = [](word_t x) { return __builtin_bswap32(x); };
#endif
    constexpr int BITS = 8 * int(sizeof(word_t));
    const int n = (width + BITS - 1) / BITS;
    const auto put = [row](unsigned k, word_t x) { memcpy(row + sizeof(word_t) * k, &x, sizeof x); };
    const auto get = [row](unsigned k) {
        word_t x;
        memcpy(&x, row + sizeof(word_t) * k, sizeof x);
        return x;
    };
    memset(row, 0, sizeof(word_t) * size_t(n));
    // The toggles of one word gather in a register: in dense rows many
    // changes fall in one word, and a store per change would wait on the
    // last.
    word_t toggles = 0;
    unsigned word = 0;
    for (int i = 0; i < m; ++i) {
        const unsigned bit = unsigned(changes[i] - 1);
        if (bit / BITS != word) {
            put(word, toggles);
            toggles = 0;
            word = bit / BITS;
        }
        toggles ^= (word_t(1) << (BITS - 1)) >> (bit % BITS);
    }
    if (m) put(word, toggles);
    word_t carry = 0;  // all ones after a word that ends BLACK
    for (int k = 0; k < n; ++k) {
        word_t x = get(unsigned(k));
        for (int shift = 1; shift < BITS; shift *= 2) x ^= x >> shift;
        x ^= carry;
        carry = word_t(0) - (x & 1);
        if (k == n - 1 && width % BITS) x &= ~word_t(0) << (BITS - width % BITS);
        put(unsigned(k), big_endian(x));
    }
}

#endif
