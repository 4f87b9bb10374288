// The pages of a TIFF into images.
//
// One page gives one image.  Several pages go to one file per page when
// OUTPUT holds %d (or %03d ...), numbered from 1; else a PBM OUTPUT, or -,
// takes netpbm's multi-image stream (the images one after the other, as
// pnmsplit reads them) and raw output the rows one page after the other.
// A PNG holds one page.
#include "tiff_output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pages.h"

namespace {

// The length test must come first: for "-" against ".png" the sizes are 1 and 4, and s.size() - n
// would wrap around. The comparison is case-sensitive, so the caller tests ".png" and ".PNG"
// separately.
bool ends_with(const std::string &s, const char *tail) {
    const size_t n = strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The output name of page p: the pattern's one conversion filled in.
std::string page_name(const std::string &pattern, long p) {
    // Expects a pattern that page_pattern has accepted, since nothing is checked again here. For
    // "page-%03d.png" and page 7, j starts on the 0, so zeros is set, the digits give width 3,
    // "007" is appended, and copying resumes at ".png".
    std::string name;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            name += pattern[i];
            continue;
        }
        // A doubled %% stands for one literal % and takes no page number, the same reading as in
        // page_pattern.
        if (pattern[i + 1] == '%') {
            name += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        const bool zeros = pattern[j] == '0';
        int width = 0;
        while (pattern[j] >= '0' && pattern[j] <= '9') width = width * 10 + (pattern[j++] - '0');
        char number[32];
        snprintf(number, sizeof number, zeros ? "%0*ld" : "%*ld", width, p);
        name += number;
        i = j;  // the d
    }
    return name;
}

}  // namespace

// Scans for % signs, steps over each %% pair, and accepts one % followed by at most two digits and
// a d. "a%%b%03d" passes with *has_number true; "%003d" has three digits and fails, as do a
// trailing % and a second %d. After a failure *has_number may already be true, so callers must go
// by the return value.
bool page_pattern(const std::string &output, bool *has_number, std::string *error) {
    *has_number = false;
    for (size_t i = 0; i < output.size(); ++i) {
        if (output[i] != '%') continue;
        if (i + 1 < output.size() && output[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1, digits = 0;
        while (j < output.size() && output[j] >= '0' && output[j] <= '9') ++j, ++digits;
        if (j >= output.size() || output[j] != 'd' || digits > 2 || *has_number) {
            *error = "OUTPUT may hold one page number, as %d or %03d (%% for a %)";
            return false;
        }
        *has_number = true;
        i = j;
    }
    return true;
}

int page_output_begin(const tool::options &o, const std::string &input, page_output *out) {
    std::string error;
    if (!page_pattern(o.output, &out->numbered, &error)) return tool::fail(error, 2);
    // A format the user gave wins over the file name. Without one, a name such as "-" that has no
    // PNG ending gets PBM.
    out->format = o.format;
    if (!o.format_given)
        out->format = ends_with(o.output, ".png") || ends_with(o.output, ".PNG") ? tool::image_format::png
                                                                                 : tool::image_format::pbm;
    out->input = input;
    return 0;
}

int page_output_open(const tool::options &o, page_output *out) {
    // Numbered pages have no shared stream, so there is nothing to open yet; page_output_write
    // compares each page's own name with the input instead.
    if (out->numbered) return 0;
    if (o.output != "-" && !out->input.empty() && tool::same_file(out->input, o.output))
        return tool::fail(tool::shown(o.output) + " is both INPUT and OUTPUT", 2);
    return tool::output_open(o.output, &out->stream) ? 2 : 0;
}

bool page_output_write(const tool::options &o, page_output *out, long number, int width,
                       const std::vector<unsigned char> &rows, long count, int *status) {
    tool::page_image image;
    image.width = width;
    // Only a pointer is stored, so rows must stay unchanged until the write below has returned.
    image.rows = rows.data();
    image.count = count;
    if (!out->numbered) {
        if (tool::output_append(&out->stream, out->format, image)) return false;
        // page_output_finish uses this count to choose between finishing OUTPUT and abandoning it.
        ++out->appended;
        return true;
    }
    // From here on the function returns true even when this page fails: each page has its own
    // file, so a failure is recorded in *status and the caller goes on to the next page.
    const std::string file = page_name(o.output, number);
    if (!out->input.empty() && tool::same_file(out->input, file))
        *status = tool::fail(tool::shown(file) + " is both INPUT and OUTPUT", 2);
    else if (tool::write_output(file, out->format, image, &out->synced))
        *status = 2;
    // Syncing once SYNC_EVERY files have gathered spreads the work over a long document;
    // page_output_finish syncs whatever is left.
    if (out->synced.files.size() >= tool::SYNC_EVERY && page_output_sync(out)) *status = 2;
    return true;
}

int page_output_sync(page_output *out) {
    std::string folder;
    const int error = tool::sync_batch_flush(&out->synced, &folder);
    return error ? tool::file_error("write", folder, error) : 0;
}

int page_output_finish(page_output *out) {
    // Each numbered file was written in page_output_write, so only the last sync remains and the
    // stream is not touched.
    if (out->numbered) return page_output_sync(out);
    if (out->appended == 0) {
        tool::output_abandon(&out->stream);  // no page: OUTPUT is left as it was
        return 0;
    }
    return tool::output_finish(&out->stream) ? 2 : 0;
}

using namespace pages;

int run_tiff_command(const tool::options &o, const std::string &path, const std::string &name, void *file) {
    using tool::image_format;
    const char *in = name.c_str();
    tiff_input tiff;
#if defined(_WIN32)
    const bool opened = file ? tiff.open_handle(file, name) : tiff.open(path);
#else
    (void)file;
    const bool opened = tiff.open(path);
#endif
    page_output out;
    // Runs before the result of opening the TIFF is looked at, so a bad OUTPUT pattern is reported
    // ahead of an unreadable input. It is given path, not name, because the comparison with OUTPUT
    // needs the real file.
    if (page_output_begin(o, path, &out)) return 2;
    const bool numbered = out.numbered;
    const image_format format = out.format;
    if (!opened) return tool::fail("cannot read " + name + ": " + tiff.error(), 2);
    const long pages = long(tiff.pages());
    if (o.page > pages)
        return tool::fail(name + " has " + std::to_string(pages) + (pages == 1 ? " page" : " pages") +
                              ": there is no page " + std::to_string(o.page),
                          2);
    // A page option of 0 means none was chosen: a file of 5 pages then runs from 1 to 5, while
    // --page 3 makes both ends 3.
    const long first = o.page ? o.page : 1, last = o.page ? o.page : pages;
    // Refused before page_output_open, so this error comes up while OUTPUT is still untouched.
    if (!numbered && last > first && format == image_format::png)
        return tool::fail(name + " has " + std::to_string(pages) +
                              " pages and a PNG holds one: give OUTPUT a page number (page-%03d.png) or "
                              "choose one with --page N",
                          2);
    // One OUTPUT for every page, unless the pages have files of their own.
    if (page_output_open(o, &out)) return 2;
    block_decoder decoder;
    std::string error;
    if (!decoder.open(&error)) {
        // OUTPUT may already be open at this point, so it is given up before the error is
        // returned.
        tool::output_abandon(&out.stream);
        return tool::fail(error, 2);
    }
    int status = 0;
    bool walk_ended = false;
    // Both buffers live outside the loop and are reused from page to page; shown is filled only
    // for pages that have to be turned.
    std::vector<unsigned char> rows, shown;
    for (long p = first; p <= last; ++p) {
        // p counts from 1 as in messages and file names, while the decoder takes pages from 0.
        const page_outcome page = decode_tiff_page(&tiff, uint32_t(p - 1), &decoder, &rows);
        // The last directory without its link to a next one: a note.
        if (p == pages && !tiff.walk_note().empty() && !o.quiet)
            fprintf(stderr, "morvane: %s: %s\n", in, tiff.walk_note().c_str());
        if (page.walk_ended) {
            fprintf(stderr, "morvane: %s: %s\n", in, page.ending.c_str());
            status = std::max(status, 1);
            // Keeps the check after the loop from reporting a second message for a walk that has
            // already been reported here.
            walk_ended = true;
            break;
        }
        for (const page_message &m : page.messages)
            if (m.block)
                fprintf(stderr, "morvane: %s: page %ld, %s %u: %s\n", in, p, page.block_word(), m.block, m.text.c_str());
        // A skipped page leaves the status alone, so a file can still end with 0 after one.
        if (page.verdict == page_verdict::skipped) {
            fprintf(stderr, "morvane: %s: page %ld skipped: %s\n", in, p, page.ending.c_str());
            continue;
        }
        // No image is written for this page, but later pages are still tried; the 2 stays, since
        // the other updates only ever raise the status.
        if (page.verdict == page_verdict::unreadable) {
            fprintf(stderr, "morvane: %s: page %ld not decoded: %s\n", in, p, page.ending.c_str());
            status = 2;
            continue;
        }
        if (page.verdict == page_verdict::damaged && status < 1) status = 1;
        // Counts the rows really in the buffer, which for a damaged page can be fewer than
        // page.length; this count is what gets written.
        long count = long(rows.size() / size_t(tool::row_bytes(int(page.width))));
        if (!o.quiet) {
            if (page.verdict == page_verdict::clean)
                fprintf(stderr, "morvane: %s: page %ld: %ld %s decoded, clean\n", in, p, page.rows,
                        page.rows == 1 ? "row" : "rows");
            else
                fprintf(stderr, "morvane: %s: page %ld: %ld of %ld %s decoded, a fault in %s %u: %s\n", in, p,
                        count, page.length, page.length == 1 ? "row" : "rows", page.block_word(), page.fault_block,
                        page.ending.c_str());
        }
        // Rows the decoder decoded but did not write: the page is not
        // written whole.
        if (page.written_rows >= 0) {
            fprintf(stderr, "morvane: %s: page %ld: %s\n", in, p, page.written_note.c_str());
            status = std::max(status, 1);
        }
        // An image shows the page as its Orientation says; raw rows are
        // the library's, as stored.
        long width = page.width;
        // Points at the decoded rows unless the page has to be turned, which saves a copy in the
        // usual case.
        const std::vector<unsigned char> *image = &rows;
        // Orientation 1 is already upright, so only 2 to 8 need work. Values 5 to 8 swap the
        // sides, which is why width and count are passed by address: 1728 by 2200 pixels with
        // orientation 6 become 2200 by 1728. The messages above have by then used the stored row
        // count.
        if (format != image_format::raw && !o.stored_orientation && page.orientation >= 2 && page.orientation <= 8) {
            orient_rows(rows, page.width, count, page.orientation, &shown, &width, &count);
            image = &shown;
        }
        if (format == image_format::png && count == 0) {
            fprintf(stderr, "morvane: %s: page %ld: no PNG: a PNG image needs at least one row, and the page has none\n",
                    in, p);
            status = 2;
            continue;
        }
        // False means the one shared OUTPUT failed, so no later page could be written either and
        // the run stops. A failed page file only changes status.
        if (!page_output_write(o, &out, p, int(width), *image, count, &status)) return 2;
    }
    // A chain of directories that breaks off: the pages before the fault
    // are decoded, the file is damaged.
    if (!tiff.error().empty() && !o.page && !walk_ended) {
        // Reached only when the whole document was asked for: with --page, a break elsewhere in
        // the chain does not affect the result.
        fprintf(stderr, "morvane: %s: %s\n", in, tiff.error().c_str());
        status = std::max(status, 1);
    }
    // A failure to finish or sync overrides whatever the pages gave, even if each of them decoded
    // without a fault.
    if (page_output_finish(&out)) return 2;
    fflush(stderr);
    return status;
}
