// The page loops and the row writers; the output format is the one that
// include/morvane.h gives.
#include "page/page.h"

#include <cstdlib>
#include <cstring>

#include "bitstream/window.h"
#include "rows/cells.h"
#include "rows/row_forms.h"
#include "rows/rows.h"
#include "state/state.h"
#include "state/messages.h"

namespace {

// The finished row becomes the reference; the new current row keeps the
// row of two rows back until the modes overwrite it.
void next_row(decoder_record &s) {
    s.toggle = 1 - s.toggle;
    s.ref = s.cur;
    s.cur = s.rows[s.toggle];
    if (s.line < INT32_MAX) ++s.line;  // saturates past 2^31 - 1 rows
    s.a0 = 0;
    s.cur[0] = WHITE;
    s.ref[0] = WHITE;
}

// byte_count as store_window would leave it.
inline int32_t window_byte_count(const decoder_record &s, const bit_window &w) {
    const long taken = long(w.next - w.start) - (w.count >> 3);
    const int32_t b = s.byte_count;
    if (taken <= 0) return b;
    return b < INT32_MAX - taken ? b + int32_t(taken) : INT32_MAX;
}

// The row just finished, judged (observation_fields): its flags, and
// ROW_OFF_WIDTH when codes other than an EOL ended it anywhere but at
// width + 1.  Only the page's first such row is kept, with the byte count
// of the bit window (w) or of the bit reader (w null); every other row
// costs its count and the reset of its flags.
__attribute__((noinline)) void note_off_row(decoder_record &s, const bit_window *w) {
    int flags = s.row_flags;
    if (!(flags & ROW_EOL) && s.a0 != s.width + 1) flags |= ROW_OFF_WIDTH;
    s.off_row = s.rows_finished;
    s.off_byte = w ? window_byte_count(s, *w) : s.byte_count;
    s.off_a0 = s.a0;
    s.off_flags = flags;
}

inline void judge_row(decoder_record &s, const bit_window *w) {
    if (s.rows_finished < INT32_MAX) ++s.rows_finished;
    const int flags = s.row_flags;
    if (__builtin_expect(s.off_row == 0 && (flags != 0 || s.a0 != s.width + 1), 0)) note_off_row(s, w);
    s.after_eol = (flags & ROW_EOL) != 0;
    s.row_flags = 0;
}

// The bits left of the byte that the last row ended in, dropped: the next
// row's codes start on a byte boundary (align_rows), but for the second EOL
// of an EOFB, which follows the first at once.
inline void align_reader(decoder_record &s) {
    if (!s.after_eol && s.bits_left < 8) s.bits_left = 0;
}

// A row that does not fit the row buffer with room to spare: its bytes
// fill the buffer, which goes to put_row whole each time it is full.
__attribute__((noinline)) void fill_row_buffer(decoder_record &s, const uint8_t *row, size_t n) {
    while (n > 0) {
        const size_t room = s.row_buffer_bytes - s.row_buffer_used;
        const size_t take = n < room ? n : room;
        memcpy(s.row_buffer + s.row_buffer_used, row, take);
        s.row_buffer_used += take;
        row += take;
        n -= take;
        if (s.row_buffer_used == s.row_buffer_bytes) {
            s.put_row(s.put_row_user, s.row_buffer, s.row_buffer_bytes);
            s.row_buffer_used = 0;
        }
    }
}

// A row's n bytes (n >= 1) to the row sink: into the row buffer in place
// while they leave room in it, else through put_row.
inline void put_row_bytes(decoder_record &s, const uint8_t *row, size_t n) {
    if (!s.row_buffer) {
        s.put_row(s.put_row_user, row, n);
    } else if (n < s.row_buffer_bytes - s.row_buffer_used) {
        memcpy(s.row_buffer + s.row_buffer_used, row, n);
        s.row_buffer_used += n;
    } else {
        fill_row_buffer(s, row, n);
    }
}

// The current row's packed bytes to the row sink.
inline void put_packed_row(decoder_record &s) {
    const int n = (s.width + 7) / 8;
    if (n) put_row_bytes(s, packed_row(s, s.toggle), static_cast<size_t>(n));
}

}  // namespace

void reset_page(decoder_record &s) {
    s.line = 1;
    s.bits_left = 0;
    s.byte_count = 0;
    s.window_bytes = 0;
    s.rows_counted = 0;
    s.eol_seen = 0;
    s.row_flags = 0;
    s.after_eol = 0;
    s.rows_finished = 0;
    s.off_row = s.off_byte = s.off_a0 = 0;
    s.off_flags = 0;
    s.a0 = 0;
    s.cur = s.rows[0];
    s.ref = s.rows[1];
    s.toggle = 0;
    // Both rows white: the first row is coded against the imaginary white
    // row above the page, and the second is written white if an EOL ends it.
    // After a page of the fast loop at this width only the black spans of
    // its last two rows are written, at a cost of their changes rather than
    // the width: a TIFF of one-row strips resets the record once a row.
    if (s.cells_listed && s.listed_width == s.width) {
        whiten_listed_cells(s);
        s.rows[0][0] = s.rows[1][0] = WHITE;
        for (int k = s.width + 1; k <= s.width + 3; ++k) s.rows[0][k] = s.rows[1][k] = WHITE;
    } else {
        for (int k = 0; k <= s.width + 3; ++k) s.rows[0][k] = s.rows[1][k] = WHITE;
    }
    s.cells_listed = 0;
#if defined(MORVANE_CHECK_ROWS)
    for (int b = 0; b < 2; ++b)
        for (int k = 0; k <= s.width + 3; ++k)
            if (s.rows[b][k] != WHITE) {
                say(s, "page reset: cell %d of buffer %d is not white\n", k, b);
                abort();
            }
#endif
    // Both rows are list 0, without changes, and the cells hold it.
    const bool fits = s.width >= 0 && s.width <= s.capacity;
    s.change_count[0] = 0;
    end_changes(change_list(s, 0), 0, fits ? s.width : -1);
    for (int b = 0; b < 2; ++b) {
        s.row_list[b] = s.cells_list[b] = 0;
        memset(s.packed[b], 0, packed_bytes_for(s.capacity));
        s.packed_valid[b] = 1;
    }
}

// Packs the row into bytes and hands them to the row sink as one row; the
// last byte's unused bits are 0.
int write_row(decoder_record &s) {
    const int32_t *row = s.cur + 1;
    const int width = s.width;
    uint8_t *const bytes = s.row_bytes;
    int n = 0, k = 0;
    for (; k + 8 <= width; k += 8) bytes[n++] = pack_cells(row + k);
    if (k < width) {
        uint32_t last = 0;
        for (int j = k; j < width; ++j) last = 2 * last + static_cast<uint32_t>(row[j]);
        bytes[n++] = static_cast<uint8_t>(last << (8 - (width - k)));
    }
    if (n) put_row_bytes(s, bytes, static_cast<size_t>(n));
    return 1;
}

int write_packed_row(decoder_record &s) {
    put_packed_row(s);
    return 1;
}

void decode_page_reference(decoder_record &s) {
    if (s.announce) say(s, MSG_ANNOUNCE);
    reset_page(s);
    const bool judged = s.judge_rows || s.align_rows;
    for (;;) {
        if (s.align_rows) align_reader(s);
        if (!decode_line(s)) break;  // the row in progress is dropped
        if (judged) judge_row(s, nullptr);
        if (s.trace) say(s, MSG_TRACE_ROW, s.line);
        if (s.line < s.write_limit) {
            if (s.put_row && (s.rows_wanted == 0 || s.rows_counted < s.rows_wanted)) write_row(s);
            ++s.rows_counted;
        }
        next_row(s);
        if (s.line > s.line_limit && s.stop_at_limit) break;
    }
}

namespace {

// The fast page loop, with the rows judged or not: morvane()'s rows cost
// nothing for a judgement that no one reads, and its record is reached at
// its fixed address (record_of).
template <bool judged, bool fixed>
void fast_page_loop(decoder_record &given) {
    decoder_record &s = record_of<fixed>(given);
    reset_page(s);
    bit_window w = load_window(s);
    // Neither changes while the page is decoded.
    const int32_t write_limit = s.write_limit;
    const bool align = judged && s.align_rows != 0;
    for (;;) {
        // A blank row under a blank row: its one code is V0 at b1, the
        // end of the row, which ends it there (cell width + 1 BLACK, as the
        // mode writes it), and the row keeps the blank list its buffer
        // holds.  Taken here as the row loop takes it, without its set-up:
        // the margins and the space between lines of a page.
        if (w.count < WINDOW_BITS / 2) refill_window(w);
        if (align && !s.after_eol) take_bits(w, w.count & 7);  // as align_reader: the partial byte's bits
        if (w.count > 0 && w.bits >> (WINDOW_BITS - 1) && s.line < write_limit &&
            s.change_count[s.row_list[0]] == 0 && s.change_count[s.row_list[1]] == 0) {
            take_bits(w, 1);
            s.cur[s.width + 1] = BLACK;
            s.a0 = s.width + 1;
        } else if (!(fixed ? decode_row_fast_static(w) : decode_row_fast(s, w))) {
            break;
        }
        if (judged) judge_row(s, &w);
        if (s.line < write_limit) {
            if (s.put_row && (s.rows_wanted == 0 || s.rows_counted < s.rows_wanted)) put_packed_row(s);
            ++s.rows_counted;
        }
        next_row(s);
    }
    store_window(s, w);
    // The record as the reference loop leaves it.
    if (s.cells_at_end) {
        sync_cells(s, 0);
        sync_cells(s, 1);
    }
    s.cells_listed = 1;
    s.listed_width = s.width;
}

}  // namespace

// morvane()'s record at its fixed address where that spares a register:
// in the Windows DLL, whose code reaches a global by its address.  A Linux
// library reaches one through a table of addresses, which costs the 32-bit
// build more than the register it spares.
#if defined(_WIN32)
constexpr bool fixed_record = true;
#else
constexpr bool fixed_record = false;
#endif

void decode_page_fast(decoder_record &s) {
    if (s.judge_rows || s.align_rows)
        fast_page_loop<true, false>(s);
    else if (fixed_record && &s == &decoder_state)
        fast_page_loop<false, true>(s);
    else
        fast_page_loop<false, false>(s);
}

void decode_page(decoder_record &s) {
    const bool switched = s.trace || s.trace_search || s.announce || s.stop_at_limit;
    if (switched || s.width < 0 || s.width > s.capacity)
        decode_page_reference(s);
    else
        decode_page_fast(s);
}
