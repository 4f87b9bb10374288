// A bare Group 3 stream as a page; see bare_group3.h.
#include "bare_group3.h"

#include <algorithm>
#include <cstring>

namespace pages {

t4_params bare_group3_params(bare_coding coding, int width) {
    t4_params p;
    p.columns = width;
    p.k = coding == bare_coding::g3_2d ? 1 : 0;
    p.end_of_line = coding != bare_coding::rle;
    p.encoded_byte_align = coding == bare_coding::rle;
    return p;
}

page_outcome decode_bare_group3(const unsigned char *bytes, size_t size, bare_coding coding, int width, t4_decoder *d,
                                std::vector<unsigned char> *rows) {
    page_outcome page;
    page.width = width;
    page.blocks = 1;
    page.bytes = uint64_t(size);
    page.decoder = "morvane";
    page.group3 = true;
    page.compression = coding == bare_coding::rle ? 2 : 3;
    if (rows) rows->clear();
    t4_begin(d, bare_group3_params(coding, width), bytes, size);
    std::vector<unsigned char> row(size_t(width + 7) / 8);
    long kept = 0;
    for (;;) {
        const t4_status status = t4_next_row(d, row.data());
        if (const char *m = t4_message(d))
            if (kept++ < KEPT_MESSAGES) page.messages.push_back({1, std::string(m, strcspn(m, "\n"))});
        if (status == t4_status::end || status == t4_status::error) break;
        if (rows) rows->insert(rows->end(), row.begin(), row.end());
    }
    fax_damage &fax = page.fax;
    fax.damaged_rows = d->damaged_rows;
    fax.consecutive_damaged_rows = d->longest_consecutive;
    fax.missing_rows = d->missing_rows;
    const auto rows_of = [](long n, const char *what) {
        return std::to_string(n) + " " + what + (n == 1 ? " row" : " rows");
    };
    if (d->row == 0 && !d->has_fault) {  // as the decode command, a page of no rows is a fault
        page.verdict = page_verdict::damaged;
        page.fault_block = 1;
        page.ending = "no rows";
        return page;
    }
    // With EOLs a fax page ends by RTC; libtiff's coder writes none, so a
    // stream that just stops is noted, not damaged (cut between two rows,
    // nothing else would tell).
    if (!d->rtc && coding != bare_coding::rle && d->row > 0)
        page.notes.push_back("no RTC: the data ends at byte " + std::to_string(size) + ", after row " +
                             std::to_string(d->row));
    if (!d->has_fault) {
        page.rows = d->row;
        page.ending = "all " + std::to_string(d->row) + " rows clean";
        return page;
    }
    fax.has_fault = true;
    fax.fault_row = d->fault_row;
    fax.fault_block = 1;
    fax.fault_byte = d->fault_byte;
    fax.fault_text = d->fault_text;
    page.verdict = page_verdict::damaged;
    page.fault_block = 1;
    page.rows = std::max<long>(fax.fault_row - 1, 0);
    // A damaged row is written as the row above: the damage shows from the
    // first fault to the end of the page.
    page.fault_top = page.rows;
    page.fault_bottom = std::max(d->row, page.rows + 1);
    page.ending = rows_of(fax.damaged_rows, "damaged") + " (at most " + std::to_string(fax.consecutive_damaged_rows) +
                  " in a row)";
    return page;
}

}  // namespace pages
