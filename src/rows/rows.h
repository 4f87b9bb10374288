// Row reconstruction: changing elements on the reference row, the actions
// of the vertical, horizontal and pass modes, and the line decoder.
#ifndef MORVANE_ROWS_H
#define MORVANE_ROWS_H

#include <cstdio>

#include "state/state.h"

// In rows/modes.h, inline:
//   find_changing_elements(a0, b1, b2): b1 (and b2 when b2 is not null) of
//     T.4 two-dimensional coding for the coding position a0, 0 <= a0 <=
//     width: a0 < b1 <= width + 1 and b1 <= b2 <= width + 1, with width + 1
//     standing for the imaginary changing element after the row;
//   apply_vertical(right, k): V0, VR1..VR3 (right != 0, k = 0..3) and
//     VL1..VL3 (right == 0, k = 1..3);
//   apply_pass(): P.
#include "rows/modes.h"

// H: a run of `colour`, then one of the other colour, both >= 0.
void apply_horizontal(int colour, int run1, int run2);

// Decodes the codes of one row.  1: the row is finished (a0 passed width, or
// an EOL); 0: the page is over.
int decode_line(FILE *in);

#endif
