// The bit window: the fast twins of the bit reader, the mode code reader and
// the run-length reader (bitstream.h), over the input bytes that the record
// holds.
//
//   fetch_byte / read_bit      load_window, refill_window, store_window
//   read_mode_code             read_mode_code_windowed, read_mode_action
//   read_run_length            read_run_length_windowed, read_run_action
//
// The held bytes are what the last refill gave (all of an input in
// memory).  The window looks at them without taking them, so it never asks
// for more than the bit reader would: a pipe whose writer waits after the
// EOFB is never read ahead of.  store_window takes exactly the bytes that
// hold a bit taken (the bits consumed, rounded up to whole bytes) and
// leaves cur_byte, bits_left and byte_count as the bit reader would; every
// message and every reference routine comes after it.  A code that the
// held bits do not complete (the end of the held bytes or of the input),
// or that the direct tables leave to the bit-by-bit readers (EOL, EXT,
// fill, overflow, odd tables), is read by those readers, from its first
// bit.
#ifndef MORVANE_WINDOW_H
#define MORVANE_WINDOW_H

#include <cstdint>
#include <cstring>

#include "bitstream/bitstream.h"
#include "state/state.h"

// ============================================================================
//  The window
// ============================================================================

// The window is a machine word: 64 bits on x86-64, 32 on x86, where 64-bit
// shifts take several instructions.  After a refill it holds at least
// WINDOW_BITS - 8 bits, from the buffer; the longest code the row loop
// reads in one step is a run-length code of 13 bits.
#if UINTPTR_MAX > 0xFFFFFFFFu
using window_word = uint64_t;
inline window_word big_endian_word(const uint8_t *p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}
inline int leading_ones(window_word x) { return ~x ? __builtin_clzll(~x) : 64; }
#else
using window_word = uint32_t;
inline window_word big_endian_word(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}
inline int leading_ones(window_word x) { return ~x ? __builtin_clz(~x) : 32; }
#endif
constexpr int WINDOW_BITS = 8 * int(sizeof(window_word));
constexpr int WINDOW_BYTES = int(sizeof(window_word));
static_assert(WINDOW_BITS - 8 >= RUN_WINDOW_BITS, "a refilled window holds any run-length code");

// The next bits at the top of `bits`.  Below the `count` bits held there may
// be bits of the bytes after them (refill_window loads a word at a time),
// never anything else, so a code whose length is at most `count` is read
// right whatever lies below.  The bits come from cur_byte (the bits_left of
// it) and then from the held bytes from `start` on; `next` is the first
// of those not yet in the window.
struct bit_window {
    window_word bits;
    int count;                  // 0..WINDOW_BITS
    const uint8_t *next, *end;  // the held bytes not in the window
    const uint8_t *start;       // the input position at load
};

// At least WINDOW_BITS - 8 bits held, or all the held bytes.  A word at
// a time while a word is left: the bytes that fit are counted, the bits of
// the rest lie below `count` and are the same bits that the next refill
// loads.  count < WINDOW_BITS here: every caller tests it first.
__attribute__((always_inline)) inline void refill_window(bit_window &w) {
    if (w.end - w.next >= WINDOW_BYTES) {
        w.bits |= big_endian_word(w.next) >> w.count;
        w.next += (WINDOW_BITS - 1 - w.count) >> 3;
        w.count |= WINDOW_BITS - 8;
        return;
    }
    while (w.count <= WINDOW_BITS - 8 && w.next < w.end) {
        w.bits |= window_word(*w.next++) << (WINDOW_BITS - 8 - w.count);
        w.count += 8;
    }
}

// The bit reader's state and the held bytes as a window, filled.
inline bit_window load_window(const decoder_record &s) {
    bit_window w;
    w.count = s.bits_left;
    w.bits = w.count ? window_word(s.cur_byte) << (WINDOW_BITS - 8) & ~(~window_word(0) >> w.count) : 0;
    w.next = w.start = s.in_next;
    w.end = s.in_end;
    refill_window(w);
    return w;
}

// The bits taken go back to the bit reader: the bytes that hold a taken
// bit are taken, byte_count counts them (saturating, as fetch_byte does),
// and the rest of the last of them is cur_byte.
inline void store_window(decoder_record &s, const bit_window &w) {
    long taken = long(w.next - w.start) - (w.count >> 3);
    int left = w.count & 7;
    if (taken < 0) {  // cur_byte whole, as the window found it (bits_left 8)
        taken = 0;
        left = 8;
    }
    if (taken > 0) {
        s.in_next += taken;
        s.window_bytes += uint64_t(taken);
        s.byte_count = s.byte_count < INT32_MAX - taken ? s.byte_count + int32_t(taken) : INT32_MAX;
    }
    s.bits_left = left;
    s.cur_byte = static_cast<uint8_t>(w.bits >> (WINDOW_BITS - 8) & (0xFF00u >> left));
}

__attribute__((always_inline)) inline void take_bits(bit_window &w, int n) {
    w.bits <<= n;
    w.count -= n;
}

// ============================================================================
//  Mode codes
// ============================================================================

// Actions of the row loop beyond those of mode_direct (bitstream.h): what
// read_mode_code reports besides the modes.
constexpr int MODE_EXT = 10;
constexpr int MODE_EOL = 11;         // an EOL in normal reading
constexpr int MODE_EOL_RESYNC = 12;  // the EOL that ends the skip after an overflow
constexpr int MODE_EOFB = 13;
constexpr int MODE_END = 14;         // the input ended (reported)

// read_mode_code through mode_direct: the action of the next mode code,
// its bits taken, or MODE_HANDOFF with nothing taken.
__attribute__((always_inline)) inline int read_mode_code_windowed(const code_tables &t, bit_window &w) {
    const unsigned entry = t.mode_direct[w.bits >> (WINDOW_BITS - MODE_WINDOW_BITS)];
    const int length = int(entry & 7);
    if (length == 0 || length > w.count) return MODE_HANDOFF;
    take_bits(w, length);
    return int(entry >> 3);
}

// The action of read_mode_code's result.
inline int mode_action_of(int found, int code, int eof) {
    if (eof) return MODE_END;
    switch (code) {
    case CODE_V0: return MODE_V0;
    case CODE_VR1: return MODE_V0 + 1;
    case CODE_VR2: return MODE_V0 + 2;
    case CODE_VR3: return MODE_V0 + 3;
    case CODE_VL1: return MODE_V0 - 1;
    case CODE_VL2: return MODE_V0 - 2;
    case CODE_VL3: return MODE_V0 - 3;
    case CODE_P: return MODE_PASS;
    case CODE_H: return MODE_HORIZONTAL;
    case CODE_EXT: return MODE_EXT;
    case CODE_EOL: return found ? MODE_EOL : MODE_EOL_RESYNC;
    default: return MODE_EOFB;
    }
}

// The next code's action from the window, or else from read_mode_code
// (which writes its messages), the window stored before and loaded after.
// An EOL held whole (eleven 0 bits and a 1, as a code's first bits) is
// taken here as the bit-by-bit reader takes it in normal reading: the
// second of a page is EOFB's.  The ends of a TIFF's one-row strips are
// mostly these.
__attribute__((always_inline)) inline int read_mode_action(decoder_record &s, const code_tables &t,
                                                           bit_window &w) {
    if (w.count < MODE_WINDOW_BITS) refill_window(w);
    const int action = read_mode_code_windowed(t, w);
    if (action != MODE_HANDOFF) return action;
    if (w.count >= 12 && w.bits >> (WINDOW_BITS - 12) == 1) {
        take_bits(w, 12);
        const int eol = s.eol_seen ? MODE_EOFB : MODE_EOL;
        s.eol_seen = 1;
        return eol;
    }
    store_window(s, w);
    int code = 0, eof = 0;
    const int found = read_mode_code(s, &code, &eof);
    w = load_window(s);
    return mode_action_of(found, code, eof);
}

// ============================================================================
//  Run lengths
// ============================================================================

// read_run_length through run_direct, from the start of a code: make-up
// codes summed into *run up to a terminating code (1).  0 with the bits of
// the code that the window cannot give left untaken: an EOL, a code not in
// the table, or one longer than the bits held.
__attribute__((always_inline)) inline int read_run_length_windowed(const code_tables &t, bit_window &w, int colour,
                                                                   int *run) {
    const uint16_t *direct = t.run_direct[colour];
    for (;;) {
        if (w.count < RUN_WINDOW_BITS) refill_window(w);
        const unsigned entry = direct[w.bits >> (WINDOW_BITS - RUN_WINDOW_BITS)];
        const int length = int(entry & 15);
        const unsigned value = entry >> 4;
        if (length > w.count || value == RUN_DIRECT_HANDOFF) return 0;
        take_bits(w, length);
        *run = add_run(*run, int(value));
        if (value < 64) return 1;  // a terminating code
    }
}

// One run as read_run_length gives it: from the window, or else the rest
// from continue_run_length with the make-up sum so far.
__attribute__((always_inline)) inline int read_run_action(decoder_record &s, const code_tables &t, bit_window &w,
                                                          int colour, int *run, int *stop) {
    *stop = 0;
    *run = 0;
    if (read_run_length_windowed(t, w, colour, run)) return 1;
    store_window(s, w);
    const int result = continue_run_length(s, colour, run, stop, 1);
    w = load_window(s);
    return result;
}

#endif
