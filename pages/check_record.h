// The records of `morvane check`: every page of a file checked, each
// reported as a line of text (damaged and unreadable pages) or as a JSON
// object (every page), with the counts of the summary.  The command's
// workers send these over their pipes; the Python package and the tests
// read them as they are.
#ifndef MORVANE_PAGES_CHECK_RECORD_H
#define MORVANE_PAGES_CHECK_RECORD_H

#include <string>
#include <vector>

#include "bare_group3.h"
#include "page_decode.h"

namespace pages {

struct check_options {
    bool json = false;
    int width = 1728;     // of bare streams
    bare_coding coding = bare_coding::g4;  // of bare streams: .t6 files for g4, .g3 and .fax for the others
    bool align = false;   // of bare streams: each row's codes from a byte boundary
    bool views = false;   // a view of each damaged page, for the HTML report
    unsigned long long memory_limit = 0;  // the process's address-space limit, for the words of a file
                                          // that needs more (0: none)
};

// A damaged page as the HTML report shows it: where, what, and a
// thumbnail of the page as decoded (a PNG; empty where there is none: a
// build without libpng, a page decoded by libtiff's codecs).
struct damage_view {
    std::string file;
    uint32_t page = 0;   // 0 for the file as a whole
    std::string where;   // "strip 3", "tile 2", or ""
    std::string fault;
    std::string decoder;
    std::string png;
};

// What one file gave: the report's text and the counts of the summary.
struct file_report {
    unsigned long pages = 0, clean = 0, damaged = 0, unreadable = 0;  // pages
    unsigned long not_checked = 0;                                    // pages no decoder of the build reads
    unsigned long skipped = 0;                                        // thumbnails, not counted as pages
    unsigned long file_unreadable = 0;                                // 1 when the file could not be read
    unsigned long file_damaged = 0;                                   // 1 when its chain of directories breaks off
                                                                      // or a PDF page's content is damaged
    unsigned long repaired = 0;                                       // 1 for a PDF whose structure qpdf repaired
    unsigned long content_damaged = 0;                                // 1 for a PDF with a damaged content stream
    unsigned long unsearched = 0;                                     // PDF streams a limit left unsearched
    unsigned long no_ccitt = 0;                                       // 1 for a PDF with no CCITT image
    unsigned long long bytes = 0;                                     // the file's size
    std::string text;                                                 // the report's lines
    std::vector<damage_view> views;                                   // with check_options::views
};

// Checks every page of the file at `path`: a TIFF (told by its header), or
// a bare stream: named .t6 for Group 4, .g3 or .fax for Group 3 (by
// options.coding).

// Whether a file so named is a bare stream of the coding.
bool named_bare(const std::string &name, bare_coding coding);
// Whether `check -r` takes a file so named from a folder: .tif, .tiff,
// .pdf (in a build with PDF input) or a bare stream of the coding, in any
// case.  The Python package's folder walk asks the same.
bool taken_from_folder(const std::string &name, bare_coding coding);
file_report check_file(const std::string &path, const check_options &options, block_decoder *decoder);

// The same for a TIFF already open (from memory, say); `name` is the file
// in the records.
void check_tiff(tiff_input *tiff, const std::string &name, const check_options &options, block_decoder *decoder,
                file_report *r);

#if defined(MORVANE_WITH_PDF)
class pdf_input;
// The same for a PDF already open: each image a record, and a record of
// each note of the file: the repair of its structure by qpdf (a note), a
// page's damaged content (damage), a limit that left streams unsearched
// (a note).
void check_pdf(pdf_input *pdf, const std::string &name, const check_options &options, block_decoder *decoder,
               file_report *r);
#endif

// One page's record added to the file's report: its JSON line, or its text
// line when it is not clean, and the counts.
void add_page(file_report *r, const std::string &file, const page_outcome &page, bool json);

// The words of a file that needs more memory than the limit of
// check_options::memory_limit: "needs more than 1 GiB of memory ...".
std::string needs_memory(const check_options &options);
// "1 GiB", "512 MiB", "3000000 bytes".
std::string memory_words(unsigned long long bytes);

// A file that cannot be read at all: its record.
void file_failed(file_report *r, const std::string &file, const std::string &why, bool json);

// A JSON string of `text`: quotes, backslashes and control characters
// escaped; bytes that are not UTF-8 are written as the code points U+0080
// to U+00FF, so the line stays valid JSON whatever the file names hold.
std::string json_string(const std::string &text);

}  // namespace pages

#endif
