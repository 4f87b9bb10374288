// The Group 3 codec's cases as code words: damaged streams with their rows,
// damage counts and messages, and streams read otherwise than as coded with
// their notes; and everything a stream gives the decoder, call by call.
// Shared by the native tests (test_t4.cpp) and the WebAssembly build of
// the codec (wasm/codec_test.cpp); no test framework.  Rows are pictures:
// X black, . white.
#ifndef MORVANE_TEST_T4_CASES_H
#define MORVANE_TEST_T4_CASES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/g3.h"

inline const std::string RTC = "EOL EOL EOL EOL EOL EOL";
inline const std::string RTC_2D = "EOL 1 EOL 1 EOL 1 EOL 1 EOL 1 EOL 1";

inline t4_params params(int k, int columns, long rows = 0) {
    t4_params p;
    p.k = k;
    p.columns = columns;
    p.rows = rows;
    return p;
}

// Code words at width 8.  White: 0 00110101, 2 0111, 3 1000, 4 1011, 5 1100,
// 8 10011.  Black: 1 010, 2 11, 3 10, 4 011, 5 0011.  Modes: V0 1, VR1 011,
// VL3 0000010, extension 0000001.  "000000001": eight zeros and a 1, which
// starts no run code and is no EOL (that needs eleven zeros).
struct damage_case {
    const char *name;
    t4_params p;
    std::string words;
    std::vector<std::string> rows;
    long damaged, longest, missing;
    std::vector<std::string> messages;
};

inline const std::vector<damage_case> &damage_cases() {
    static const std::vector<damage_case> cases = {
        {"clean 1D rows to RTC", params(0, 8), "EOL 1011 011 EOL 0111 10 1000 " + RTC,
         {"....XXXX", "..XXX..."}, 0, 0, 0, {}},
        {"fill bits before each EOL", params(0, 8), "0000 EOL 1011 011 0^5 EOL 0111 10 1000 000 " + RTC,
         {"....XXXX", "..XXX..."}, 0, 0, 0, {}},
        // Row 2's code at bit 31 is eight zeros and a 1.
        {"a bad white code: the row repeats the one above", params(0, 8),
         "EOL 1011 011 EOL 000000001 EOL 0111 10 1000 " + RTC, {"....XXXX", "....XXXX", "..XXX..."}, 1, 1, 0,
         {"bad white run code in row 2, byte 4, skipping to EOL\n"}},
        {"a bad black code after white 4", params(0, 8), "EOL 1011 000000001 EOL 0111 10 1000 " + RTC,
         {"........", "..XXX..."}, 1, 1, 0, {"bad black run code in row 1, byte 3, skipping to EOL\n"}},
        // Row 2 is white 2, black 3 and then an EOL: 5 of 8 pixels.
        {"a short row: the EOL that cuts it starts the next", params(0, 8),
         "EOL 1011 011 EOL 0111 10 EOL 0111 10 1000 " + RTC, {"....XXXX", "....XXXX", "..XXX..."}, 1, 1, 0,
         {"EOL in row 2, byte 5, after 5 of 8 pixels\n"}},
        // White 4 and black 5: the run ends at pixel 9.  The first row
        // repeats the white row above the page.
        {"a long row: a run past the width", params(0, 8), "EOL 1011 0011 EOL 0111 10 1000 " + RTC,
         {"........", "..XXX..."}, 1, 1, 0, {"run past the width in row 1, byte 3 (to pixel 9 of 8), skipping to EOL\n"}},
        // Row 1's codes reach the width, and more codes follow before the
        // next EOL: the row is damaged (its codes did not end at its EOL),
        // and the next EOL starts row 2, as libtiff and poppler read it.
        {"codes after the width before the next EOL", params(0, 8), "EOL 1011 011 0111 10 1000 EOL 10011 " + RTC,
         {"........", "........"}, 1, 1, 0, {"codes after the width in row 1, byte 3, skipping to EOL\n"}},
        // The same bits where the rows are known: three rows, and only one
        // more after the next EOL.  Row 1 is damaged all the same (its
        // codes may be wrong), row 2 is lost, and row 3 keeps its place.
        {"a damaged EOL where the rows are known", params(0, 8, 3), "EOL 1011 011 0111 10 1000 EOL 10011 " + RTC,
         {"........", "........", "........"}, 2, 2, 0,
         {"codes after the width in row 1, byte 3, skipping to EOL\n", "row 2 lost at byte 6: its EOL is damaged\n"}},
        // Row 2 has a bad code, and row 3's EOL is damaged (six zeros): of
        // the four rows only row 4 follows the next EOL, so row 3 is lost
        // with it, written as the row above, and row 4 stays row 4.
        {"a fault that takes the next row's EOL: the rows after stay in place", params(0, 8, 4),
         "EOL 1011 011 EOL 000000001 0000001 0111 10 1000 EOL 10011 " + RTC,
         {"....XXXX", "....XXXX", "....XXXX", "........"}, 2, 2, 0,
         {"bad white run code in row 2, byte 4, skipping to EOL\n", "row 3 lost at byte 9: its EOL is damaged\n"}},
        // Zeros from the middle of row 2 to row 5's EOL (a hole in the data):
        // one long EOL cuts row 2 and takes rows 3 and 4.
        {"a hole of zeros that takes two rows", params(0, 8, 5), "EOL 1011 011 EOL 0111 0^40 EOL 10011 " + RTC,
         {"....XXXX", "....XXXX", "....XXXX", "....XXXX", "........"}, 3, 3, 0,
         {"EOL in row 2, byte 5, after 2 of 8 pixels\n", "rows 3 to 4 lost at byte 11: their EOLs are damaged\n"}},
        // Eleven zeros and a 1 in the middle of row 2: an EOL of the
        // damage's own, which cuts the row.  Two rows follow it where one
        // remains: the bits after it are row 2's, passed over, and row 3
        // is the row after the next EOL.
        {"an EOL made by the damage: the row after it is passed over", params(0, 8, 3),
         "EOL 1011 011 EOL 0111 000000000001 10 1000 EOL 10011 " + RTC, {"....XXXX", "....XXXX", "........"}, 1, 1,
         0, {"EOL in row 2, byte 5, after 2 of 8 pixels\n"}},
        // Two EOLs with no row between them, and rows after them that the
        // strip's four rows want: zeros in the data, not RTC.  Row 2 is
        // empty, cut by the second EOL, and rows 3 and 4 follow it.
        {"two EOLs before the rows expected, and rows after them", params(0, 8, 4),
         "EOL 1011 011 EOL 0^30 EOL 10011 EOL 0111 10 1000 " + RTC,
         {"....XXXX", "....XXXX", "........", "..XXX..."}, 1, 1, 0, {"EOL in row 2, byte 4, after 0 of 8 pixels\n"}},
        // No EOL before row 1, and its bits decode to no row: damaged, and
        // the next EOL starts row 2.  (One that decodes is kept: see the notes.)
        {"no EOL before a first row that does not decode", params(0, 8), "000000001 EOL 0111 10 1000 " + RTC,
         {"........", "..XXX..."}, 1, 1, 0, {"no EOL before row 1, byte 1, skipping to EOL\n"}},
        // Row 2 (2D, tag 0) has a bad mode code; row 3 (2D: VR1 V0) decodes
        // against row 2 as written, the copy of row 1: black from pixel 5.
        // Rows 3 and 4 are decoded against a damaged row: damaged too.
        {"a damaged 2D row and the 2D rows after it", params(2, 8),
         "EOL 1 1011 011 EOL 0 000000001 EOL 0 011 1 EOL 0 1 1 " + RTC_2D,
         {"....XXXX", "....XXXX", ".....XXX", ".....XXX"}, 3, 3, 0,
         {"bad mode code in row 2, byte 5, skipping to EOL\n"}},
        // The same, then a 1D row (row 4) and a 2D row against it: clean.
        {"a 1D row ends the damage of 2D rows", params(2, 8),
         "EOL 1 1011 011 EOL 0 000000001 EOL 0 011 1 EOL 1 0111 10 1000 EOL 0 1 1 1 " + RTC_2D,
         {"....XXXX", "....XXXX", ".....XXX", "..XXX...", "..XXX..."}, 2, 2, 0,
         {"bad mode code in row 2, byte 5, skipping to EOL\n"}},
        // Row 1 is white 2, black 1, white 5; row 2's V0 puts a1 at 2, and
        // VL3 would put the next at 0, left of a0.
        {"a vertical mode left of a0", params(2, 8), "EOL 1 0111 010 1100 EOL 0 1 0000010 EOL 1 10011 " + RTC_2D,
         {"..X.....", "..X.....", "........"}, 1, 1, 0, {"vertical mode left of a0 in row 2, byte 5, skipping to EOL\n"}},
        {"uncompressed mode is refused", params(1, 8), "EOL 0 0000001111 EOL 1 0111 10 1000 " + RTC_2D,
         {"........", "..XXX..."}, 1, 1, 0, {"uncompressed mode in row 1, byte 2: not supported, skipping to EOL\n"}},
        {"two damaged rows in a row", params(0, 8), "EOL 000000001 EOL 000000001 EOL 0111 10 1000 " + RTC,
         {"........", "........", "..XXX..."}, 2, 2, 0,
         {"bad white run code in row 1, byte 2, skipping to EOL\n", "bad white run code in row 2, byte 5, skipping to EOL\n"}},
        {"the data ends inside a row", params(0, 8), "EOL 1011", {"........"}, 1, 1, 0,
         {"unexpected end of data in row 1, byte 2, after 4 of 8 pixels\n"}},
        {"the data ends before the rows expected", params(0, 8, 3), "EOL 10011 EOL 10011", {"........", "........"}, 0,
         0, 1, {"the data ends at byte 5, after row 2 of 3\n"}},
        {"RTC before the rows expected", params(0, 8, 3), "EOL 10011 " + RTC, {"........"}, 0, 0, 2,
         {"RTC at byte 6, after row 1 of 3\n"}},
        {"the rows expected end the page before RTC", params(0, 8, 1), "EOL 10011 EOL 0111 10 1000 " + RTC,
         {"........"}, 0, 0, 0, {}},
        {"a stream of no rows", params(0, 8), RTC, {}, 0, 0, 0, {}},
        // The fast path's run tables give a terminating run and the other
        // colour's after it in one lookup where both codes fit its index;
        // these cases take each kind of pair, and refuse each.
        {"a pair entry: white then black", params(0, 8), "EOL 0111 10 1000 " + RTC, {"..XXX..."}, 0, 0, 0, {}},
        // White 64 (make-up, never paired), white 0, then black 2 and white
        // 6 from the black table's pair.
        {"a pair entry: black then white", params(0, 72), "EOL 11011 00110101 11 1110 " + RTC,
         {std::string(64, '.') + "XX......"}, 0, 0, 0, {}},
        // Row 1 (1D) is white 4, black 4; row 2 (2D) is V0, then horizontal
        // mode from black: black 2 and white 2, the black table's pair.
        {"a pair entry in horizontal mode from black", params(1, 8), "EOL 1 1011 011 EOL 0 1 001 11 0111 " + RTC_2D,
         {"....XXXX", "....XX.."}, 0, 0, 0, {}},
        // White 8 ends the row: the 11 after it, which the pair would take
        // as black 2, is a code after the width.
        {"a pair whose first run ends the row is not taken", params(0, 8), "EOL 10011 11 EOL 0111 10 1000 " + RTC,
         {"........", "..XXX..."}, 1, 1, 0, {"codes after the width in row 1, byte 3, skipping to EOL\n"}},
        // Horizontal mode, white 4 and black 5: the fault is the black code's.
        {"a pair whose second run passes the width is not taken", params(1, 8), "EOL 0 001 1011 0011 EOL 1 10011 " + RTC_2D,
         {"........", "........"}, 1, 1, 0, {"run past the width in row 1, byte 3 (to pixel 9 of 8), skipping to EOL\n"}},
        // The data ends after white 2 and a 1: the pair's black 3 (10)
        // needs a bit past the end, so only white 2 is taken.
        {"a pair that needs bits past the end is not taken", params(0, 8), "0000000 EOL 0111 1", {"........"}, 1, 1, 0,
         {"unexpected end of data in row 1, byte 3, after 2 of 8 pixels\n"}},
        // No code starts with eight zeros: the fast tables mark those
        // entries, and the extension code's, with a length past any window.
        {"eight zeros where a black code starts", params(0, 8), "EOL 0111 00000000 1 EOL 10011 " + RTC,
         {"........", "........"}, 1, 1, 0, {"bad black run code in row 1, byte 3, skipping to EOL\n"}},
    };
    return cases;
}

// Streams read otherwise than as coded, with no row damaged: each gives its
// rows and a note.
struct note_case {
    const char *name;
    t4_params p;
    std::string words;
    std::vector<std::string> rows;
    std::vector<std::string> notes;
};

inline const std::vector<note_case> &note_cases() {
    static const std::vector<note_case> cases = {
        {"no EOL before the first row, which decodes", params(0, 8), "10011 EOL 0111 10 1000 " + RTC,
         {"........", "..XXX..."}, {"no EOL before row 1: the row decodes and is kept"}},
        {"no EOL before the first row of a 2D stream", params(1, 8), "1 1011 011 EOL 0 011 1 " + RTC_2D,
         {"....XXXX", ".....XXX"}, {"no EOL before row 1: the row decodes and is kept"}},
        // White 0, then black make-up 64 fills row 2; its EOL follows with
        // no terminating code (black 0).  Twice: counted.
        {"make-up codes fill the row before its EOL", params(0, 64),
         "EOL 11011 00110101 EOL 00110101 0000001111 EOL 00110101 0000001111 EOL 11011 00110101 " + RTC,
         {std::string(64, '.'), std::string(64, 'X'), std::string(64, 'X'), std::string(64, '.')},
         {"make-up codes fill row 2, byte 6, with no terminating code before the EOL; rows so: 2"}},
        // The same in horizontal mode: white 0, then black make-up 64.
        {"make-up codes fill a 2D row before its EOL", params(1, 64),
         "EOL 1 11011 00110101 EOL 0 001 00110101 0000001111 " + RTC_2D, {std::string(64, '.'), std::string(64, 'X')},
         {"make-up codes fill row 2, byte 7, with no terminating code before the EOL; rows so: 1"}},
        // A white run of 0 after the last row, then RTC: a code, not a row.
        {"a stray code between the last row and RTC", params(0, 8), "EOL 10011 EOL 0111 10 1000 00110101 " + RTC,
         {"........", "..XXX..."}, {"codes after row 2, byte 5, before RTC: not a row"}},
        {"a stray code before RTC in a 2D stream", params(1, 8), "EOL 1 10011 1 " + RTC_2D, {"........"},
         {"codes after row 1, byte 3, before RTC: not a row"}},
    };
    return cases;
}

// Everything a stream gives, call by call.
struct t4_result {
    std::vector<uint8_t> rows;  // packed, one after another
    std::vector<t4_status> statuses;
    std::vector<std::string> messages;  // of every call that had one
    long damaged = 0, longest = 0, missing = 0;
    bool rtc = false, has_fault = false;
    long fault_row = 0;
    unsigned long fault_byte = 0;
    std::string fault_text;
    std::vector<std::string> notes;
    bool operator==(const t4_result &o) const {
        return rows == o.rows && statuses == o.statuses && messages == o.messages && notes == o.notes &&
               damaged == o.damaged && longest == o.longest && missing == o.missing && rtc == o.rtc &&
               has_fault == o.has_fault && fault_row == o.fault_row && fault_byte == o.fault_byte &&
               fault_text == o.fault_text;
    }
};

// A stream through `d` (attached to its lists by the caller), by the fast
// reader or the plain one, to its end or its error.
inline t4_result t4_run(t4_decoder *d, const t4_params &p, const uint8_t *data, size_t size, bool plain) {
    t4_begin(d, p, data, size);
    t4_result r;
    std::vector<uint8_t> row(p.columns > 0 ? size_t(p.columns + 7) / 8 : 1);
    for (int calls = 0; calls < 1000000; ++calls) {
        const t4_status s = plain ? t4_next_row_plain(d, row.data()) : t4_next_row(d, row.data());
        r.statuses.push_back(s);
        if (const char *m = t4_message(d)) r.messages.push_back(m);
        if (s == t4_status::end || s == t4_status::error) break;
        r.rows.insert(r.rows.end(), row.begin(), row.end());
    }
    r.damaged = d->damaged_rows;
    r.longest = d->longest_consecutive;
    r.missing = d->missing_rows;
    r.rtc = d->rtc;
    r.has_fault = d->has_fault;
    r.fault_row = d->fault_row;
    r.fault_byte = d->fault_byte;
    r.fault_text = d->fault_text;
    for (int kind = 0; kind < T4_NOTES; ++kind) {
        char text[200];
        if (t4_note_text(d, kind, text, sizeof text)) r.notes.push_back(text);
    }
    return r;
}

// Rows of a narrow page as pictures.
inline std::vector<std::string> pictures(const t4_result &r, int width) {
    std::vector<std::string> out;
    const size_t stride = size_t(width + 7) / 8;
    for (size_t at = 0; at + stride <= r.rows.size(); at += stride) {
        std::string s;
        for (int x = 0; x < width; ++x) s += (r.rows[at + size_t(x) / 8] & (0x80 >> (x % 8))) ? 'X' : '.';
        out.push_back(s);
    }
    return out;
}

#endif
