// The library boundary: load-time set-up and the exported entry point.
#ifndef MORVANE_ENTRY_H
#define MORVANE_ENTRY_H

#include <cstdio>

#include "morvane.h"

// Defaults, then the table translation `translate`; a failed translation
// ends the process with status 1.
void load_time_setup_with(int (*translate)());

// The set-up run once when the library is loaded: load_time_setup_with over
// build_lookup_tables.
void load_time_setup();

// The one internal way in, which morvane() takes with the two files it
// opened and the process's standard error and output: one page from `in`
// into `out`, its messages to `messages` and the number of an unexpected
// end to `numbers`, with the caller's width (0..MAX_WIDTH, or negative as
// morvane() takes it) and line limit.  Returns the line counter, as
// morvane() does; whether the rows reached `out` is the caller's to ask.
// The page layer calls it with streams over memory: no file, no system
// call.  With `out` null nothing is written: the rows that would be are
// counted in rows_counted.  Not exported: the shared library keeps its one
// symbol.
int decode_streams(FILE *in, FILE *out, FILE *messages, FILE *numbers, int width, int line_limit);

#endif
