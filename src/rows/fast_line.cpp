// The fast line decoder: decode_line with the mode and run-length codes
// taken whole from direct tables, and b1 and b2 read from the list of
// changing elements of the reference row instead of scanned from its cells.
//
// It makes the current row's changing elements as it goes, and leaves the
// cells as the mode actions leave them: those up to width when the row is
// finished (or before anything else reads them), those past width as the
// row's last mode writes them.  What it does not take itself it hands to the
// reference routines at a code boundary: a mode code that is not in the
// direct table (EXT, EOL, EOFB, fill, overflow) or a VL mode that moves a0
// back passes the rest of the row to decode_line; a run code that is not in
// the direct table goes to continue_run_length.  A row finished by
// decode_line gets its changing elements from its cells.
//
// Bits are fetched exactly when the bit reader would fetch them: only when
// the bits held cannot complete the code.  A pipe whose writer waits after
// the EOFB is never read ahead of, and byte_count in every message is the
// bit reader's.
#include "bitstream/bitstream.h"
#include "rows/rows.h"

#include <cstring>

namespace {

// ============================================================================
//  Bit window
// ============================================================================

// The bits not yet taken, at the top of a word, with 0 bits below them.
// Between codes it holds at most 7 bits, the rest of the last byte fetched:
// exactly what cur_byte and bits_left hold for the bit reader.  Within a
// code it holds up to 20: the fetch of the next byte comes only when the
// bits held cannot complete the code (at most 12 of them, with 8 more).
// byte_count travels with it, and all three go back to the record before
// any reference routine or message reads them.
struct bit_window {
    uint32_t bits;
    int count;      // 0..20
    int32_t bytes;  // byte_count
};

// cur_byte is stale when no bit of it is left (a page starts so).
inline bit_window load_window() {
    const decoder_record &s = decoder_state;
    const int count = s.bits_left;
    return {uint32_t(s.cur_byte) << 24 & ~(0xFFFFFFFFu >> count), count, s.byte_count};
}

// count <= 8 here.
inline void store_window(const bit_window &w) {
    decoder_record &s = decoder_state;
    s.cur_byte = static_cast<uint8_t>(w.bits >> 24);
    s.bits_left = w.count;
    s.byte_count = w.bytes;
}

// The next byte, below the bits held, counted as the bit reader counts it
// (saturating, exact below 2 GiB).
inline bool fetch(FILE *in, bit_window &w) {
    const int c = MORVANE_GETC(in);
    if (c == EOF) return false;
    w.bits |= uint32_t(c) << (24 - w.count);
    w.count += 8;
    w.bytes += w.bytes != INT32_MAX;
    return true;
}

inline void take(bit_window &w, int n) {
    w.bits <<= n;
    w.count -= n;
}

// The input ended after the bits held, which complete no code: the bit
// reader has taken them all.
inline void take_all(bit_window &w) {
    w.bits = 0;
    w.count = 0;
    store_window(w);
}

// ============================================================================
//  Codes
// ============================================================================

// The action of the next mode code (MODE_V0 - 3 to MODE_HORIZONTAL), its
// bits taken; MODE_HANDOFF with nothing taken, for the bit-by-bit reader;
// -1 at the end of the input, reported.
//
// The direct table is read with 0 bits below the bits held, and its code is
// real if it is no longer than them; otherwise the next byte completes any
// mode code.  When the code is none of the table's (EXT, or seven 0 bits:
// an EOL, fill or an overflow to come) and the bits held before that byte
// were all 0, the byte goes back to the stream, which the C library allows
// for one byte, so that the bit reader meets the code from its start with
// the bits it held.
inline int read_mode_fast(FILE *in, bit_window &w) {
    const decoder_record &s = decoder_state;
    unsigned entry = s.mode_direct[w.bits >> (32 - MODE_WINDOW_BITS)];
    if ((entry & 7) - 1 >= unsigned(w.count)) {  // no code, or one longer than the bits held
        if (w.count >= MODE_WINDOW_BITS) return MODE_HANDOFF;
        const bit_window held = w;
        if (!fetch(in, w)) {
            int eof;
            take_all(w);
            return report_end_of_input(&eof), -1;
        }
        entry = s.mode_direct[w.bits >> (32 - MODE_WINDOW_BITS)];
        if (entry >> 3 == MODE_HANDOFF) {
            if (held.count == 0) return MODE_HANDOFF;  // a whole byte, as the bit reader has it
            ungetc(int(w.bits >> (24 - held.count) & 0xFF), in);
            w = held;
            return MODE_HANDOFF;
        }
    }
    take(w, int(entry & 7));
    return int(entry >> 3);
}

// read_run_length through run_direct.  Each code's entry is read with 0
// bits below the bits held, and is real once it is no longer than them;
// until then the next byte is fetched, as the bit reader would, up to the
// 13 bits of the table.  Anything else goes to continue_run_length with the
// sum so far: the bits held before the last byte fetched complete nothing
// (else that byte would not have been fetched), so they enter its
// accumulator, and the last byte's bits go back to cur_byte.
__attribute__((always_inline)) inline int read_run_fast(FILE *in, int colour, int *run, int *stop,
                                                     bit_window &w) {
    const decoder_record &s = decoder_state;
    const uint16_t *direct = s.run_direct[colour];
    *stop = 0;
    *run = 0;
    for (;;) {
        unsigned entry = direct[w.bits >> (32 - RUN_WINDOW_BITS)];
        while (int(entry & 15) > w.count && w.count < RUN_WINDOW_BITS) {
            if (!fetch(in, w)) {
                take_all(w);
                return report_run_end_of_input(stop);
            }
            entry = direct[w.bits >> (32 - RUN_WINDOW_BITS)];
        }
        const unsigned length = entry & 15, value = entry >> 4;
        if (int(length) > w.count || value == RUN_DIRECT_HANDOFF) break;
        take(w, int(length));
        *run = add_run(*run, int(value));
        if (value < 64) return 1;  // a terminating code
    }
    uint32_t acc = 1;
    if (w.count > 8) {
        const int n = w.count - 8;
        acc = 1u << n | w.bits >> (32 - n);
        take(w, n);
    }
    store_window(w);
    const int result = continue_run_length(in, colour, run, stop, acc);
    w = load_window();
    return result;
}

}  // namespace

// ============================================================================
//  Rows
// ============================================================================

namespace {

inline void end_changes(int16_t *changes, int m, int width) {
    changes[m] = changes[m + 1] = changes[m + 2] = static_cast<int16_t>(width + 1);
}

// The cells above width that the last mode of a row writes, as the mode
// actions write them; the cells up to width follow from the changes.
inline void fill_beyond(int32_t *row, int from, int to, int colour, int width) {
    fill_run(row, from > width ? from : width + 1, to < ROW_CELLS - 1 ? to : ROW_CELLS - 1, colour);
}

// Cells 1..to hold the colours of `held` (the row two rows back) and take
// those of `wanted`.  Rows of a page differ little from the row two rows
// back, so only the spans where the two lists give different colours are
// written.
void rewrite_cells(int32_t *row, const int16_t *held, const int16_t *wanted, int to) {
    int p = 1, i = 0, k = 0;
    for (;;) {
        const int h = held[i], w = wanted[k];
        const int next = h < w ? h : w;  // the next change of either, past p
        if ((i ^ k) & 1) fill_run(row, p, next - 1 < to ? next - 1 : to, k & 1);
        if (next > to) return;
        p = next;
        i += h == next;
        k += w == next;
    }
}

// Cells 1..width hold the pixels that `held` packs and take those of
// `wanted`, which `held` then copies.  A row differs little from the row two
// rows back, whose cells the buffer holds, so only the bytes that differ are
// expanded, and rows that are the same cost a compare of 8 bytes at a time.
void update_cells(int32_t *row, uint8_t *held, const uint8_t *wanted, int width) {
    const int whole = width / 8;
    int k = 0;
    for (; k + 8 <= whole; k += 8) {
        uint64_t a, b;
        memcpy(&a, held + k, 8);
        memcpy(&b, wanted + k, 8);
        if (a == b) continue;
        for (int i = k; i < k + 8; ++i)
            if (held[i] != wanted[i]) {
                held[i] = wanted[i];
                expand_byte(row + 8 * i, wanted[i]);
            }
    }
    for (; k < whole; ++k)
        if (held[k] != wanted[k]) {
            held[k] = wanted[k];
            expand_byte(row + 8 * k, wanted[k]);
        }
    if (whole * 8 < width && held[whole] != wanted[whole]) {
        held[whole] = wanted[whole];
        for (int p = 8 * whole; p < width; ++p) row[p] = wanted[whole] >> (7 - p % 8) & 1;
    }
}

// Before a reference routine takes over or the page ends: the record as the
// reference routines would have it, a0 and the bit reader, and the cells
// that the row has written so far, 1..a0 (a0 <= width), from the changes so
// far.
void leave_row(int m, int a0, const bit_window &w) {
    decoder_record &s = decoder_state;
    end_changes(s.next_changes, m, s.width);
    if (a0 >= 1) rewrite_cells(s.cur, s.changes[s.toggle], s.next_changes, a0);
    s.a0 = a0;
    store_window(w);
}

// The index of b1: the first change of the reference row right of a0
// whose colour is 1 - c, that is whose index has the parity c.  Changes
// before index `start` lie at or left of a0; afterwards that holds for
// those before b1 less one, and only changes of b1's parity are looked at.
inline int next_change(const int16_t *ref_changes, int &start, int a0, int c) {
    int b = start + ((start ^ c) & 1);
    while (ref_changes[b] <= a0) b += 2;
    start = b - (b > 0);
    return b;
}

inline bool same_changes(const int16_t *a, int m, const int16_t *b, int n) {
    return m == n && memcmp(a, b, sizeof(int16_t) * size_t(m)) == 0;
}

}  // namespace

void rebuild_changes() {
    decoder_record &s = decoder_state;
    const int width = s.width;
    const int32_t *row = s.cur;
    int16_t *changes = s.changes[s.toggle];
    int m = 0;
    int32_t colour = WHITE;  // cell 0, as the row will have it as reference
    for (int k = first_differing(row, 1, width, colour); k <= width;
         k = first_differing(row, k, width, colour)) {
        changes[m++] = static_cast<int16_t>(k);
        colour = 1 - colour;
    }
    s.change_count[s.toggle] = m;
    end_changes(changes, m, width);
    pack_changes(s.packed[s.toggle], changes, m, width);
}

// The colour of a0 is m & 1, m the changes of the row so far: with cell 0
// WHITE, each change flips it.  The search for b1 on the reference row goes
// on from where the last one stopped, since a0 only moves on.
//
// The cells up to width are written when the row is finished, from its
// changes, or before a reference routine reads them; the row's changes and
// bytes are made in next_changes and packed_next, since changes[toggle] and
// packed[toggle] tell what the cells hold.
int decode_line_fast(FILE *in) {
    decoder_record &s = decoder_state;
    const int width = s.width;
    int32_t *const cur = s.cur;
    const int16_t *const ref_changes = s.changes[1 - s.toggle];
    int16_t *const changes = s.next_changes;
    bit_window w = load_window();
    int a0 = s.a0;
    int m = 0;
    int start = 0;
    for (;;) {
        const int action = read_mode_fast(in, w);
        const int c = m & 1;
        if (unsigned(action - (MODE_V0 - 3)) <= 6) {
            const int a1 = ref_changes[next_change(ref_changes, start, a0, c)] + action - MODE_V0;
            if (unsigned(a1 - a0 - 1) < unsigned(width - a0)) {  // a0 < a1 <= width
                changes[m++] = static_cast<int16_t>(a1);
                a0 = a1;
                continue;
            }
            if (a1 <= a0) {
                // a0 moves back or stays: the cells are the truth from here.
                leave_row(m, a0, w);
                apply_vertical(action > MODE_V0, action > MODE_V0 ? action - MODE_V0 : MODE_V0 - action);
                break;
            }
            fill_beyond(cur, a0, a1 - 1, c, width);
            cur[a1] = 1 - c;
            a0 = a1;
        } else if (action == MODE_PASS) {
            const int b2 = ref_changes[next_change(ref_changes, start, a0, c) + 1];
            a0 = b2;
            if (b2 <= width) continue;
            cur[b2] = c;  // cell width + 1
        } else if (action == MODE_HORIZONTAL) {
            // A failed read drops the mode: with stop clear the run reader
            // has consumed an EOL and the row goes on.
            int run1, run2, stop;
            if (!read_run_fast(in, c, &run1, &stop, w) || !read_run_fast(in, 1 - c, &run2, &stop, w)) {
                if (!stop) continue;
                leave_row(m, a0, w);
                return 0;
            }
            // a1 and a2 change the colour, unless a run of 0 puts them on
            // the change before: then that change goes.
            const int from = a0 ? a0 : 1;
            const int a1 = from + run1, a2 = a1 + run2;
            if (a1 <= width) {
                if (m && changes[m - 1] == a1) --m; else changes[m++] = static_cast<int16_t>(a1);
                if (a2 <= width) {
                    if (m && changes[m - 1] == a2) --m; else changes[m++] = static_cast<int16_t>(a2);
                }
            }
            a0 = a2;
            if (a2 <= width) continue;
            fill_beyond(cur, from, a1 - 1, c, width);
            fill_beyond(cur, a1, a2 - 1, 1 - c, width);
            if (a2 <= ROW_CELLS - 1) cur[a2] = c;
        } else {  // the end of the input (reported), or a code for the reference routines
            leave_row(m, a0, w);
            if (action < 0) return 0;
            break;
        }
        // The row is finished.  Rows repeat: blank ones, and the rows of a
        // stroke or a glyph.  A row like the one two rows back finds its
        // cells and bytes in place, and one like the row above takes that
        // row's bytes; only other rows are packed from their changes.
        int16_t *held = s.changes[s.toggle];
        if (!same_changes(changes, m, held, s.change_count[s.toggle])) {
            const uint8_t *bytes = s.packed[1 - s.toggle];
            if (!same_changes(changes, m, ref_changes, s.change_count[1 - s.toggle])) {
                end_changes(changes, m, width);
                pack_changes(s.packed_next, changes, m, width);
                bytes = s.packed_next;
            }
            update_cells(cur + 1, s.packed[s.toggle], bytes, width);
            memcpy(held, changes, sizeof(int16_t) * size_t(m));
            end_changes(held, m, width);
            s.change_count[s.toggle] = m;
        }
        s.a0 = a0;
        store_window(w);
        return 1;
    }
    // The rest of the row by the reference routines.
    if (!decode_line(in)) return 0;
    rebuild_changes();
    return 1;
}
