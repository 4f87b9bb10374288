// The library boundary: load-time set-up and the exported entry point, a
// shell over the codec (src/codec) with morvane()'s static record, its
// files, standard error and output, and its limits.
#ifndef MORVANE_ENTRY_H
#define MORVANE_ENTRY_H

#include <cstdarg>

#include "morvane.h"
#include "state/state.h"

// Defaults, then the table translation `translate`; a failed translation
// ends the process with status 1.
void load_time_setup_with(int (*translate)());

// The set-up run once when the library is loaded: load_time_setup_with over
// build_lookup_tables.
void load_time_setup();

// morvane()'s message sink: MESSAGES to standard error, NUMBERS to standard
// output, each message one formatted-output call.
void standard_streams(void *user, int channel, const char *format, va_list args);

// The code tables of morvane()'s record, translated at load.
extern code_tables morvane_tables;

#endif
