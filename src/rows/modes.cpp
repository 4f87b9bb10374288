// The horizontal mode, the one action that takes its runs from the input.
//
// Cell 0 of each row buffer is the imaginary white element in front of the
// row and cell width + 1 the imaginary element after it.  Writes may reach
// past width (VR3 to width + 4, long horizontal runs to the last cell) but
// nothing reads above width.
#include "rows/rows.h"

// At the start of a row the first run counts from pixel 1 (T.4 codes
// a0a1 - 1 there).  a0 takes the full sum of the runs; the writes stop at
// the buffer's last cell.
void apply_horizontal(int colour, int run1, int run2) {
    decoder_record &s = decoder_state;
    static const char letters[] = "WB";
    if (s.trace)
        fprintf(stderr, "<H(%c%c,%d,%d) > found.\n", letters[colour], letters[1 - colour], run1,
                run2);
    const int runs[2] = {run1, run2};
    const int colours[2] = {colour, 1 - colour};
    for (int n = 0; n < 2; ++n) {
        if (s.a0 == 0) s.a0 = 1;
        const int from = s.a0;
        s.a0 += runs[n];
        fill_cells(from, s.a0 - 1 < ROW_CELLS - 1 ? s.a0 - 1 : ROW_CELLS - 1, colours[n]);
    }
    if (s.a0 <= ROW_CELLS - 1) s.cur[s.a0] = colour;
}

