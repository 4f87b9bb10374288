#include "codec/g4.h"

#include "bitstream/bitstream.h"
#include "page/page.h"

void g4_init(decoder_record &d) {
    d.codes = &shared_code_tables();
    d.trace = d.trace_search = d.announce = d.stop_at_limit = 0;
    // No page decoded yet: the cells are not known to hold any list.  The
    // caller reads rows and messages, not the cells.
    d.cells_listed = 0;
    d.cells_at_end = 0;
}

namespace {

int decode_held(decoder_record &d, refill_function refill, void *user, const g4_options &o, const g4_rows &rows) {
    if (o.width > d.capacity) return 0;
    if (!d.codes) g4_init(d);
    d.width = o.width;
    d.line_limit = o.line_limit;
    d.write_limit = o.write_limit;
    d.messages_to = o.messages;
    d.messages_user = o.messages_user;
    d.align_rows = o.align_rows;
    d.judge_rows = 1;
    d.put_row = rows.put;
    d.put_row_user = rows.user;
    d.rows_wanted = rows.most > 0 ? rows.most : 0;
    d.row_buffer = nullptr;
    d.refill = refill;
    d.refill_user = user;
    decode_page(d);
    return d.line;
}

}  // namespace

int g4_decode_from(decoder_record &d, refill_function refill, void *user, const g4_options &o, const g4_rows &rows) {
    d.in_next = d.in_end = nullptr;
    return decode_held(d, refill, user, o, rows);
}

int g4_decode(decoder_record &d, const uint8_t *bytes, size_t size, const g4_options &o, const g4_rows &rows) {
    d.in_next = size ? bytes : nullptr;  // an empty input may have no address
    d.in_end = size ? bytes + size : nullptr;
    return decode_held(d, nullptr, nullptr, o, rows);
}
