// The widest Group 3 page the page layer decodes, for the parts that read
// a file's parameters without the codec (PDF input).
#ifndef MORVANE_PAGES_G3_WIDTH_H
#define MORVANE_PAGES_G3_WIDTH_H

#include <cstdint>

namespace pages {

// A row's two changing-element lists take 8 bytes a change, a change a
// column at most: at this width, within the 1 GiB that one page's rows may
// take however large its data.  (The lists hold only the changes the
// data can code, so a small stream takes little whatever its width.)
constexpr int G3_MOST_COLUMNS = int((uint64_t(1) << 30) / 8) - 4;

}  // namespace pages

#endif
