// The Group 3 codec's record as the page layer owns it: the record, and the
// changing-element lists it decodes into, grown for the widest page so far.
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

// The record ready for rows `columns` wide (its lists grown to them, the C
// library's vsnprintf its formatter).  Columns outside 1..G3_MOST_COLUMNS
// leave the lists as they are, for t4_begin to refuse.
inline t4_decoder *g3_fit(g3_record &r, long columns) {
    if (columns > r.widest && columns <= G3_MOST_COLUMNS) {
        r.lists.assign(t4_list_entries(int(columns)), 0);
        r.widest = int(columns);
    }
    t4_attach(&r.d, r.lists.empty() ? nullptr : r.lists.data(), r.widest, vsnprintf);
    return &r.d;
}

}  // namespace pages

#endif
