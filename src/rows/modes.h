// The changing-element search and the actions of the vertical, horizontal
// and pass modes, inline: the line decoders call them once per code.
//
// Cell 0 of each row buffer is the imaginary white element in front of the
// row and cell width + 1 the imaginary element after it.  Writes may reach
// past width (VR3 to width + 4, long horizontal runs to the last cell) but
// nothing reads above width.
#ifndef MORVANE_MODES_H
#define MORVANE_MODES_H

#include "rows/cells.h"
#include "state/state.h"
#include "state/messages.h"

// Sets cells from..to of the current row to `colour`; none when to < from.
inline void fill_cells(decoder_record &s, int from, int to, int colour) { fill_run(s.cur, from, to, colour); }

// ============================================================================
//  Changing elements
// ============================================================================

// b1 is the first changing element right of a0 whose colour is opposite to
// the colour of a0, read from the current row (so a cell 0 turned BLACK by a
// VL mode makes the search look for a WHITE element).  The first scan passes
// the reference run above a0; the second passes the run of a0's colour that
// may start there.  b2 is the next change after b1.
inline void find_changing_elements(const decoder_record &s, int a0, int *b1, int *b2) {
    const int32_t *ref = s.ref;
    const int width = s.width;
    const int32_t c = s.cur[a0];
    const int32_t r = ref[a0];
    int i = a0 + 1;
    if (i > width) {
        *b1 = width + 1;
        if (b2) *b2 = width + 1;
        return;
    }
    i = first_differing(ref, i, width, r);
    i = first_differing(ref, i, width, c);
    *b1 = i;
    if (b2) *b2 = first_differing(ref, i, width, 1 - c);  // cells differ from c: are 1 - c
}

// ============================================================================
//  Mode actions
// ============================================================================

// a1 = b1 +/- k.  A VL mode can put a1 at or left of a0: then nothing is
// filled, cell a1 flips over what the row held, and a0 moves back; below 0
// nothing is written and the line decoder stops the page.
inline void apply_vertical(decoder_record &s, int right, int k) {
    const int start = s.a0;
    int b1;
    find_changing_elements(s, start, &b1, nullptr);
    const int c = s.cur[start];
    const int a1 = right ? b1 + k : b1 - k;
    if (a1 <= start) s.row_flags |= ROW_BACK;  // T.6 has a1 right of a0
    s.a0 = a1;
    fill_cells(s, start, a1 - 1, c);
    if (a1 >= 0) s.cur[a1] = 1 - c;
    if (__builtin_expect(s.trace, 0))
        say(s, MSG_TRACE_VERTICAL, right ? 'R' : 'L', k, start, s.a0);
}

// The cells of H at coding position a0: a run of `colour`, then one of the
// other colour, and cell a2 takes `colour`.  At the start of a row the first
// run counts from pixel 1 (T.4 codes a0a1 - 1 there).  The result, a2, is
// the full sum of the runs; the writes stop at the buffer's last cell,
// `last`.
inline int fill_horizontal(int32_t *row, int last, int a0, int colour, int run1, int run2) {
    const int runs[2] = {run1, run2};
    const int colours[2] = {colour, 1 - colour};
    for (int n = 0; n < 2; ++n) {
        if (a0 == 0) a0 = 1;
        const int from = a0;
        a0 += runs[n];
        fill_run(row, from, a0 - 1 < last ? a0 - 1 : last, colours[n]);
    }
    if (a0 <= last) row[a0] = colour;
    return a0;
}

// Whether H's runs at a0 leave a0a1 or a1a2 of 0 pixels inside the row,
// which T.6 codes only at its ends: a first run of 0 at the row's start (its
// first pixel black), a second one on the element after the row.
inline bool empty_run(int a0, int run1, int run2, int width) {
    return (a0 > 0 && run1 == 0) || (run2 == 0 && (a0 ? a0 : 1) + run1 <= width);
}

// H: a run of `colour`, then one of the other colour, both >= 0.
inline void apply_horizontal(decoder_record &s, int colour, int run1, int run2) {
    if (empty_run(s.a0, run1, run2, s.width)) s.row_flags |= ROW_EMPTY_RUN;
    static const char letters[] = "WB";
    if (__builtin_expect(s.trace, 0))
        say(s, MSG_TRACE_HORIZONTAL, letters[colour], letters[1 - colour], run1, run2);
    s.a0 = fill_horizontal(s.cur, s.capacity + 4, s.a0, colour, run1, run2);
}

// Cells a0 + 1..b2 take the colour of a0, which a0 keeps at b2.
inline void apply_pass(decoder_record &s) {
    int b1, b2;
    find_changing_elements(s, s.a0, &b1, &b2);
    const int c = s.cur[s.a0];
    fill_cells(s, s.a0 + 1, b2, c);
    if (__builtin_expect(s.trace, 0)) say(s, MSG_TRACE_PASS, c, s.line, s.a0, b2);
    s.a0 = b2;
}

#endif
