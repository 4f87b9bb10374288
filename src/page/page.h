// Page assembly: the per-page reset, the row loop and the packed row writer.
// The output format is the one include/morvane.h gives.
#ifndef MORVANE_PAGE_H
#define MORVANE_PAGE_H

#include "state/state.h"

// Decodes one page from the record's input and hands its rows to its row
// sink (put_row, or the row buffer in place when the record has one); the
// result is left in s.line.  With no row sink the rows are only
// counted, in rows_counted, as a caller that checks a page and keeps no
// rows wants.  With every switch off it takes the fast paths, otherwise the
// reference ones, which also print the traces.
void decode_page(decoder_record &s);

// The two page loops, each on its own line decoder and row writer; they
// give the same rows, state and messages for any input.
void decode_page_reference(decoder_record &s);
void decode_page_fast(decoder_record &s);

// The state a page starts in: line 1, a fresh bit reader, no EOL seen,
// a0 0, cur = row 0, ref = row 1, cells 0..width + 3 of both WHITE, and
// both rows without changing elements.
void reset_page(decoder_record &s);

// Writes cells 1..width of the current row as ceil(width / 8) bytes, first
// pixel in the most significant bit, 1 for BLACK, unused low bits 0.
int write_row(decoder_record &s);

// write_row from the current row's packed bytes, packed from its change
// list when first needed (rows/row_forms.h).
int write_packed_row(decoder_record &s);

#endif
