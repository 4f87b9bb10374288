// A PDF's CCITT image through the decoders: Group 4 (K < 0) through the
// library, as a TIFF strip is; Group 3 (K >= 0) through the Group 3 codec,
// with PDF's parameters.  The rows are in PBM's sense, 1 = black as the
// page shows it: BlackIs1 and a Decode array of [1 0] each flip them.
#ifndef MORVANE_PDF_DECODE_H
#define MORVANE_PDF_DECODE_H

#include <cstddef>
#include <string>
#include <vector>

#include "check_record.h"
#include "page_decode.h"
#include "pdf_input.h"

namespace pages {

// Image i of an open PDF.  With `rows` not null its rows are put there:
// all of them when it is clean, else those decoded before the fault (a
// Group 3 image's all, damaged ones repeating the row above).  An image in
// another codec is not_checked.
page_outcome decode_pdf_image(pdf_input *pdf, size_t i, block_decoder *decoder, std::vector<unsigned char> *rows);

}  // namespace pages

#endif
