// The widest Group 3 page the page layer decodes, for the parts that read
// a file's parameters without the codec (PDF input).
#ifndef MORVANE_PAGES_G3_WIDTH_H
#define MORVANE_PAGES_G3_WIDTH_H

#include <cstdint>

namespace pages {

// Its two changing-element lists, 8 bytes a column, within the 1 GiB that
// one page's rows may take.
constexpr int G3_MOST_COLUMNS = int((uint64_t(1) << 30) / 8) - 4;

}  // namespace pages

#endif
