// The Group 3 codec: T.4 one-dimensional coding (Modified Huffman), T.4
// two-dimensional coding (Modified READ) and TIFF's CCITT RLE (Compression
// 2 and 32771), from a stream in memory, row by row, at any width the
// caller's storage holds.
//
//   t4_decoder d;                     // the caller's: static, or one per document
//   std::vector<int32_t> lists(t4_list_entries(widest, size));
//   t4_attach(&d, lists.data(), lists.size(), widest, vsnprintf);
//   t4_params p;                      // PDF's CCITTFaxDecode, in its terms
//   p.columns = 1728;                        // 1..widest
//   t4_begin(&d, p, bytes, size);
//   std::vector<uint8_t> row(p.columns / 8 + 1);
//   while (t4_next_row(&d, row.data()) != t4_status::end) ...
//
// Rows are packed, first pixel in the top bit, 1 = black.  The decoder
// allocates nothing and formats nothing: all its state is the t4_decoder
// the caller owns, with the changing-element lists in storage the caller
// gives, and its texts are written by the formatter the caller gives, so
// any number of streams decode at once.  Its code tables are built once,
// from the T.4 code texts of the Group 4 decoder (src/bitstream), and are
// never written after.
//
// Damage is counted as fax counts it: a row with a bad code, a run past the
// width, too few pixels before the next EOL, or codes after its width
// before the next EOL is damaged; the decoder reports it, goes on at the
// next EOL, and counts it.  A damaged row is written as a copy of the row
// above it (see g3.cpp for why); the 2D rows decoded against it, to
// the next 1D row, are damaged too.  Where the rows a stream holds are
// known, a fault that took EOLs with it costs the rows it took, so the
// rows after it stay in place.
#ifndef MORVANE_CODEC_G3_H
#define MORVANE_CODEC_G3_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// The widest row the codec takes: a change's place, the width at a list's
// end and a run's sum, a run past the width included, all hold in the
// lists' int32_t (and in a 32-bit long).
// The storage for a row is the caller's bound (t4_attach).
constexpr int T4_MOST_COLUMNS = 1 << 29;

// The changing elements a row `columns` wide can hold when its codes lie
// in `size` bytes: at most one a pixel, and at most one a bit of the data,
// since each costs a code bit or more (V0 is 1 bit and gives one; a 1D run
// code is 2 bits or more and gives one; a pass code gives none, horizontal
// mode's 9 bits or more two).  So a stream of a few bytes has a few changes
// a row however wide its rows are.
constexpr size_t t4_row_changes(long columns, size_t size) {
    return columns < 1 ? 0 : size <= size_t(columns) / 8 ? 8 * size : size_t(columns);
}
// The entries of the two changing-element lists for rows up to `widest`
// from `size` bytes of data: each list a row's changes and the width three
// times after them, and one more.
constexpr size_t t4_list_entries(int widest, size_t size) { return 2 * (t4_row_changes(widest, size) + 4); }
// The same for data of any size.
constexpr size_t t4_list_entries(int widest) { return 2 * (size_t(widest < 0 ? 0 : widest) + 4); }

// How the decoder's texts are written: vsnprintf's shape (the caller's C
// library, or its own); null: the texts are left empty.
using t4_formatter = int (*)(char *text, size_t room, const char *format, va_list args);

// PDF's CCITTFaxDecode parameters (TIFF's tags map onto them), with two
// more for TIFF: word_align (Compression 32771) and the defaults a fax
// page wants.  Note that black_is_1 defaults to true here, PDF's to false.
struct t4_params {
    int k = 0;                      // 0: 1D rows; > 0: a tag bit before each row, 1 = 1D, 0 = 2D;
                                    // < 0: Group 4, refused
    int columns = 1728;             // pixels a row, 1 to the storage's widest (t4_attach)
    long rows = 0;                  // the rows expected; 0: to RTC or to the end of the data
    bool encoded_byte_align = false;  // each row starts on a byte boundary (Compression 2)
    bool word_align = false;        // each row starts on a 16-bit boundary (Compression 32771)
    bool end_of_line = true;        // an EOL before each row is required (TIFF Compression 3)
    bool end_of_block = true;       // RTC (EOLs in a row) ends the page
    bool black_is_1 = true;         // false: the rows are written with 0 = black
    long damaged_rows_before_error = -1;  // the damaged rows in a row allowed; < 0: any number
    long first_row = 1;             // the number of the first row in messages (a strip's place on its page)
};

// The parameters of a TIFF block: Compression 3 (T.4, an EOL before each
// row; T4Options bit 0: a tag bit after it, 2D rows allowed), 2 (CCITT RLE:
// no EOL, each row on a byte boundary) or 32771 (the same on 16-bit words).
t4_params t4_params_of_tiff(uint16_t compression, uint32_t t4_options, int columns, long rows);

enum class t4_status {
    row,          // a good row was written
    damaged_row,  // a damaged row was written: a copy of the row above (message() says why), or a
                  // 2D row decoded against a damaged row above it (no message)
    end,          // no more rows; message() says why when rows are missing
    error,        // decoding stopped: refused parameters, or DamagedRowsBeforeError passed
};

// What the decoder read otherwise than as coded, without damage to a row:
// each kind's count and its first place, told by t4_note_text().
enum t4_note_kind {
    T4_NOTE_NO_FIRST_EOL,    // the first row has no EOL before it, and decodes
    T4_NOTE_NO_TERMINATING,  // make-up codes fill a row, then its EOL: no terminating code
    T4_NOTE_AFTER_LAST_ROW,  // codes between the last row and RTC or the end of the data
    T4_NOTES
};
struct t4_note {
    long count = 0;
    long row = 0;             // the first: its row, and the 1-based byte of its code
    unsigned long byte = 0;
};

// The decoder's whole state but the lists, which t4_attach gives it.
struct t4_decoder {
    t4_params p;
    const uint8_t *data = nullptr;
    size_t size = 0;
    uint64_t bits = 0;   // size * 8
    uint64_t pos = 0;    // bits taken
    long row = 0;        // rows written
    bool eol_read = false;  // the EOL before the next row is taken (it ended a row)
    bool eol_in_row = false;  // the row being decoded ended at its EOL, which is taken
    long eols = 0;          // EOLs found where a row starts (without EndOfLine too)
    bool ended = false;
    bool stopped = false;   // by an error
    int ref_count = 0;      // changing elements of the row above
    int32_t *ref = nullptr, *cur = nullptr;
    int32_t *lists[2] = {nullptr, nullptr};  // the caller's storage, two lists
    size_t list_entries = 0;                 //   of this many entries each
    int widest = 0;                          // the widest row the caller takes
    int run_cap = 0;                         // a run's sum stops growing here, past the width
    t4_formatter format = nullptr;

    // Damage, as fax counts it.
    long damaged_rows = 0;
    long consecutive = 0;              // damaged rows ending at the last row
    long faulty_run = 0;               // of them, rows with a fault (DamagedRowsBeforeError)
    bool tainted = false;              // the reference row is damaged: 2D rows are, to the next 1D row
    long lost_rows = 0;                // rows still to write whose EOL the damage took
    long lost_total = 0;               //   of lost_total
    int resyncs = 0;                   // row counts taken after faults (a few per stream)
    long longest_consecutive = 0;      // the longest run of them
    long missing_rows = 0;             // rows expected that the data did not hold
    bool rtc = false;                  // the page ended by RTC
    bool has_fault = false;
    long fault_row = 0;                // the first fault: its row (1-based), byte (1-based), text
    unsigned long fault_byte = 0;
    char fault_text[200] = {};         // without the line end

    char message_text[200] = {};
    bool has_message = false;          // message_text belongs to the last call

    t4_note notes[T4_NOTES];
};

// Gives the decoder its lists, `entries` int32_t at `lists` (split in two),
// the widest row it takes (0..T4_MOST_COLUMNS), and its formatter; kept
// from one stream to the next until the next t4_attach.  The lists need
// not be as long as the widest row: t4_list_entries(widest, size) serve
// every stream of `size` bytes or fewer.
void t4_attach(t4_decoder *d, int32_t *lists, size_t entries, int widest, t4_formatter format);
// Lists for rows up to `widest` from data of any size, t4_list_entries(widest).
inline void t4_attach(t4_decoder *d, int32_t *lists, int widest, t4_formatter format) {
    t4_attach(d, lists, t4_list_entries(widest), widest, format);
}
// Starts a stream; the bytes must outlive the decoding.  Columns outside
// 1..T4_MOST_COLUMNS are refused, as are Columns above the widest row the
// caller takes, or above the lists' length where the data could code more
// changes a row than they hold (t4_row_changes): the message gives the
// widest the storage takes for this data.
void t4_begin(t4_decoder *d, const t4_params &p, const uint8_t *data, size_t size);
// The next row into `row` ((columns + 7) / 8 bytes): the fast path, over a
// bit window with table lookups.
t4_status t4_next_row(t4_decoder *d, uint8_t *row);
// The same, bit by bit: the plain path that the fast one must equal.
t4_status t4_next_row_plain(t4_decoder *d, uint8_t *row);
// The text of the last call's report, with its line end, or nullptr.
inline const char *t4_message(const t4_decoder *d) { return d->has_message ? d->message_text : nullptr; }
// Note `kind`'s text into `text` (no line end, by the decoder's
// formatter), or false when it has none.
bool t4_note_text(const t4_decoder *d, int kind, char *text, size_t room);
// The 1-based byte of the last bit taken.
inline unsigned long t4_bytes_taken(const t4_decoder *d) { return (unsigned long)((d->pos + 7) / 8); }


#endif
