// Every text the library prints, as the format it is printed with.  The
// library prints from here; the command's classifier and the tests read the
// same table, so a text is typed once.
//
// The fault messages go to standard error when the fault arises; two trace
// texts are German, and the runaway message has no line end.  Each is one
// formatted-output call: %X and %lx take unsigned and unsigned long.
#ifndef MORVANE_MESSAGES_H
#define MORVANE_MESSAGES_H

// Faults in the coded data.
constexpr char MSG_UNEXPECTED_EOF[] = "unexpected EOF at byte %d/%X\n";  // byte_count twice
constexpr char MSG_UNEXPECTED_EOL[] = "Unexpected EOL at line %d\n";     // an EOL inside a run
constexpr char MSG_MODE_OVERFLOW[] =                                     // a mode code past 30 bits
    "symbol overflow in line %d, byte %d (%lx), skipping to EOL\n";
constexpr char MSG_RUN_OVERFLOW[] =                                      // a run code past 30 bits
    "symbol overflow in line %d, byte %d (%lx), phase %c, skipping to EOL\n";
constexpr char MSG_RUNAWAY[] = "oops: parameter runaway!";               // no line end
constexpr char MSG_EXT[] = "<EXT> detected at %d/%X: not supported.\n";  // stepped over

// The number written to standard output at an unexpected end of input.
constexpr char MSG_EOF_NUMBER[] = "%d";

// Faults in the code tables at load time; the process ends after them.
constexpr char MSG_TABLE_ENTRY[] = "Fehler in color %d, runlength %d.\n";
constexpr char MSG_TABLE_OVERFLOW[] = "Lookuptable overflow!\n";
constexpr char MSG_TABLE_TRANSLATION[] = "Error translating tables!\n";

// Traces, printed only while their switch is on.
constexpr char MSG_ANNOUNCE[] = "decoding...\n";
constexpr char MSG_TRACE_ROW[] = "setting line %d...\n";
constexpr char MSG_TRACE_EOL[] = "<EOL> detected.\n";
constexpr char MSG_TRACE_EOFB[] = "<EOFB> detected.\n";
constexpr char MSG_TRACE_VERTICAL[] = "<V%c(%d)> code detected (%d->%d)\n";
constexpr char MSG_TRACE_HORIZONTAL[] = "<H(%c%c,%d,%d) > found.\n";
constexpr char MSG_TRACE_PASS[] = "P for color %d at line %d (%d->%d)\n";
constexpr char MSG_TRACE_SEARCH[] = "comparing: (%d,%d,%d) %04lX and %04Xd\n";
constexpr char MSG_TRACE_FOUND[] = "Gefunden: %u for %lxh\n";

#endif
