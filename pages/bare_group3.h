// A bare Group 3 stream as a page, for `morvane check --coding g3|g3-2d|rle`:
// decoded by the Group 3 codec, its damage counted as fax counts it.
#ifndef MORVANE_PAGES_BARE_GROUP3_H
#define MORVANE_PAGES_BARE_GROUP3_H

#include <string>
#include <vector>

#include "page_decode.h"
#include "t4_decode.h"

namespace pages {

// The coding of a bare stream: Group 4 (T.6), or Group 3: T.4 1D with
// EOLs, T.4 2D (an EOL and a tag bit before each row), or TIFF's CCITT RLE.
enum class bare_coding { g4, g3, g3_2d, rle };

// The codec's parameters for a bare Group 3 stream of rows `width` wide:
// the rows run to RTC or to the end of the data.  `align` (--align): each
// row from a byte boundary, after its EOL where it has one (RLE rows are
// aligned anyway).
t4_params bare_group3_params(bare_coding coding, int width, bool align = false);

// The page of the stream in `bytes`.  Its length is unknown, so it is
// clean when no row is damaged (a stream with EOLs that ends with no RTC
// has a note of it); with `rows` not null, all its rows are put there
// (damaged ones copies of the row above).
page_outcome decode_bare_group3(const unsigned char *bytes, size_t size, bare_coding coding, int width, t4_decoder *d,
                                std::vector<unsigned char> *rows, bool align = false);

}  // namespace pages

#endif
