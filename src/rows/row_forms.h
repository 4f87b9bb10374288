// The three forms of a row in the fast paths, and the points where they
// meet.
//
//   change list   the row's changing elements, 1..width ascending, counting
//                 cell 0 as WHITE (as it is when the row serves as
//                 reference); what the row loop reads (b1, b2) and makes.
//                 The truth for the cells 1..width of each buffer.
//   packed bytes  the row as the output has it, made from the change list
//                 only for a row that is written.
//   cells         the row buffers of the record, as the reference routines
//                 read and write them.
//
// The rule: the cells of both row buffers hold each row exactly as the
// reference routines would have it whenever anything reads them, and only
// then: before a reference routine takes a row over (a0 moving back a
// third time in a row), and at the end of the page.  Between those,
// cells 1..width of a buffer may hold an older row: `cells_list` names the
// list that they hold and `row_list` the one they stand for, and
// sync_cells rewrites the spans where the two differ.  Cell 0 (turned
// BLACK by a VL mode at the start of a row) and the cells past width (the
// writes of a row's last mode) are written when the mode writes them, as
// the reference routines write them.  A row ended by an EOL, and the row in
// progress when the page ends, keep what the buffer held after a0: their
// list is the list so far followed by the held row's (splice_rows).
//
// A trace switch sends the whole page to the reference page loop, which
// works on the cells alone.
//
// With MORVANE_CHECK_ROWS the build compares the forms at each of these
// points (check_row_forms) and aborts on any difference.
#ifndef MORVANE_ROW_FORMS_H
#define MORVANE_ROW_FORMS_H

#include <cstdint>
#include <cstring>

#include "rows/cells.h"
#include "state/state.h"

// Entry 0 of each change list is a 0 in front of it: "the change before"
// exists for an empty list.  Lists are reached through this, from entry 1.
inline change_t *change_list(decoder_record &s, int k) { return s.change_lists[k] + 1; }
inline const change_t *change_list(const decoder_record &s, int k) { return s.change_lists[k] + 1; }

// The three copies of width + 1 after the m changes.
inline void end_changes(change_t *changes, int m, int width) {
    changes[m] = changes[m + 1] = changes[m + 2] = static_cast<change_t>(width + 1);
}

// Short lists (blank rows have none) without a call.
inline bool same_changes(const change_t *a, int m, const change_t *b, int n) {
    if (m != n) return false;
    if (m > 8) return memcmp(a, b, sizeof(change_t) * size_t(m)) == 0;
    for (int i = 0; i < m; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// A list that neither buffer's row nor cells use, nor the lists `busy`
// (a bit per list): for the row being made, and the one that stands for
// what its buffer holds past a0.  Six are in use at most, and there are
// CHANGE_LISTS = 7.
inline int free_change_list(const decoder_record &s, unsigned busy = 0) {
    const unsigned used = busy | 1u << s.row_list[0] | 1u << s.row_list[1] | 1u << s.cells_list[0] |
                          1u << s.cells_list[1];
    return __builtin_ctz(~used);
}

// The cells above width that the last mode of a row writes, as the mode
// actions write them; the cells up to width follow from the list.
inline void fill_beyond(int32_t *row, int from, int to, int colour, int width, int last) {
    fill_run(row, from > width ? from : width + 1, to < last ? to : last, colour);
}

// A list that starts with a change at 0 has had cell 0 turned BLACK by a VL
// mode at a0 = 0: the row's pixels 1..reach follow in BLACK from pixel 1,
// a change there, unless the row's next change lies at 1 too and cancels
// it.  The count of the list as it stands for pixels 1..reach.
inline int settle_first_change(change_t *changes, int m, int reach) {
    if (m == 0 || changes[0] != 0) return m;
    if (reach < 1) return 0;  // no pixel written: nothing after the 0
    if (m > 1 && changes[1] == 1) {
        memmove(changes, changes + 2, sizeof(change_t) * size_t(m - 2));
        return m - 2;
    }
    changes[0] = 1;
    return m;
}

// Buffer b's row is list k, made by the row loop.
inline void set_row_list(decoder_record &s, int b, int k) {
    s.row_list[b] = static_cast<uint8_t>(k);
    s.packed_valid[b] = 0;
}

// List k takes the m changes of `live` (the cells 1..a0 of a row) followed
// by those of list `held_list` after a0 (what the buffer holds there): the
// row that an EOL ends or the page leaves in progress at a0 <= width, or
// what the buffer holds past a0 when a VL mode moves a0 back.  `live` may
// be list k itself.
void splice_rows(decoder_record &s, int k, const change_t *live, int m, int a0, int held_list);

// The current buffer's row is list k, whose m changes so far give its
// cells 1..a0, followed by list held_list after a0.
void keep_row_in_progress(decoder_record &s, int k, int m, int a0, int held_list);

// Cells 1..width of buffer b take the row of its list.
void sync_cells(decoder_record &s, int b);

// Cells 1..width of both buffers WHITE, where they hold their lists' rows:
// the black spans alone are written.
void whiten_listed_cells(decoder_record &s);

// The packed bytes of buffer b's row.
const uint8_t *packed_row(decoder_record &s, int b);

// Buffer b's list made from its cells, after a reference routine wrote
// them.
void rebuild_changes(decoder_record &s, int b);

// The forms of buffer b against each other; aborts on a difference.  A
// no-op unless built with MORVANE_CHECK_ROWS.
void check_row_forms(const decoder_record &s, int b);

#endif
