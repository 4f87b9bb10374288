// A page through the library: a TIFF page block by block (each strip or
// tile its own T.6 stream), or a bare stream.  The page's rows are its
// blocks' rows in order, in PBM's sense (1 = black), exactly ImageLength of
// them when it is clean.
#ifndef MORVANE_PAGE_DECODE_H
#define MORVANE_PAGE_DECODE_H

#include <cstdint>
#include <string>
#include <vector>

#include "strip_decode.h"
#include "tiff_input.h"

namespace pages {

// `skipped`: a reduced-resolution image in another compression (a
// thumbnail beside the pages), passed over without counting as a fault.
// `not_checked`: a page that no decoder of the build reads (a codec left
// out of libtiff), counted apart, no fault by itself.
enum class page_verdict { clean, damaged, unreadable, skipped, not_checked };

struct page_message {
    uint32_t block;  // 1-based; 0 for the page as a whole
    std::string text;
};

// A Group 3 page's damage, as fax counts it: rows of the page.  A Group 4
// page has the first fault alone: its first row that is not clean.
struct fax_damage {
    long damaged_rows = 0;              // written as a copy of the row above
    long consecutive_damaged_rows = 0;  // the longest run of them
    long missing_rows = 0;              // rows the data did not hold, written white
    bool has_fault = false;             // the first fault:
    long fault_row = 0;                 //   its row of the page, 1-based
    uint32_t fault_block = 0;           //   its strip or tile, 1-based
    unsigned long fault_byte = 0;       //   its byte in that block, 1-based
    std::string fault_text;
};

struct page_outcome {
    uint32_t page = 1;          // 1-based
    long width = 0;
    long length = -1;           // ImageLength; -1 for a bare stream
    bool tiled = false;
    uint32_t blocks = 0;        // strips or tiles
    uint64_t bytes = 0;         // coded bytes
    page_verdict verdict = page_verdict::clean;
    long rows = 0;              // the rows before the first fault (all of them when clean); the
                                // rows kept may go on past a fault that was stepped over
    uint32_t fault_block = 0;   // 1-based block of the first fault, 0 for none
    int result = 0;             // the library's result for that block, or the last one
    std::string ending;         // how that block ended, or why the page could not be decoded
    std::vector<page_message> messages;
    // "morvane" for CCITT pages, "libtiff" for those its codecs check, ""
    // for a page no decoder saw.
    std::string decoder;
    uint16_t compression = 4;
    std::vector<std::string> notes;  // the directory's warnings
    bool walk_ended = false;         // its directory cannot be read: no page after it
    long fault_top = 0, fault_bottom = 0;  // the page's rows that the faulty block covers
    // Group 3 (Compression 2, 3, 32771): the damage measured, and the
    // file's own BadFaxLines, ConsecutiveBadFaxLines and CleanFaxData (-1
    // where it has no such tag), and why they are wrong, or "".
    bool group3 = false;
    fax_damage fax;
    long bad_fax_lines = -1, consecutive_bad_fax_lines = -1;
    int clean_fax_data = -1;
    std::string fax_tags_fault;
    // An image of a PDF: its name in the resources ("/Im0", or "inline
    // image 2") and its object number (-1 inline); `page` is its PDF page.
    bool pdf = false;
    std::string image;
    long object = -1;
    // A TIFF page's Orientation (1 to 8, 1 where it has none; a value
    // outside 1 to 8 as given), 0 for a bare stream or a PDF image.
    uint16_t orientation = 0;
    // The width of the rows decode() gave: `width`, or for a page shown
    // turned a quarter (Orientation 5 to 8) the rows it had.
    long rows_width = 0;
    // A strip whose decoded rows were not all written: the rows written,
    // from the page's first, fewer than `length`; -1 for none (every strip
    // of any height is written whole).
    long written_rows = -1;
    std::string written_note;
    // Where the image stands and whether anything paints it (pdf_input.h).
    std::string via, within;
    bool painted = true;
    long mask_of = -1;
    const char *block_word() const { return tiled ? "tile" : "strip"; }
};

// TIFF's Orientation: where the stored rows' first row and first column
// are shown.  1 row 0 at the top, column 0 at the left (as stored); 2
// mirrored left to right; 3 turned a half; 4 mirrored top to bottom; 5 to
// 8 the rows shown as columns: 5 row 0 at the left, column 0 at the top; 6
// row 0 at the right, column 0 at the top (turned a quarter clockwise); 7
// row 0 at the right, column 0 at the bottom; 8 row 0 at the left, column
// 0 at the bottom.  Another value is shown as stored.
inline bool orientation_turns(uint16_t orientation) { return orientation >= 5 && orientation <= 8; }
// `count` rows of `width` pixels, packed, as Orientation `orientation`
// shows them: into *shown, *shown_width wide, *shown_count rows (width
// and count swap for 5 to 8, where there are rows).  Pad bits stay 0.
void orient_rows(const std::vector<unsigned char> &rows, long width, long count, uint16_t orientation,
                 std::vector<unsigned char> *shown, long *shown_width, long *shown_count);

// Page p (0-based) of an open TIFF.  With `rows` not null, the page's rows
// are put there: all of them when it is clean, else those decoded before
// the fault (for a faulty strip, the rows the library wrote of it).  The
// first faulty block ends the page.  Strips and tiles of any height are
// written whole (the decoder's row write limit is lifted to a block's
// height); a strip whose decoded rows were not all written would keep
// those written and no rows after them, with `written_rows` and
// `written_note` to say so.  Rows are as stored; orient_rows() turns them.
// A Group 3 page (Compression 2, 3 or 32771) goes through the Group 3
// codec: its damaged rows are stepped over, so all its rows are there
// (damaged ones copies of the row above, missing ones white).
// A page in another compression is checked by libtiff's codecs when no
// rows are wanted (check); with `rows` it is refused, as the decode
// command decodes CCITT pages only.
page_outcome decode_tiff_page(tiff_input *tiff, uint32_t p, block_decoder *decoder,
                              std::vector<unsigned char> *rows);

// A bare stream of rows `width` wide in the file at `path`; its length is
// unknown, so only an EOFB with no fault message is clean.
// With `align`, each row's codes start on a byte boundary.
page_outcome decode_bare_page(const std::string &path, long size, int width, block_decoder *decoder,
                              std::vector<unsigned char> *rows, bool align = false);
// The same from bytes in memory.
page_outcome decode_bare_bytes(const unsigned char *bytes, size_t size, int width, block_decoder *decoder,
                               std::vector<unsigned char> *rows, bool align = false);

// One Group 3 stream through the codec with `p`, as a page's one block:
// its rows appended to *rows where given (up to `most_bytes` of them), its
// messages as block 1's, and the codec's damage and first fault into
// page->fax.  The rows the codec wrote.
long decode_group3_block(t4_decoder *d, const t4_params &p, const unsigned char *bytes, size_t size,
                         std::vector<unsigned char> *rows, uint64_t most_bytes, page_outcome *page);

// A Group 4 block's first fault (`o` not clean), block b whose first row
// is row top + 1 of the page, rows `width` wide, as page->fax's first
// fault, unless it has one at that row or above.
void note_group4_fault(page_outcome *page, uint32_t b, long top, long width, const block_outcome &o);

// A damaged Group 3 page's ending: "N damaged rows (at most M in a row)",
// and ", K missing rows" where rows are missing.
std::string fax_damage_words(const fax_damage &fax);

}  // namespace pages

#endif
