// A bare Group 3 stream as a page; see bare_group3.h.
#include "bare_group3.h"

#include <algorithm>

namespace pages {

t4_params bare_group3_params(bare_coding coding, int width, bool align) {
    t4_params p;
    p.columns = width;
    p.k = coding == bare_coding::g3_2d ? 1 : 0;
    p.end_of_line = coding != bare_coding::rle;
    p.encoded_byte_align = coding == bare_coding::rle || align;
    return p;
}

page_outcome decode_bare_group3(const unsigned char *bytes, size_t size, bare_coding coding, int width, t4_decoder *d,
                                std::vector<unsigned char> *rows, bool align) {
    page_outcome page;
    page.width = width;
    page.blocks = 1;
    page.bytes = uint64_t(size);
    page.decoder = "morvane";
    page.group3 = true;
    page.compression = coding == bare_coding::rle ? 2 : 3;
    if (rows) rows->clear();
    decode_group3_block(d, bare_group3_params(coding, width, align), bytes, size, rows, UINT64_MAX, &page);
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
    const fax_damage &fax = page.fax;
    page.verdict = page_verdict::damaged;
    page.fault_block = 1;
    page.rows = std::max<long>(fax.fault_row - 1, 0);
    // A damaged row is written as the row above: the damage shows from the
    // first fault to the end of the page.
    page.fault_top = page.rows;
    page.fault_bottom = std::max(d->row, page.rows + 1);
    page.ending = fax_damage_words(fax);
    return page;
}

}  // namespace pages
