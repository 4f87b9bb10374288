// The HTML report of `morvane check --html`: one self-contained page with
// the summary and, for each damaged page, its file, page, fault and a
// thumbnail of the page as decoded, its damage marked.  Nothing in it is
// fetched: the thumbnails are PNGs in data: URIs, the style is inline, and
// there are no scripts.
#ifndef MORVANE_PAGES_REPORT_HTML_H
#define MORVANE_PAGES_REPORT_HTML_H

#include <cstdint>
#include <string>
#include <vector>

namespace pages {

// A thumbnail of a decoded page as the bytes of a palette PNG.  `packed`
// holds `rows` rows of `width` pixels (1 = black, first pixel in the top
// bit, (width + 7) / 8 bytes a row) of a page `length` rows long.  The page
// is scaled down, never up, to fit max_width x max_height, keeping its
// shape; each pixel is the share of black in its area, on a curve that
// keeps thin strokes of text visible.  Rows from `rows` on were not decoded
// and are hatched grey; the damaged rows [damage_top, damage_bottom) are
// tinted red; an orange line runs under the last clean row when clean_rows
// is below `length`.  A `length` below `rows` is taken as `rows`.  The same
// input gives the same bytes (no time chunk).  Empty when the page has no
// pixels, a bound is 0, or libpng fails.
std::string thumbnail_png(const unsigned char *packed, uint32_t width, uint32_t rows, uint32_t length,
                          uint32_t clean_rows, uint32_t damage_top, uint32_t damage_bottom,
                          uint32_t max_width = 240, uint32_t max_height = 340);

// The width and height of a PNG from its header; false if `png` does not
// start with a PNG signature and IHDR chunk.
bool png_size(const std::string &png, uint32_t *width, uint32_t *height);

// One damaged (or unreadable) page of the report.  `thumbnail_png` may be
// empty: the row then says that there is no image.
struct html_row {
    std::string file;
    uint32_t page = 0;      // 1-based; 0 for a file that could not be read
    std::string where;      // "strip 3", "tile 2", or empty
    std::string fault;
    std::string decoder;    // the decoder that saw the fault: "morvane" or "libtiff"
    std::string thumbnail_png;
};

struct html_summary {
    unsigned long files = 0, unreadable_files = 0;
    unsigned long pages = 0, clean = 0, damaged = 0, unreadable = 0, not_checked = 0;
    double seconds = 0;
};

// The whole report, as HTML5 text in UTF-8.  Every text is escaped, and
// bytes that are not UTF-8 show as U+FFFD.
std::string html_report(const html_summary &summary, const std::vector<html_row> &rows);

// `text` escaped for HTML text and quoted attribute values: & < > " ' as
// references, malformed UTF-8 as U+FFFD (one for each maximal bad
// sequence, as browsers decode it), control characters as their visible
// symbols (U+2400 to U+2421), C1 controls and noncharacters as U+FFFD.
// With `lines`, line feeds and tabs are kept as they are (for text shown
// with its line breaks).
std::string html_text(const std::string &text, bool lines = false);

// RFC 4648 base64, with padding.
std::string base64(const std::string &bytes);

}  // namespace pages

#endif
