// Row reconstruction: changing elements on the reference row, the actions
// of the vertical, horizontal and pass modes (rows/modes.h), and the line
// decoders.
#ifndef MORVANE_ROWS_H
#define MORVANE_ROWS_H

#include "bitstream/window.h"
#include "rows/modes.h"
#include "state/state.h"

// Decodes the codes of one row.  1: the row is finished (a0 passed width, or
// an EOL); 0: the page is over.
int decode_line(decoder_record &s);

// decode_line through the bit window and the change lists, with the same
// results, messages and record, the cells brought up to date as
// rows/row_forms.h says.  For pages with every switch off and
// 0 <= width <= capacity.
int decode_line_fast(decoder_record &s);

// decode_line_fast with the bit window kept from row to row by the page
// loop: the bit reader's fields and the input position are brought up
// to date only when something else reads them (store_window).
int decode_row_fast(decoder_record &s, bit_window &w);
// The same on decoder_state, morvane()'s record, at its fixed address.
int decode_row_fast_static(bit_window &w);

#endif
