// The library boundary: load-time set-up and the exported entry point.
#ifndef MORVANE_ENTRY_H
#define MORVANE_ENTRY_H

#include "morvane.h"

// Defaults, then the table translation `translate`; a failed translation
// ends the process with status 1.
void load_time_setup_with(int (*translate)());

// The set-up run once when the library is loaded: load_time_setup_with over
// build_lookup_tables.
void load_time_setup();

#endif
