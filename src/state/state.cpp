#include "state/state.h"

// Static storage: every field is zero, every cell WHITE and no code tables
// until the load-time set-up runs.
decoder_record decoder_state;

void attach_rows(decoder_record &s, void *storage, int capacity) {
    uint8_t *at = static_cast<uint8_t *>(storage);
    s.capacity = capacity;
    const size_t cells = row_cells_for(capacity);
    s.rows[0] = reinterpret_cast<int32_t *>(at);
    s.rows[1] = s.rows[0] + cells;
    at += 2 * cells * sizeof(int32_t);
    const size_t entries = list_entries_for(capacity);
    for (int k = 0; k < CHANGE_LISTS; ++k) s.change_lists[k] = reinterpret_cast<change_t *>(at) + size_t(k) * entries;
    at += (CHANGE_LISTS * entries * sizeof(change_t) + 7) / 8 * 8;
    const size_t packed = packed_bytes_for(capacity);
    s.packed[0] = at;
    s.packed[1] = at + packed;
    s.row_bytes = at + 2 * packed;
    s.cur = s.rows[0];
    s.ref = s.rows[1];
    s.toggle = 0;
    s.cells_listed = 0;
}

// Until a call says otherwise: the widest row the buffers hold, and the
// row write limit as page length limit.
void set_defaults(decoder_record &s) {
    s.width = 5000;
    s.line_limit = 8000;
}
