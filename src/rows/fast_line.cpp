// The fast line decoder: decode_line over the bit window (codes taken whole
// from the direct tables, bitstream/window.h) and the change lists (b1 and
// b2 read from the reference row's list, the row made as a list,
// rows/row_forms.h), with the same results, messages and record.
//
// Besides the modes it takes EXT, EOL and EOFB itself, and VL modes that
// move a0 back; the reference routines take over only a row in which a0
// moves back a third time, and then the cells are made exact first.
#include "bitstream/window.h"
#include "rows/row_forms.h"
#include "rows/rows.h"
#include "state/messages.h"

namespace {

// Runs of this many V0 codes or more are copied at once; shorter ones are
// taken with the codes around them, a group at a time.
constexpr int V0_RUN = 8;
constexpr unsigned V0_RUN_MASK = (1u << V0_RUN) - 1;
static_assert(V0_RUN >= 2 && V0_RUN <= WINDOW_BITS - 8, "a refilled window holds a run's first codes");
static_assert(MODE_GROUP_BITS <= WINDOW_BITS - 8, "a refilled window holds a group");

// The index of b1: the first change of the reference row right of a0
// whose colour is 1 - c, that is whose index has the parity c.  Changes
// before index `start` lie at or left of a0; afterwards that holds for
// those before b1 less one, and only changes of b1's parity are looked at.
inline int next_change(const change_t *ref_changes, int &start, int a0, int c) {
    int b = start + ((start ^ c) & 1);
    while (ref_changes[b] <= a0) b += 2;
    start = b - (b > 0);
    return b;
}

}  // namespace

// The row is made in a list of its own (`slot`), m changes so far, all at
// or left of a0, and the colour of a0 is m & 1: with cell 0 WHITE, each
// change flips it.  A VL mode that turns cell 0 BLACK at a0 = 0 is noted
// as a change at 0 (see settle_first_change).  The search for b1 goes on from where the
// last one stopped, since a0 only moves on or stays.
namespace {

template <bool fixed>
int row_fast(decoder_record &given, bit_window &w) {
    decoder_record &s = record_of<fixed>(given);
    const code_tables &t = *s.codes;
    const int width = s.width;
    const int b = s.toggle;
    int32_t *const cur = s.cur;
    const change_t *const ref = change_list(s, s.row_list[1 - b]);
    const int ref_count = s.change_count[s.row_list[1 - b]];
    const int slot = free_change_list(s);
    change_t *const changes = change_list(s, slot);
    int shadow = s.row_list[b];  // the list that gives what the buffer holds past a0
    int moved_back = 0;          // times a0 moved back in this row
    int a0 = s.a0;
    int m = 0;
    int start = 0;
    for (;;) {
        if (w.count < WINDOW_BITS / 2) refill_window(w);
        // V0_RUN codes of V0 or more: each a1 is the next change of the
        // reference row, so the leading 1 bits copy that many of its changes.
        if (w.bits >= window_word(V0_RUN_MASK) << (WINDOW_BITS - V0_RUN) && w.count >= V0_RUN) {
            // At most WINDOW_BITS - 1 at once: a shift by the whole word
            // is undefined, and the V0 codes left over are the next pass's.
            int n = leading_ones(w.bits);
            if (n > w.count) n = w.count;
            if (n > WINDOW_BITS - 1) n = WINDOW_BITS - 1;
            const int first = next_change(ref, start, a0, m & 1);
            int inside = ref_count - first;  // the V0 codes that stay inside the row
            if (inside < 0) inside = 0;
            const int copied = n <= inside ? n : inside;
            for (int i = 0; i < copied; i += 8) memcpy(changes + m + i, ref + first + i, 8 * sizeof(change_t));
            m += copied;
            if (n <= inside) {
                take_bits(w, n);
                const int last = first + n - 1;
                a0 = ref[last];
                start = last - 1;
                continue;
            }
            // The next V0 ends the row at width + 1.
            take_bits(w, copied + 1);
            cur[width + 1] = 1 - (m & 1);
            a0 = width + 1;
            break;
        }
        // Vertical and pass codes, several a lookup.  Each one that keeps
        // a0 < a1 <= width is taken as the vertical path below takes it; the
        // first that does not is left to that path, with the bits of those
        // before it taken.  b1 of the next code lies after this b1 - 1 (its
        // colour's next change): the index goes on from there, and after P
        // (a1 = b2) from b1 + 2.  Entry -1 of a list is 0, at or left of a0.
        const uint32_t group = t.mode_group[w.bits >> (WINDOW_BITS - MODE_GROUP_BITS)];
        const int codes = int(group >> 4 & 15);
        if (codes != 0 && int(group & 15) <= w.count) {
            int i = start + ((start ^ m) & 1);
            uint32_t fields = group >> 8;
            int k = 0;
            for (; k < codes; ++k, fields >>= 4) {
                const int pass = int(fields >> 3 & 1);
                while (ref[i] <= a0) i += 2;
                const int a1 = ref[i + pass] + int(fields & 7) - 3;
                if (unsigned(a1 - a0 - 1) >= unsigned(width - a0)) break;
                changes[m] = static_cast<change_t>(a1);
                m += 1 - pass;
                a0 = a1;
                i += 3 * pass - 1;
            }
            if (k == codes) {
                take_bits(w, int(group & 15));
                start = i > 0 ? i : 0;
                continue;
            }
            start = i - (i > 0);
            for (int j = 0; j < k; ++j) read_mode_code_windowed(t, w);
        }
        int action;
        if (codes == 0 && unsigned(int(group & 15) - 1) < unsigned(w.count)) {  // 1..count bits
            take_bits(w, int(group & 15));
            action = int(group >> 8);
        } else {
            action = read_mode_action(s, t, w);
        }
        const int c = m & 1;
        if (action <= MODE_PASS) {  // the vertical modes and P, which share the search
            const int i = next_change(ref, start, a0, c);
            const bool pass = action == MODE_PASS;
            const int a1 = pass ? ref[i + 1] : ref[i] + action - MODE_V0;  // P: b2
            if (unsigned(a1 - a0 - 1) < unsigned(width - a0)) {  // a0 < a1 <= width
                changes[m] = static_cast<change_t>(a1);
                m += !pass;
                a0 = a1;
                continue;
            }
            if (a1 > a0) {  // past width: the row ends
                // b1 is at most width + 1, so a1 - 1 at most width + 3.
                if (!pass) fill_beyond(cur, a0, a1 - 1, c, width, width + 3);
                cur[a1] = pass ? c : 1 - c;
                a0 = a1;
                break;
            }
            if (a1 < 0) {  // nothing is written; the runaway test stops the page
                keep_row_in_progress(s, slot, m, a0, shadow);
                s.a0 = a1;
                say(s, MSG_RUNAWAY);
                return 0;
            }
            if (a1 == a0) {  // the colour of a0 flips
                s.row_flags |= ROW_BACK;
                if (a0 == 0) {
                    cur[0] = 1 - c;
                    m = c == WHITE;
                    changes[0] = 0;  // settled by settle_first_change
                } else if (changes[m - 1] == a0) {
                    --m;
                } else {
                    changes[m++] = static_cast<change_t>(a0);
                }
                continue;
            }
            // a0 moves back to a1 over cells that this row has written.
            // Past the new a0 the buffer then holds this row's cells up to
            // the old a0 and what it held before past that: a new shadow,
            // made at a cost of the changes of both.  A row that moves back
            // again and again goes to the reference routines after the
            // second time, on cells made exact, at a cost of its width.
            s.row_flags |= ROW_BACK;
            if (++moved_back > 2) {
                keep_row_in_progress(s, slot, m, a0, shadow);
                sync_cells(s, b);
                sync_cells(s, 1 - b);
                s.a0 = a0;
                store_window(s, w);
                apply_vertical(s, action > MODE_V0, action > MODE_V0 ? action - MODE_V0 : MODE_V0 - action);
                const int finished = decode_line(s);
                rebuild_changes(s, b);
                w = load_window(s);
                return finished;
            }
            const int made = free_change_list(s, 1u << slot | 1u << shadow);
            splice_rows(s, made, changes, m, a0, shadow);
            shadow = made;
            while (m > 0 && changes[m - 1] >= a1) --m;  // the changes left of a1 stay
            if (a1 == 0) {
                m = 0;
                cur[0] = 1 - c;
                if (c == WHITE) changes[m++] = 0;  // see settle_first_change
            } else if ((m & 1) != 1 - c) {
                changes[m++] = static_cast<change_t>(a1);  // cell a1 takes 1 - c
            }
            a0 = a1;
            start = 0;
            continue;
        }
        if (action == MODE_HORIZONTAL) {
            // Two terminating codes held whole (runs of 0 to 63, most runs
            // of a row coded against a white row) are taken at once; else
            // the runs are read a code at a time.  A failed read
            // drops the mode: with stop clear the run reader has consumed
            // an EOL and the row goes on.
            int run1, run2, stop;
            const unsigned first = w.count >= 2 * RUN_WINDOW_BITS
                                       ? t.run_direct[c][w.bits >> (WINDOW_BITS - RUN_WINDOW_BITS)]
                                       : RUN_DIRECT_HANDOFF << 4;
            const int first_length = int(first & 15);
            const unsigned second =
                first >> 4 < 64 ? t.run_direct[1 - c][w.bits << first_length >> (WINDOW_BITS - RUN_WINDOW_BITS)]
                                : RUN_DIRECT_HANDOFF << 4;
            if (second >> 4 < 64) {  // both held whole
                take_bits(w, first_length + int(second & 15));
                run1 = int(first >> 4);
                run2 = int(second >> 4);
            } else if (!read_run_action(s, t, w, c, &run1, &stop) ||
                       !read_run_action(s, t, w, 1 - c, &run2, &stop)) {
                if (!stop) continue;
                keep_row_in_progress(s, slot, m, a0, shadow);
                s.a0 = a0;
                return 0;
            }
            // a1 and a2 change the colour, unless a run of 0 puts them on
            // the change before: then that change goes.
            const int from = a0 ? a0 : 1;
            const int a1 = from + run1, a2 = a1 + run2;
            if (empty_run(a0, run1, run2, width)) s.row_flags |= ROW_EMPTY_RUN;
            if (a1 <= width) {
                if (changes[m - 1] == a1) --m; else changes[m++] = static_cast<change_t>(a1);
                if (a2 <= width) {
                    if (changes[m - 1] == a2) --m; else changes[m++] = static_cast<change_t>(a2);
                }
            }
            a0 = a2;
            if (a2 <= width) continue;
            fill_beyond(cur, from, a1 - 1, c, width, s.capacity + 4);
            fill_beyond(cur, a1, a2 - 1, 1 - c, width, s.capacity + 4);
            if (a2 <= s.capacity + 4) cur[a2] = c;
            break;
        }
        if (action == MODE_EXT) {
            // Extensions (uncompressed mode and the like) are not supported:
            // the three bits are dropped and decoding goes on.
            store_window(s, w);
            s.row_flags |= ROW_EXT;
            say(s, MSG_EXT, s.byte_count, static_cast<unsigned>(s.byte_count));
            const int skipped = skip_bits(s, 3);
            w = load_window(s);
            if (!skipped) {
                keep_row_in_progress(s, slot, m, a0, shadow);
                s.a0 = a0;
                return 0;
            }
            continue;
        }
        // EOL, EOFB or the end of the input (reported): the row keeps what
        // the buffer held after a0.
        keep_row_in_progress(s, slot, m, a0, shadow);
        s.a0 = a0;
        if (action == MODE_EOL) {
            s.row_flags |= ROW_EOL;
            --s.line;
            return 1;  // the row counts as finished wherever a0 stands
        }
        if (action != MODE_END) --s.line;
        return 0;
    }
    // The row is finished.  A row like the one the buffer held (blank
    // rows, the rows of a stroke) keeps that list, and with it the packed
    // bytes and the cells if they are in place.
    m = settle_first_change(changes, m, width);
    end_changes(changes, m, width);
    s.change_count[slot] = m;
    const int held = s.row_list[b];
    if (s.line >= s.write_limit || !same_changes(changes, m, change_list(s, held), s.change_count[held]))
        set_row_list(s, b, slot);
    s.a0 = a0;
    return 1;
}

}  // namespace

int decode_row_fast(decoder_record &s, bit_window &w) { return row_fast<false>(s, w); }

int decode_row_fast_static(bit_window &w) { return row_fast<true>(decoder_state, w); }

int decode_line_fast(decoder_record &s) {
    bit_window w = load_window(s);
    const int finished = decode_row_fast(s, w);
    store_window(s, w);
    return finished;
}
