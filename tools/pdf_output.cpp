// The CCITT images of a PDF into images, as the pages of a TIFF are
// (tiff_output.cpp): one file per image with %d in OUTPUT, else one PBM
// stream or raw rows one image after the other; a PNG holds one image.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "pages.h"
#include "pdf_decode.h"
#include "tiff_output.h"

using namespace pages;

namespace {

// "page 3, image /Im0 (object 12)", or "page 3, inline image 2", with
// where it stands when not on the page itself: "..., in pattern /P0", and
// ", not painted" for one that no content paints.
std::string where(const pdf_image &im) {
    return "page " + std::to_string(im.page) + ", " +
           (im.object >= 0 ? "image " + im.name + " (object " + std::to_string(im.object) + ")" : im.name) +
           (im.within.empty() ? "" : " in " + im.within) + (im.painted ? "" : ", not painted");
}

}  // namespace

int run_pdf_command(const tool::options &o, const std::string &path, const std::string &name,
                    const std::vector<unsigned char> *bytes) {
    using tool::image_format;
    const char *in = name.c_str();
    page_output out;
    if (page_output_begin(o, path, &out)) return 2;
    const bool numbered = out.numbered;
    const image_format format = out.format;
    // The reading under the memory limit, as check's workers have
    // it: a file qpdf would expand without bound fails, with words.
    check_options limit;
    limit.memory_limit = tool::limit_memory(o.memory_limit) ? o.memory_limit : 0;
    pdf_input pdf;
    bool opened = false;
    try {
        opened = bytes ? pdf.open_memory(bytes->data(), bytes->size(), name) : pdf.open(path);
    } catch (const std::bad_alloc &) {
    }
    if (!opened)
        return tool::fail("cannot read " + name + ": " + (pdf.out_of_memory() || pdf.error().empty()
                                                               ? needs_memory(limit) : pdf.error()), 2);
    int status = 0;
    // As check has them: a repaired structure and a limit are notes, a
    // page's damaged content is damage (status 1).
    for (const pdf_note &n : pdf.notes()) {
        const bool damage = n.what == pdf_note::kind::damaged;
        fprintf(stderr, "morvane: %s: %s%s\n", in, damage ? "" : "note: ", n.text.c_str());
        if (damage) status = std::max(status, 1);
    }
    const long pages = long(pdf.pdf_pages());
    if (o.page > pages)
        return tool::fail(name + " has " + std::to_string(pages) + (pages == 1 ? " page" : " pages") +
                              ": there is no page " + std::to_string(o.page),
                          2);
    // The images wanted, each with its number among the CCITT images.
    std::vector<std::pair<size_t, long>> chosen;
    long number = 0;
    for (size_t i = 0; i < pdf.images().size(); ++i) {
        const pdf_image &im = pdf.images()[i];
        if (im.ccitt) ++number;
        if (o.page && long(im.page) != o.page) continue;
        if (!im.ccitt) {
            if (!o.quiet) fprintf(stderr, "morvane: %s: %s: not decoded: %s\n", in, where(im).c_str(), im.codec.c_str());
            continue;
        }
        chosen.emplace_back(i, number);
    }
    if (chosen.empty()) {
        if (o.page)
            fprintf(stderr, "morvane: %s: page %d has no CCITT image; nothing is written\n", in, o.page);
        else
            fprintf(stderr, "morvane: %s: no CCITT image; nothing is written\n", in);
        fflush(stderr);
        return std::max(status, 1);
    }
    if (!numbered && chosen.size() > 1 && format == image_format::png)
        return tool::fail(name + " has " + std::to_string(chosen.size()) +
                              " CCITT images and a PNG holds one: give OUTPUT a number (page-%03d.png) or "
                              "choose a page with --page N",
                          2);
    if (page_output_open(o, &out)) return 2;
    block_decoder decoder;
    std::vector<unsigned char> rows;
    for (const auto &c : chosen) {
        const pdf_image &im = pdf.images()[c.first];
        const std::string at = where(im);
        page_outcome page;
        try {
            page = decode_pdf_image(&pdf, c.first, &decoder, &rows);
        } catch (const std::bad_alloc &) {
            rows.clear();
            rows.shrink_to_fit();
            fprintf(stderr, "morvane: %s: %s: not decoded: %s\n", in, at.c_str(), needs_memory(limit).c_str());
            status = 2;
            continue;
        }
        for (const page_message &m : page.messages)
            if (m.block) fprintf(stderr, "morvane: %s: %s: %s\n", in, at.c_str(), m.text.c_str());
        // How the image's colours are written, where they are not plainly
        // black and white.
        if (!o.quiet)
            for (const std::string &n : page.notes) fprintf(stderr, "morvane: %s: %s: %s\n", in, at.c_str(), n.c_str());
        // An image that cannot be read is status 2, as check has it; one in
        // a coding morvane does not decode is no fault.
        if (page.verdict == page_verdict::unreadable || page.verdict == page_verdict::not_checked) {
            fprintf(stderr, "morvane: %s: %s: not decoded: %s\n", in, at.c_str(), page.ending.c_str());
            if (page.verdict == page_verdict::unreadable) status = 2;
            continue;
        }
        if (page.verdict == page_verdict::damaged && status < 1) status = 1;
        const long count = long(rows.size() / size_t(tool::row_bytes(int(page.width))));
        if (!o.quiet) {
            if (page.verdict == page_verdict::clean)
                fprintf(stderr, "morvane: %s: %s: %ld %s decoded, clean\n", in, at.c_str(), page.rows,
                        page.rows == 1 ? "row" : "rows");
            else
                fprintf(stderr, "morvane: %s: %s: %ld %s decoded, %ld clean, a fault: %s\n", in, at.c_str(), count,
                        count == 1 ? "row" : "rows", page.rows, page.ending.c_str());
        }
        if (count == 0) {
            fprintf(stderr, "morvane: %s: %s: no image: it has no rows\n", in, at.c_str());
            status = std::max(status, 1);
            continue;
        }
        if (!page_output_write(o, &out, c.second, int(page.width), rows, count, &status)) return 2;
    }
    if (page_output_finish(&out)) return 2;
    fflush(stderr);
    return status;
}
