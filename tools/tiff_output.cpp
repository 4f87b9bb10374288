// The pages of a TIFF into images.
//
// One page gives one image.  Several pages go to one file per page when
// OUTPUT holds %d (or %03d ...), numbered from 1; else a PBM OUTPUT, or -,
// takes netpbm's multi-image stream (the images one after the other, as
// pnmsplit reads them) and raw output the rows one page after the other.
// A PNG holds one page.
#include "tiff_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(MORVANE_WITH_PNG)
#include <png.h>
#endif

#include "page_decode.h"
#include "tiff_input.h"

namespace {

bool ends_with(const std::string &s, const char *tail) {
    const size_t n = strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The output name of page p: the pattern's one conversion filled in.
std::string page_name(const std::string &pattern, long p) {
    std::string name;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            name += pattern[i];
            continue;
        }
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

bool same_file(const std::string &a, const std::string &b) {
    struct stat x {}, y {};
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino &&
           x.st_ino != 0;
}

#if defined(MORVANE_WITH_PNG)
// A 1-bit greyscale PNG: PNG's 0 is black, so the bits are inverted on the
// way.  libpng reports errors by longjmp; nothing here needs unwinding.
int write_png(FILE *out, long width, long rows, const unsigned char *data) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return ENOMEM;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return errno ? errno : EIO;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(rows), 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_invert_mono(png);
    const size_t stride = size_t(width + 7) / 8;
    for (long y = 0; y < rows; ++y) png_write_row(png, data + size_t(y) * stride);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return 0;
}
#endif

// One image of the page's rows; errno or 0.
int write_image(FILE *out, const std::string &format, long width, const std::vector<unsigned char> &rows) {
    const size_t stride = size_t(width + 7) / 8;
    const long count = long(rows.size() / stride);
    errno = 0;
    if (format == "png") {
#if defined(MORVANE_WITH_PNG)
        return write_png(out, width, count, rows.data());
#else
        return ENOTSUP;
#endif
    }
    if (format == "pbm" && fprintf(out, "P4\n%ld %ld\n", width, count) < 0) return errno ? errno : EIO;
    if (!rows.empty() && fwrite(rows.data(), 1, rows.size(), out) != rows.size()) return errno ? errno : EIO;
    return 0;
}

}  // namespace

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

int run_tiff_command(const tiff_command &c) {
    const char *in = c.input_name.c_str();
    bool numbered = false;
    std::string error;
    if (!page_pattern(c.output, &numbered, &error)) {
        fprintf(stderr, "morvane: %s\n", error.c_str());
        return 2;
    }
    std::string format = c.format;
    if (format.empty()) format = ends_with(c.output, ".png") ? "png" : ends_with(c.output, ".raw") ? "raw" : "pbm";
#if !defined(MORVANE_WITH_PNG)
    if (format == "png") {
        fprintf(stderr, "morvane: this morvane was built without PNG support (libpng)\n");
        return 2;
    }
#endif
    tiff_input tiff;
    if (!tiff.open(c.input)) {
        fprintf(stderr, "morvane: cannot read %s: %s\n", in, tiff.error().c_str());
        return 2;
    }
    const long pages = long(tiff.pages());
    if (c.page > pages) {
        fprintf(stderr, "morvane: %s has %ld page%s: there is no page %ld\n", in, pages, pages == 1 ? "" : "s", c.page);
        return 2;
    }
    const long first = c.page ? c.page : 1, last = c.page ? c.page : pages;
    if (!numbered && last > first && format == "png") {
        fprintf(stderr, "morvane: %s has %ld pages and a PNG holds one: give OUTPUT a page number (page-%%03d.png) or choose one with --page N\n",
                in, pages);
        return 2;
    }
    // One stream for every page, unless the pages have files of their own.
    FILE *stream = nullptr;
    if (!numbered) {
        if (c.output == "-") {
            stream = stdout;
        } else {
            if (same_file(c.input, c.output)) {
                fprintf(stderr, "morvane: %s is both INPUT and OUTPUT\n", in);
                return 2;
            }
            stream = fopen(c.output.c_str(), "wb");
            if (!stream) {
                fprintf(stderr, "morvane: cannot write %s: %s\n", c.output.c_str(), strerror(errno));
                return 2;
            }
        }
    }
    const std::string stream_name = c.output == "-" ? "standard output" : c.output;

    block_decoder decoder;
    if (!decoder.open(&error)) {
        fprintf(stderr, "morvane: %s\n", error.c_str());
        if (stream && stream != stdout) fclose(stream);
        return 2;
    }
    int status = 0;
    std::vector<unsigned char> rows;
    for (long p = first; p <= last; ++p) {
        const page_outcome page = decode_tiff_page(&tiff, uint32_t(p - 1), &decoder, &rows);
        for (const page_message &m : page.messages)
            if (m.block)
                fprintf(stderr, "morvane: %s: page %ld, %s %u: %s\n", in, p, page.block_word(), m.block, m.text.c_str());
        if (page.verdict == page_verdict::unreadable) {
            fprintf(stderr, "morvane: %s: page %ld not decoded: %s\n", in, p, page.ending.c_str());
            status = 2;
            continue;
        }
        if (page.verdict == page_verdict::damaged && status < 1) status = 1;
        if (!c.quiet) {
            if (page.verdict == page_verdict::clean)
                fprintf(stderr, "morvane: %s: page %ld: %ld rows decoded, clean\n", in, p, page.rows);
            else
                fprintf(stderr, "morvane: %s: page %ld: %ld of %ld rows decoded, a fault in %s %u: %s\n", in, p,
                        long(rows.size() / size_t((page.width + 7) / 8)), page.length, page.block_word(),
                        page.fault_block, page.ending.c_str());
        }
        if (format == "png" && rows.empty()) {
            fprintf(stderr, "morvane: %s: page %ld: no PNG: a PNG image needs at least one row, and the page has none\n",
                    in, p);
            status = 2;
            continue;
        }
        FILE *out = stream;
        std::string name = stream_name;
        if (numbered) {
            name = page_name(c.output, p);
            if (same_file(c.input, name)) {
                fprintf(stderr, "morvane: %s is both INPUT and OUTPUT\n", name.c_str());
                status = 2;
                continue;
            }
            out = fopen(name.c_str(), "wb");
            if (!out) {
                fprintf(stderr, "morvane: cannot write %s: %s\n", name.c_str(), strerror(errno));
                status = 2;
                continue;
            }
        }
        int failed = write_image(out, format, page.width, rows);
        if (numbered && fclose(out) != 0 && !failed) failed = errno ? errno : EIO;
        if (failed) {
            fprintf(stderr, "morvane: cannot write %s: %s\n", name.c_str(), strerror(failed));
            status = 2;
            if (!numbered) break;
        }
    }
    // A chain of directories that breaks off: the pages after it are lost.
    if (!tiff.error().empty() && !c.page) {
        fprintf(stderr, "morvane: %s: %s\n", in, tiff.error().c_str());
        status = 2;
    }
    if (stream) {
        const bool failed = stream == stdout ? fflush(stream) != 0 : fclose(stream) != 0;
        if (failed) {
            fprintf(stderr, "morvane: cannot write %s: %s\n", stream_name.c_str(), strerror(errno));
            status = 2;
        }
    }
    return status;
}
