/*
 * Keeps three forms of a row in step: its change list, its cells and its packed bytes. Splicing or
 * rebuilding makes a list, and set_row_list attaches it to a buffer and marks the packed bytes
 * stale. Cells and bytes then lag until sync_cells or packed_row brings them up to that list.
 */
#include "rows/row_forms.h"

#include <cstdlib>

#include "state/messages.h"

namespace {

// Cells 1..to hold the colours of `held` and take those of `wanted`: only
// the spans where the two lists give different colours are written.  Rows
// of a page differ little from the row two rows back.
void rewrite_cells(int32_t *row, const change_t *held, const change_t *wanted, int to) {
    int p = 1, i = 0, k = 0;
    for (;;) {
        const int h = held[i], w = wanted[k];
        const int next = h < w ? h : w;  // the next change of either, past p
        // The parity of i and k is the colour each list gives from p on, odd being black. With
        // held 3, 6 and wanted 3, 8, only cells 6..7 are written, in black.
        if ((i ^ k) & 1) fill_run(row, p, next - 1 < to ? next - 1 : to, k & 1);
        // Both lists end in width + 1, so with `to` at width the walk stops here before it can run
        // off either list.
        if (next > to) return;
        p = next;
        i += h == next;
        k += w == next;
    }
}

}  // namespace

// held_list must differ from k, because its entries are read after list k has been written.
void splice_rows(decoder_record &s, int k, const change_t *live, int m, int a0, int held_list) {
    const int width = s.width;
    change_t *changes = change_list(s, k);
    if (changes != live) memcpy(changes, live, sizeof(change_t) * size_t(m));
    m = settle_first_change(changes, m, a0);
    if (a0 < width) {
        const change_t *held = change_list(s, held_list);
        const int n = s.change_count[held_list];
        int j = 0;  // the held changes at or left of a0 + 1
        for (int hi = n; j < hi;) {
            const int mid = (j + hi) / 2;
            if (held[mid] <= a0 + 1) j = mid + 1; else hi = mid;
        }
        // Cell a0 + 1 changes if the held row's colour there differs from
        // the colour of cell a0 in this row.
        if ((j & 1) != (m & 1)) changes[m++] = static_cast<change_t>(a0 + 1);
        // The parities of j and m have been matched by now, so the held changes can follow
        // unaltered. Live 4 with a0 = 6 and held 3, 5, 9 gives j = 2 and m = 1: 7 is added, then
        // 9, making 4, 7, 9.
        for (; j < n; ++j) changes[m++] = held[j];
    }
    end_changes(changes, m, width);
    s.change_count[k] = m;
}

void keep_row_in_progress(decoder_record &s, int k, int m, int a0, int held_list) {
    splice_rows(s, k, change_list(s, k), m, a0, held_list);
    set_row_list(s, s.toggle, k);
}

void sync_cells(decoder_record &s, int b) {
    if (s.cells_list[b] != s.row_list[b]) {
        rewrite_cells(s.rows[b], change_list(s, s.cells_list[b]), change_list(s, s.row_list[b]), s.width);
        // Updated only after the rewrite, which needs the old list to know what the cells hold.
        s.cells_list[b] = s.row_list[b];
    }
    check_row_forms(s, b);
}

void whiten_listed_cells(decoder_record &s) {
    // A scratch list with no changes: only its end marks are set, and neither its count nor the
    // buffers' list numbers are touched.
    change_t *const white = change_list(s, free_change_list(s));
    end_changes(white, 0, s.width);
    for (int b = 0; b < 2; ++b) {
        check_row_forms(s, b);
        rewrite_cells(s.rows[b], change_list(s, s.cells_list[b]), white, s.width);
    }
}

const uint8_t *packed_row(decoder_record &s, int b) {
    // The bytes stay valid until set_row_list gives the buffer another list, so repeated calls
    // pack once.
    if (!s.packed_valid[b]) {
        const int k = s.row_list[b], other = s.row_list[1 - b];
        // A row like the one above takes its bytes.
        if (s.packed_valid[1 - b] &&
            (k == other ||
             same_changes(change_list(s, k), s.change_count[k], change_list(s, other), s.change_count[other])))
            memcpy(s.packed[b], s.packed[1 - b], size_t(s.width + 7) / 8);
        else
            pack_changes(s.packed[b], change_list(s, k), s.change_count[k], s.width);
        s.packed_valid[b] = 1;
    }
    check_row_forms(s, b);
    return s.packed[b];
}

void rebuild_changes(decoder_record &s, int b) {
    const int width = s.width;
    const int32_t *row = s.rows[b];
    const int k = free_change_list(s);
    change_t *changes = change_list(s, k);
    int m = 0;
    int32_t colour = WHITE;  // cell 0, as the row will have it as reference
    // Each search starts at the change just found with the colour flipped; cells 0 0 1 1 0 give 3,
    // 5.
    for (int i = first_differing(row, 1, width, colour); i <= width; i = first_differing(row, i, width, colour)) {
        changes[m++] = static_cast<change_t>(i);
        colour = 1 - colour;
    }
    end_changes(changes, m, width);
    s.change_count[k] = m;
    set_row_list(s, b, k);
    // The list was read from these very cells, so sync_cells has nothing to rewrite.
    s.cells_list[b] = static_cast<uint8_t>(k);
    check_row_forms(s, b);
}

void check_row_forms(const decoder_record &s, int b) {
#if defined(MORVANE_CHECK_ROWS)
    const int width = s.width;
    const change_t *list = change_list(s, s.row_list[b]);
    const int m = s.change_count[s.row_list[b]];
    const auto fail = [&](const char *what, int at) {
        say(s, "row forms differ: %s at %d, buffer %d, line %d\n", what, at, b, s.line);
        abort();
    };
    if (list[-1] != 0) fail("the 0 in front of the list", -1);
    for (int i = 0; i < m; ++i)
        if (list[i] < 1 || list[i] > width || (i > 0 && list[i] <= list[i - 1])) fail("list order", i);
    for (int i = m; i < m + 3; ++i)
        if (list[i] != width + 1) fail("list end", i);
    // Cells that lag behind the row's list are legitimate and are not compared.
    if (s.cells_list[b] == s.row_list[b]) {
        int colour = WHITE, i = 0;
        for (int k = 1; k <= width; ++k) {
            if (list[i] == k) colour = 1 - colour, ++i;
            if (s.rows[b][k] != colour) fail("cell", k);
        }
    }
    if (s.packed_valid[b]) {
        int colour = WHITE, i = 0;
        // Runs to the end of the last byte: at width 10, bits 11..16 must be 0.
        for (int k = 1; k <= (width + 7) / 8 * 8; ++k) {
            if (list[i] == k) colour = 1 - colour, ++i;
            const int bit = s.packed[b][(k - 1) / 8] >> (7 - (k - 1) % 8) & 1;
            if (bit != (k <= width ? colour : 0)) fail("packed bit", k);
        }
    }
#else
    (void)s;
    (void)b;
#endif
}
