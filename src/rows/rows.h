// Row reconstruction: changing elements on the reference row, the actions
// of the vertical, horizontal and pass modes (rows/modes.h), and the line
// decoders.
#ifndef MORVANE_ROWS_H
#define MORVANE_ROWS_H

#include <cstdio>

#include "bitstream/window.h"
#include "rows/modes.h"
#include "state/state.h"

// Decodes the codes of one row.  1: the row is finished (a0 passed width, or
// an EOL); 0: the page is over.
int decode_line(FILE *in);

// decode_line through the bit window and the change lists, with the same
// results, messages and record, the cells brought up to date as
// rows/row_forms.h says.  For pages with every switch off and
// 0 <= width <= MAX_WIDTH.
int decode_line_fast(FILE *in);

// decode_line_fast with the bit window kept from row to row by the page
// loop: the bit reader's fields and the stream's position are brought up
// to date only when something else reads them (store_window).
int decode_row_fast(FILE *in, bit_window &w);

#endif
