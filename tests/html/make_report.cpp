// The browser test's two helpers:
//
//   make_report write REPORT.html SCRATCH_DIR
//     a report of three damaged pages: pages drawn by tiff_pages.h, coded
//     strip by strip (256 rows a strip) by libtiff, one strip's stream
//     damaged, and every strip decoded by the library up to the damaged
//     one, as check does; its messages are the decoder column.  A fourth
//     row is a file that could not be read, with no image.  The thumbnails
//     also go to SCRATCH_DIR/thumbnail-N.png.
//
//   make_report screenshot SHOT.png THUMBNAIL.png...
//     finds each thumbnail in the screenshot, pixel for pixel (drawn at its
//     own size, neither scaled nor blended), and counts the screenshot's
//     rows crossed by a red-tinted band and by an orange one, 200 pixels or
//     more (the damaged rows and the line under the clean rows: text,
//     however red, makes no such band); fails unless every thumbnail is
//     there and each brings a band of each.
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "libtiff_g4.h"
#include "morvane.h"
#include "report_html.h"
#include "tiff_pages.h"

namespace {

constexpr uint32_t strip_rows = 256;

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out.flush());
}

struct decoded_page {
    std::vector<unsigned char> rows;  // the rows kept, as check keeps them
    uint32_t clean = 0;               // rows before the fault
    uint32_t damage_top = 0, damage_bottom = 0;
    uint32_t strip = 0;               // the damaged strip, 1-based
    std::string fault, messages;
};

// The library on one strip's stream: its result, the rows it wrote, and
// what it printed on standard error.
int decode_strip(const std::vector<uint8_t> &stream, int width, const std::string &scratch,
                 std::string *rows, std::string *messages) {
    const std::string in = scratch + "/strip.t6", out = scratch + "/strip.rows", err = scratch + "/strip.err";
    if (!write_file(in, std::string(stream.begin(), stream.end()))) return -1;
    fflush(stderr);
    const int saved = dup(2);
    FILE *capture = fopen(err.c_str(), "w");
    if (saved < 0 || !capture) return -1;
    dup2(fileno(capture), 2);
    const int result = morvane(in.c_str(), out.c_str(), width, 0);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    fclose(capture);
    *rows = read_file(out);
    *messages = read_file(err);
    remove(in.c_str());
    remove(out.c_str());
    remove(err.c_str());
    return result;
}

// The sheet coded in strips by libtiff, strip `bad` (0-based) with four
// bytes zeroed half way through it, as a dropout on the line would leave
// it: 32 zero bits are no code word, nor the start of one.  The strips
// decoded in order up to the first that does not end clean.
bool damaged_page(const tiff_sheet &sheet, uint32_t bad, const std::string &scratch, decoded_page *page) {
    const size_t stride = size_t(sheet.stride());
    const std::string tiff = scratch + "/page.tif";
    for (uint32_t s = 0, top = 0; top < uint32_t(sheet.height); ++s, top += strip_rows) {
        const uint32_t n = std::min<uint32_t>(strip_rows, uint32_t(sheet.height) - top);
        const std::vector<uint8_t> part(sheet.rows.begin() + long(top * stride),
                                        sheet.rows.begin() + long((top + n) * stride));
        std::vector<uint8_t> stream;
        if (!libtiff_g4_encode(sheet.width, int(n), part, tiff.c_str(), &stream)) return false;
        if (s == bad)
            for (size_t i = stream.size() / 2; i < stream.size() / 2 + 4 && i < stream.size(); ++i) stream[i] = 0;
        std::string rows, messages;
        const int result = decode_strip(stream, sheet.width, scratch, &rows, &messages);
        const uint32_t kept = std::min<uint32_t>(n, uint32_t(rows.size() / stride));
        page->rows.insert(page->rows.end(), rows.begin(), rows.begin() + long(kept * stride));
        if (result == int(n) && messages.empty()) continue;  // clean
        // A damaged stream may decode on, garbled, without a message: the
        // clean rows are those equal to the sheet's.
        uint32_t same = 0;
        while (same < kept && memcmp(rows.data() + same * stride, part.data() + same * stride, stride) == 0) ++same;
        page->clean = top + same;
        page->fault = messages.empty() ? std::to_string(result) + " rows where " + std::to_string(n) + " were expected"
                                       : "the decoder stopped at row " + std::to_string(top + uint32_t(result));
        page->damage_top = top;
        page->damage_bottom = top + n;
        page->strip = s + 1;
        page->messages = messages;
        return true;
    }
    fprintf(stderr, "make_report: the damaged strip %u decoded clean\n", bad + 1);
    return false;
}

int write_report(const std::string &report, const std::string &scratch) {
    struct page_case {
        std::string file;
        sheet_kind kind;
        int width, height;
        uint32_t bad_strip;  // 0-based
    } cases[] = {
        {"archive/1998/invoice-0042.tif", sheet_kind::fax, 1728, 2200, 4},
        {"archive/1998/scan with dithered photo.tif", sheet_kind::scan, 1728, 2200, 1},
        {"inbox/<b>not bold</b> & \"quoted\" caf\xE9.tif", sheet_kind::fax, 1728, 1100, 3},
    };
    std::vector<pages::html_row> rows;
    uint32_t seed = 11;
    for (const page_case &c : cases) {
        const tiff_sheet sheet = draw_sheet(c.kind, c.width, c.height, seed++);
        decoded_page page;
        if (!damaged_page(sheet, c.bad_strip, scratch, &page)) return 1;
        const uint32_t decoded = uint32_t(page.rows.size() / size_t(sheet.stride()));
        pages::html_row row;
        row.file = c.file;
        row.page = 1;
        row.where = "strip " + std::to_string(page.strip);
        row.fault = page.fault + "; " + std::to_string(page.clean) + " rows clean before it";
        row.decoder = page.messages;
        row.thumbnail_png = pages::thumbnail_png(page.rows.data(), uint32_t(sheet.width), decoded,
                                                 uint32_t(sheet.height), page.clean, page.damage_top,
                                                 page.damage_bottom);
        if (row.thumbnail_png.empty()) return 1;
        printf("%s: %u of %d rows decoded, %u clean, strip %u; thumbnail %zu bytes\n", c.file.c_str(), decoded,
               sheet.height, page.clean, page.strip, row.thumbnail_png.size());
        if (!write_file(scratch + "/thumbnail-" + std::to_string(rows.size() + 1) + ".png", row.thumbnail_png))
            return 1;
        rows.push_back(row);
    }
    rows.push_back({"archive/1999/truncated.tif", 0, "", "unreadable: the file ends inside its header", "", ""});

    pages::html_summary s;
    s.files = 12;
    s.unreadable_files = 1;
    s.pages = 57;
    s.clean = 54;
    s.damaged = 3;
    s.seconds = 1.25;
    return write_file(report, pages::html_report(s, rows)) ? 0 : 1;
}

// ---------------------------------------------------------------------------
// The screenshot
// ---------------------------------------------------------------------------
void png_failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet(png_structp, png_const_charp) {}

struct rgb_image {
    std::vector<unsigned char> pixels;  // RGB
    uint32_t width = 0, height = 0;
    const unsigned char *row(uint32_t y) const { return &pixels[size_t(y) * width * 3]; }
};

// A PNG as RGB rows; nothing with a destructor across the longjmp.
bool read_rgb(png_structp png, png_infop info, FILE *in, rgb_image *out) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, in);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_set_strip_alpha(png);
    png_set_strip_16(png);
    png_read_update_info(png, info);
    out->width = png_get_image_width(png, info);
    out->height = png_get_image_height(png, info);
    if (png_get_rowbytes(png, info) != size_t(out->width) * 3) return false;
    out->pixels.assign(size_t(out->width) * out->height * 3, 0);
    for (uint32_t y = 0; y < out->height; ++y) png_read_row(png, &out->pixels[size_t(y) * out->width * 3], nullptr);
    png_read_end(png, nullptr);
    return true;
}

bool load_png(const char *path, rgb_image *image) {
    FILE *in = fopen(path, "rb");
    if (!in) {
        fprintf(stderr, "make_report: cannot open %s\n", path);
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, png_quiet);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool read = info && read_rgb(png, info, in, image);
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(in);
    if (!read) fprintf(stderr, "make_report: %s is not a PNG\n", path);
    return read;
}

// Where `part` is in `whole`, pixel for pixel; false if nowhere.
bool find(const rgb_image &whole, const rgb_image &part, uint32_t *at_x, uint32_t *at_y) {
    if (part.width == 0 || part.width > whole.width || part.height > whole.height) return false;
    const size_t bytes = size_t(part.width) * 3;
    for (uint32_t y = 0; y + part.height <= whole.height; ++y)
        for (uint32_t x = 0; x + part.width <= whole.width; ++x) {
            uint32_t r = 0;
            while (r < part.height && memcmp(whole.row(y + r) + size_t(x) * 3, part.row(r), bytes) == 0) ++r;
            if (r == part.height) {
                *at_x = x;
                *at_y = y;
                return true;
            }
        }
    return false;
}

// The longest run of pixels in row y for which `is` holds.
template <typename Test>
uint32_t longest_run(const rgb_image &image, uint32_t y, Test is) {
    uint32_t longest = 0, run = 0;
    const unsigned char *p = image.row(y);
    for (uint32_t x = 0; x < image.width; ++x, p += 3) {
        run = is(p[0], p[1], p[2]) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

int check_screenshot(const char *path, const std::vector<const char *> &thumbnails) {
    rgb_image shot;
    if (!load_png(path, &shot)) return 1;
    bool all = true;
    for (const char *t : thumbnails) {
        rgb_image thumbnail;
        uint32_t x = 0, y = 0;
        if (!load_png(t, &thumbnail)) return 1;
        const bool found = find(shot, thumbnail, &x, &y);
        if (found) printf("%s (%ux%u): at %u,%u\n", t, thumbnail.width, thumbnail.height, x, y);
        else printf("%s (%ux%u): not in the screenshot\n", t, thumbnail.width, thumbnail.height);
        all = all && found;
    }
    auto tinted = [](int r, int g, int b) { return r > g + 40 && r > b + 40 && std::abs(g - b) < 8; };
    auto orange = [](int r, int g, int b) { return r > 200 && g > 60 && g < 170 && b < 40; };
    long tinted_rows = 0, line_rows = 0;
    for (uint32_t y = 0; y < shot.height; ++y) {
        tinted_rows += longest_run(shot, y, tinted) >= 200;
        line_rows += longest_run(shot, y, orange) >= 200;
    }
    const long n = long(thumbnails.size());
    printf("%s: %ux%u; %ld rows crossed by a tinted band, %ld by an orange one\n", path, shot.width, shot.height,
           tinted_rows, line_rows);
    return all && tinted_rows >= n && line_rows >= n ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 4) return write_report(argv[2], argv[3]);
    if (mode == "screenshot" && argc >= 3)
        return check_screenshot(argv[2], std::vector<const char *>(argv + 3, argv + argc));
    fprintf(stderr, "usage: make_report write REPORT.html SCRATCH_DIR\n"
                    "       make_report screenshot SHOT.png THUMBNAIL.png...\n");
    return 2;
}
