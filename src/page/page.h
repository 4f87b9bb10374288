// Page assembly: the per-page reset, the row loop and the packed row writer.
#ifndef MORVANE_PAGE_H
#define MORVANE_PAGE_H

#include <cstdio>

// Decodes one page from `in` and writes its rows to `out`; the result is
// left in decoder_state.line.
void decode_page(FILE *in, FILE *out);

// Writes cells 1..width of the current row as ceil(width / 8) bytes, first
// pixel in the most significant bit, 1 for BLACK, unused low bits 0.
int write_row(FILE *out);

#endif
