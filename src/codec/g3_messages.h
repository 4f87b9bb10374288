// Every text the Group 3 codec reports, as the format it is written with:
// one call each of the caller's formatter, into the decoder's own buffer.  Rows count from 1; the
// byte is the 1-based byte of the stream that holds the first bit of the
// code at fault (the last byte for the end of the data).
#ifndef MORVANE_CODEC_G3_MESSAGES_H
#define MORVANE_CODEC_G3_MESSAGES_H

// Damage in a row: the row is damaged, the decoder goes on at the next EOL.
constexpr char T4_MSG_BAD_WHITE[] = "bad white run code in row %ld, byte %lu, skipping to EOL\n";
constexpr char T4_MSG_BAD_BLACK[] = "bad black run code in row %ld, byte %lu, skipping to EOL\n";
constexpr char T4_MSG_BAD_MODE[] = "bad mode code in row %ld, byte %lu, skipping to EOL\n";
constexpr char T4_MSG_UNCOMPRESSED[] = "uncompressed mode in row %ld, byte %lu: not supported, skipping to EOL\n";
constexpr char T4_MSG_PAST_WIDTH[] =  // the pixel the run would end at, and the width
    "run past the width in row %ld, byte %lu (to pixel %ld of %d), skipping to EOL\n";
constexpr char T4_MSG_BEHIND_A0[] = "vertical mode left of a0 in row %ld, byte %lu, skipping to EOL\n";
constexpr char T4_MSG_SHORT_ROW[] = "EOL in row %ld, byte %lu, after %d of %d pixels\n";
constexpr char T4_MSG_NO_EOL[] = "no EOL before row %ld, byte %lu, skipping to EOL\n";
constexpr char T4_MSG_CODES_AFTER_ROW[] = "codes after the width in row %ld, byte %lu, skipping to EOL\n";
// The rows between two EOLs that a fault took with the EOLs between them.
constexpr char T4_MSG_LOST_ROW[] = "row %ld lost at byte %lu: its EOL is damaged\n";
constexpr char T4_MSG_LOST_ROWS[] = "rows %ld to %ld lost at byte %lu: their EOLs are damaged\n";
constexpr char T4_MSG_END_IN_ROW[] = "unexpected end of data in row %ld, byte %lu, after %d of %d pixels\n";

// The end of the page, before the rows that the container gives.
constexpr char T4_MSG_SHORT_PAGE[] = "the data ends at byte %lu, after row %ld of %ld\n";
constexpr char T4_MSG_EARLY_RTC[] = "RTC at byte %lu, after row %ld of %ld\n";
// PDF's DamagedRowsBeforeError: more damaged rows in a row than it allows.
constexpr char T4_MSG_TOO_DAMAGED[] = "more than %ld damaged rows in a row at row %ld, byte %lu: decoding stops\n";

// Notes: read otherwise than as coded, no row damaged.  The count of each.
constexpr char T4_NOTE_NO_FIRST_EOL_TEXT[] = "no EOL before row %ld: the row decodes and is kept";
constexpr char T4_NOTE_NO_TERMINATING_TEXT[] =
    "make-up codes fill row %ld, byte %lu, with no terminating code before the EOL; rows so: %ld";
constexpr char T4_NOTE_AFTER_LAST_ROW_TEXT[] = "codes after row %ld, byte %lu, before RTC: not a row";

// Parameters the codec does not take.
constexpr char T4_MSG_GROUP4[] = "K %d: a Group 4 stream, not Group 3\n";
constexpr char T4_MSG_COLUMNS[] = "Columns %d is not 1..%d\n";


#endif
