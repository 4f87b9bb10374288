// Row reconstruction: changing elements on the reference row, the actions
// of the vertical, horizontal and pass modes (rows/modes.h), and the line
// decoders.
#ifndef MORVANE_ROWS_H
#define MORVANE_ROWS_H

#include <cstdio>

#include "rows/modes.h"
#include "state/state.h"

// Decodes the codes of one row.  1: the row is finished (a0 passed width, or
// an EOL); 0: the page is over.
int decode_line(FILE *in);

// decode_line through the direct tables and the changing elements of the
// reference row, with the same cells, results and messages; the row's own
// changing elements are left in changes[toggle].  For pages with every
// switch off and 0 <= width <= MAX_WIDTH.
int decode_line_fast(FILE *in);

// The changing elements of the current row, from its cells.
void rebuild_changes();

#endif
