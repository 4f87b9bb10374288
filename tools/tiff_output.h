// The command on a TIFF: every Group 4 page (or the one of --page) decoded
// and written as PBM, PNG or raw rows.
#ifndef MORVANE_TIFF_OUTPUT_H
#define MORVANE_TIFF_OUTPUT_H

#include <string>
#include <vector>

#include "morvane_tool.h"

// `path` is the TIFF to read (a copy of standard input, for -); `name` is
// how messages call it.  On Windows `file`, when given, is a HANDLE open on
// that copy, which is read in place of `path` and closed.  Exit status: 0
// every page clean, 1 a page with a fault, 2 a page or a file that cannot
// be read or written.
int run_tiff_command(const tool::options &o, const std::string &path, const std::string &name,
                     void *file = nullptr);

// Whether an OUTPUT holds a page number conversion (%d, %03d ...); false
// with *error set for any other conversion, or more than one.
bool page_pattern(const std::string &output, bool *has_number, std::string *error);

// Where the pages of a document go, for the TIFF and the PDF commands
// alike: with a page number in OUTPUT a file a page, else the one OUTPUT,
// the pages one after the other.
struct page_output {
    bool numbered = false;
    tool::image_format format = tool::image_format::pbm;  // PBM, PNG for a name ending in .png, or --format
    std::string input;  // the file read, which no page may be written over
    tool::output_file stream;
    long appended = 0;
    tool::sync_batch synced;  // the page files, synced together
};
// OUTPUT's pattern and format; exit status 2 (with its message) for a bad pattern.
int page_output_begin(const tool::options &o, const std::string &input, page_output *out);
// Opens the one OUTPUT where the pages are not numbered; status 2 on failure.
int page_output_open(const tool::options &o, page_output *out);
// Writes page `number`, `count` rows of `width` pixels: false when the one
// OUTPUT failed (the command stops with status 2); a page file not written
// sets *status to 2, and the next page is tried.
bool page_output_write(const tool::options &o, page_output *out, long number, int width,
                       const std::vector<unsigned char> &rows, long count, int *status);
// Syncs the page files written since the last sync; status 2 on failure.
int page_output_sync(page_output *out);
// Ends OUTPUT: left as it was when no page was written, the page files
// synced; status 2 on failure.
int page_output_finish(page_output *out);

#if defined(MORVANE_WITH_PDF)
// The command on a PDF: every CCITT image (or those of PDF page --page N)
// decoded and written as the pages of a TIFF are; `%d` numbers the images
// from 1, in the order of the pages and then of the images on each.
// `bytes`, when given, hold the file (standard input), read in place of
// `path`.  Exit status as run_tiff_command's.
int run_pdf_command(const tool::options &o, const std::string &path, const std::string &name,
                    const std::vector<unsigned char> *bytes = nullptr);
#endif

#endif
