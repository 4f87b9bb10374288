// The Group 3 codec's record as the page layer owns it: the record, and the
// changing-element lists it decodes into, grown for the streams so far.
#ifndef MORVANE_PAGES_G3_RECORD_H
#define MORVANE_PAGES_G3_RECORD_H

#include <cstdio>
#include <vector>

#include "codec/g3.h"
#include "g3_width.h"

namespace pages {

static_assert(G3_MOST_COLUMNS <= T4_MOST_COLUMNS, "the codec takes the page layer's widest");

struct g3_record {
    t4_decoder d;
    std::vector<int32_t> lists;
    int widest = 0;
};

// The record ready for a stream of `size` bytes whose rows are `columns`
// wide (the C library's vsnprintf its formatter).  Its lists are grown to
// the changes such a row can hold, t4_list_entries(columns, size): no more
// than the data's bits, so a few bytes claiming a huge width take a few
// entries.  Columns outside 1..G3_MOST_COLUMNS leave the lists as they
// are, for t4_begin to refuse.
inline t4_decoder *g3_fit(g3_record &r, long columns, size_t size) {
    if (columns >= 1 && columns <= G3_MOST_COLUMNS) {
        const size_t entries = t4_list_entries(int(columns), size);
        if (entries > r.lists.size()) r.lists.assign(entries, 0);
        if (columns > r.widest) r.widest = int(columns);
    }
    t4_attach(&r.d, r.lists.empty() ? nullptr : r.lists.data(), r.lists.size(), r.widest, vsnprintf);
    return &r.d;
}

// The same for streams of any size (lists of 8 bytes a column).
inline t4_decoder *g3_fit(g3_record &r, long columns) { return g3_fit(r, columns, SIZE_MAX); }

}  // namespace pages

#endif
