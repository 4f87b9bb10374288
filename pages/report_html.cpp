// The HTML report and its thumbnails.  See report_html.h.
#include "report_html.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>

namespace pages {
namespace {

// ---------------------------------------------------------------------------
// Thumbnails
// ---------------------------------------------------------------------------

// The palette: `levels` greys from black to white, the same greys tinted
// red, the two greys of the hatching plain and tinted, and the line.
constexpr int levels = 32;
// Index of the red twin of grey 0. Grey i and its twin lie exactly `levels` apart, so damage is
// marked by adding one constant: white is 31, tinted white 63.
constexpr int tinted = levels;
// Indices 64 to 67: adding 1 picks the dark stripe, adding 2 the tinted pair.
constexpr int hatch = 2 * levels;  // light, dark, then both tinted
constexpr int line = hatch + 4;
// 69 colours in all. The pixels are one-byte indices into an 8-bit palette PNG, so this may not
// pass 256.
constexpr int palette_size = line + 1;

constexpr png_color tint_colour = {216, 24, 24};
constexpr double tint_alpha = 0.32;
constexpr png_color line_colour = {240, 110, 0};
constexpr unsigned char hatch_light = 226, hatch_dark = 184;

png_color grey(unsigned char v) { return {v, v, v}; }

// Lays tint_colour over c, channel by channel. The two weights add up to 1, so no channel leaves
// 0..255. White becomes 243, 181, 181: red is 255 * 0.68 + 216 * 0.32 = 242.5, rounded.
png_color tint(png_color c) {
    auto mix = [](png_byte under, png_byte over) {
        return png_byte(std::lround(under * (1 - tint_alpha) + over * tint_alpha));
    };
    return {mix(c.red, tint_colour.red), mix(c.green, tint_colour.green), mix(c.blue, tint_colour.blue)};
}

// Fills the colours at the indices fixed by the constants above; thumbnail_png writes those
// indices without looking at the colours, so the two must change together. The greys run evenly
// from 0 at index 0 to 255 at index 31.
std::vector<png_color> thumbnail_palette() {
    std::vector<png_color> p(palette_size);
    for (int i = 0; i < levels; ++i) {
        p[i] = grey(png_byte(std::lround(255.0 * i / (levels - 1))));
        p[tinted + i] = tint(p[i]);
    }
    p[hatch] = grey(hatch_light);
    p[hatch + 1] = grey(hatch_dark);
    p[hatch + 2] = tint(p[hatch]);
    p[hatch + 3] = tint(p[hatch + 1]);
    p[line] = line_colour;
    return p;
}

// libpng reports errors by longjmp: quietly, back to encode_png.
void png_failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Without a handler of its own libpng would print its warnings to stderr.
void png_warned(png_structp, png_const_charp) {}

// Receives each piece of the PNG from libpng and adds it to the string handed to png_set_write_fn.
// An exception must not travel through libpng's C frames, so a failed append is turned into a
// libpng error.
void png_append(png_structp png, png_bytep data, png_size_t size) {
    auto *out = static_cast<std::string *>(png_get_io_ptr(png));
    bool full = false;
    try {
        out->append(reinterpret_cast<const char *>(data), size);
    } catch (...) {
        full = true;
    }
    // Raised only after the catch block is left: png_error ends in a longjmp, which would
    // otherwise jump out of a handler with its exception still alive.
    if (full) png_error(png, "out of memory");
}
// The output is a string, so there is nothing to flush. The function must still be given: for a
// null one libpng uses its default, which takes the io pointer for a FILE.
void png_flush(png_structp) {}

// The PNG's chunks, written through `png`; false where libpng failed.
// Nothing here has a destructor for the longjmp to pass over.
bool write_png(png_structp png, png_infop info, png_bytepp rows, uint32_t width, uint32_t height,
               const png_color *palette, int colours, std::string *out) {
    // Returns 0 when first called and 1 when png_failed jumps back. The jump needs this frame to
    // be still active, so the calls that write the PNG all stay inside this function.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, png_append, png_flush);
    // Depth 8 means one byte a pixel, the layout of the caller's rows, so they go in unpacked.
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette, colours);
    // The first indices are greys in order, so the row filters help
    // (a tenth smaller on a fax page), as does zlib's best.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    png_write_image(png, rows);
    // Null: no further text or time chunks follow the image.
    png_write_end(png, nullptr);
    return true;
}

// An 8-bit palette PNG of `pixels` (one index a pixel) into *out.
bool encode_png(const std::vector<png_byte> &pixels, uint32_t width, uint32_t height,
                const std::vector<png_color> &palette, std::string *out) {
    // The row pointers live in this frame and not in write_png, so the vector is freed normally
    // after a longjmp too. They point into `pixels`; the const_cast is there because
    // png_write_image takes non-const rows.
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(pixels.data()) + size_t(y) * width;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, png_warned);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // info is null when either structure could not be made, so this one test covers both. On
    // failure *out may hold the start of a PNG, which the caller has to drop.
    const bool written =
        info && write_png(png, info, rows.data(), width, height, palette.data(), int(palette.size()), out);
    // Reached after success and failure alike; it accepts the null pointers of a failed creation.
    png_destroy_write_struct(&png, &info);
    return written;
}

// Where each output pixel's area starts: out + 1 bounds over `in`, none
// empty (out <= in).
std::vector<uint32_t> box_edges(uint32_t in, uint32_t out) {
    // Edge i is in * i / out rounded down, with the product in 64 bits. For 10 pixels into 4 boxes
    // the edges are 0, 2, 5, 7, 10, so boxes differ by at most one pixel and together cover the
    // input without overlap. `out` must not be 0.
    std::vector<uint32_t> edges(size_t(out) + 1);
    for (uint32_t i = 0; i <= out; ++i) edges[i] = uint32_t(uint64_t(in) * i / out);
    return edges;
}

}  // namespace

// Scales a 1-bit page (1 = black, leftmost pixel in the high bit) down to a palette PNG. Each
// output row becomes the line, hatching, or the averaged pixels of its box of input rows, in that
// order of precedence. `rows` counts the rows present in `packed`, `length` those of the whole
// page, and the damage is the half-open range from damage_top to damage_bottom. Unusable sizes or
// a failed encoding give an empty string.
std::string thumbnail_png(const unsigned char *packed, uint32_t width, uint32_t rows, uint32_t length,
                          uint32_t clean_rows, uint32_t damage_top, uint32_t damage_bottom,
                          uint32_t max_width, uint32_t max_height) {
    // A page that decoded to more rows than its stated length is shown whole, and a length of 0
    // falls back on the decoded rows.
    length = std::max(length, rows);
    if (width == 0 || length == 0 || max_width == 0 || max_height == 0 || (rows > 0 && !packed)) return {};

    // The page's shape, scaled down to the tighter bound.
    uint32_t out_w, out_h;
    // Compares width / length with max_width / max_height by cross-multiplying, free of rounding.
    // A page of 1728 x 2200 in 200 x 300 gives 518400 >= 440000, so the width binds: out_w is 200
    // and out_h is (2200 * 200 + 864) / 1728 = 255.
    if (uint64_t(width) * max_height >= uint64_t(length) * max_width) {
        // The min keeps small pages at their own size. As nothing is enlarged, the out <= in that
        // box_edges needs holds in both directions.
        out_w = std::min(width, max_width);
        // Rounded to nearest, and at least 1: a very wide, low strip would otherwise come to 0
        // rows.
        out_h = uint32_t(std::max<uint64_t>(1, (uint64_t(length) * out_w + width / 2) / width));
    } else {
        out_h = std::min(length, max_height);
        out_w = uint32_t(std::max<uint64_t>(1, (uint64_t(width) * out_h + length / 2) / length));
    }
    const std::vector<uint32_t> xs = box_edges(width, out_w), ys = box_edges(length, out_h);

    // The line: the output row of the first row not clean, and the one
    // above (or below, at the top) when there is room for 2 pixels.
    const bool has_line = clean_rows < length;
    uint32_t line_top = 0, line_bottom = 0;  // output rows [line_top, line_bottom)
    if (has_line) {
        // The first edge past clean_rows, less one, is the box holding that row. With edges 0, 2,
        // 5, 7, 10 and 5 clean rows, upper_bound finds the 7 and the box is number 2. The edges
        // begin at 0 and end at length, which is above clean_rows here, so the result is in range.
        const uint32_t at = uint32_t(std::upper_bound(ys.begin(), ys.end(), clean_rows) - ys.begin()) - 1;
        line_top = at;
        line_bottom = at + 1;
        if (out_h >= 40) {
            if (at > 0) --line_top;
            else line_bottom = std::min(out_h, at + 2);
        }
    }

    // Bytes in a packed row, the last one padded: 1728 pixels take 216 bytes, 1729 take 217.
    const size_t stride = (size_t(width) + 7) / 8;
    std::vector<uint32_t> black(out_w);
    std::vector<png_byte> pixels(size_t(out_w) * out_h);
    for (uint32_t oy = 0; oy < out_h; ++oy) {
        const uint32_t y0 = ys[oy], y1 = ys[oy + 1];
        // Overlap of two half-open ranges. The last test is for an empty damage range: one with
        // top and bottom both 5 would otherwise count as touching the box 3..7.
        const bool damaged = y0 < damage_bottom && damage_top < y1 && damage_top < damage_bottom;
        png_byte *out = &pixels[size_t(oy) * out_w];
        // The line is drawn over whatever the row would have shown, tint and hatching included.
        if (has_line && oy >= line_top && oy < line_bottom) {
            std::fill(out, out + out_w, png_byte(line));
            continue;
        }
        if (y0 >= rows) {  // not decoded: diagonal hatching
            // Three dark pixels in every eight; adding oy moves the stripes one pixel to the left
            // with each row down.
            for (uint32_t ox = 0; ox < out_w; ++ox)
                out[ox] = png_byte(hatch + ((ox + oy) % 8 < 3 ? 1 : 0) + (damaged ? 2 : 0));
            continue;
        }
        // A box across the end of the decoded rows is averaged over the decoded ones only, so
        // missing rows don't pass for white. y0 < rows here, so this is at least 1 and can be
        // divided by.
        const uint32_t decoded = std::min(y1, rows) - y0;
        std::fill(black.begin(), black.end(), 0);
        for (uint32_t y = y0; y < y0 + decoded; ++y) {
            const unsigned char *row = packed + size_t(y) * stride;
            uint32_t ox = 0;  // the box of pixel x, found as x moves right
            for (size_t b = 0; b < stride; ++b) {
                // Skips eight white pixels at once, which on a mostly white page saves most of the
                // work.
                if (!row[b]) continue;
                // Stopping at width ignores the padding bits. A set one would also drive the
                // search for its box past the end of xs.
                for (uint32_t bit = 0, x = uint32_t(b * 8); bit < 8 && x < width; ++bit, ++x)
                    if (row[b] & (0x80 >> bit)) {
                        while (xs[ox + 1] <= x) ++ox;
                        ++black[ox];
                    }
            }
        }
        for (uint32_t ox = 0; ox < out_w; ++ox) {
            // The share of black, on a square-root curve: a stroke 2 pixels
            // wide in a box of 7 still comes out mid-grey.
            const double share = double(black[ox]) / (double(xs[ox + 1] - xs[ox]) * decoded);
            // 2 black pixels of 7 are a share of 0.286 with a root of 0.535, so the level is 0.465
            // * 31 = 14, a grey of 115. Without the root it would be 22, a grey of 181.
            const int level = int(std::lround((1 - std::sqrt(share)) * (levels - 1)));
            out[ox] = png_byte(level + (damaged ? tinted : 0));
        }
    }

    std::string png;
    // Whatever was written before the failure is dropped; html_report shows an empty string as "no
    // image".
    if (!encode_png(pixels, out_w, out_h, thumbnail_palette(), &png)) return {};
    return png;
}

// Reads the size from the fixed start of a PNG: 8 bytes of signature, the length 13 and the name
// of the IHDR chunk, then width and height, big-endian, at 16 and 20. Nothing after byte 24 is
// looked at. html_report also uses it to tell whether a row has a thumbnail.
bool png_size(const std::string &png, uint32_t *width, uint32_t *height) {
    static const char head[] = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR";
    // The length 16 is given explicitly because `head` contains zero bytes, at which a plain
    // string comparison would stop.
    if (png.size() < 24 || png.compare(0, 16, head, 16) != 0) return false;
    auto word = [&png](size_t at) {
        uint32_t v = 0;
        // The cast to unsigned char prevents sign extension: a byte of 0x80 in a signed char would
        // set all the bits above it.
        for (size_t i = 0; i < 4; ++i) v = v << 8 | uint32_t(static_cast<unsigned char>(png[at + i]));
        return v;
    };
    *width = word(16);
    *height = word(20);
    return *width > 0 && *height > 0;
}

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

std::string base64(const std::string &bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The exact final size, as every group of three bytes, begun or full, gives four digits: 4
    // bytes make 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = uint32_t(static_cast<unsigned char>(bytes[i])) << 16 |
                           uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                           uint32_t(static_cast<unsigned char>(bytes[i + 2]));
        // No mask needed: v has 24 bits, so this leaves 6.
        out += digits[v >> 18];
        out += digits[v >> 12 & 63];
        out += digits[v >> 6 & 63];
        out += digits[v & 63];
    }
    // One or two bytes are left over; the missing ones count as zero bits and '=' fills the group
    // to four. The single byte "M" (0x4D) gives 19 and 16, so "TQ==".
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const uint32_t v = uint32_t(static_cast<unsigned char>(bytes[i])) << 16 |
                           (two ? uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8 : 0);
        out += digits[v >> 18];
        out += digits[v >> 12 & 63];
        out += two ? digits[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

namespace {

// Writes cp as one to four bytes of UTF-8. It does not check for surrogates or values past
// U+10FFFF; html_text passes only control pictures and the replacement character, all of three
// bytes.
void append_utf8(std::string *out, uint32_t cp) {
    if (cp < 0x80) {
        *out += char(cp);
    } else if (cp < 0x800) {
        *out += char(0xC0 | cp >> 6);
        *out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out += char(0xE0 | cp >> 12);
        *out += char(0x80 | (cp >> 6 & 0x3F));
        *out += char(0x80 | (cp & 0x3F));
    } else {
        *out += char(0xF0 | cp >> 18);
        *out += char(0x80 | (cp >> 12 & 0x3F));
        *out += char(0x80 | (cp >> 6 & 0x3F));
        *out += char(0x80 | (cp & 0x3F));
    }
}

constexpr uint32_t replacement = 0xFFFD;

}  // namespace

// Makes bytes of any kind into valid UTF-8 for element text or a quoted attribute. Markup
// characters become entities, control characters visible pictures, and bad sequences U+FFFD. With
// `lines`, newline and tab stay as they are, for the cells styled pre-wrap; a carriage return
// still becomes a picture.
std::string html_text(const std::string &text, bool lines) {
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
    for (size_t i = 0; i < n;) {
        const unsigned char b = byte(i);
        if (b < 0x80) {
            switch (b) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default:
                if (lines && (b == '\n' || b == '\t')) out += char(b);
                else if (b < 0x20) append_utf8(&out, 0x2400 + b);  // the control pictures
                else if (b == 0x7F) append_utf8(&out, 0x2421);
                else out += char(b);
            }
            ++i;
            continue;
        }
        // A UTF-8 sequence: its length and the bounds of its second byte,
        // which rule out overlong forms, surrogates and code points past
        // U+10FFFF.  A bad byte ends the sequence without being taken.
        int more;
        unsigned low = 0x80, high = 0xBF;
        uint32_t cp;
        // 0xC0 and 0xC1 are left out, as they could only begin overlong forms of ASCII.
        if (b >= 0xC2 && b <= 0xDF) {
            more = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            more = 2;
            cp = b & 0x0F;
            // After 0xE0 a second byte below 0xA0 would code a value under 0x800, which fits in
            // two bytes; after 0xED one above 0x9F would begin a surrogate.
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            more = 3;
            cp = b & 0x07;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        } else {
            // A stray continuation byte, or one that can begin no sequence. One byte is taken, so
            // the loop moves on.
            append_utf8(&out, replacement);
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool whole = true;
        for (int k = 0; k < more; ++k, ++j) {
            if (j >= n || byte(j) < low || byte(j) > high) {
                whole = false;
                break;
            }
            cp = cp << 6 | (byte(j) & 0x3F);
            // Only the second byte has narrowed bounds; the later ones take the full range.
            low = 0x80;
            high = 0xBF;
        }
        // U+FDD0 to U+FDEF and the last two code points of every plane; the mask drops the plane,
        // so 0x1FFFE matches as 0xFFFE does.
        const bool noncharacter = (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
        // Below 0xA0 at this point are the controls U+0080 to U+009F, which are well-formed but
        // have no place in a page.
        if (!whole || cp < 0xA0 || noncharacter) append_utf8(&out, replacement);
        else out.append(text, i, j - i);
        // After a broken sequence j stands on the byte that broke it, which is then read afresh.
        // In E2 82 '<' the first two bytes give one U+FFFD and the '<' is still escaped.
        i = j;
    }
    return out;
}

// ---------------------------------------------------------------------------
// The page
// ---------------------------------------------------------------------------

namespace {

// Every size in whole pixels, so that the thumbnails land on the pixel grid
// and are drawn as they are, not resampled.
const char style[] = R"(
:root { color-scheme: light; --ink: #1d2430; --muted: #5b6573; --rule: #d9dee5; --damage: #c62828; }
* { box-sizing: border-box; }
body { margin: 0; padding: 24px 32px 48px; font: 15px/22px system-ui, "Segoe UI", "DejaVu Sans", sans-serif;
       color: var(--ink); background: #f4f6f8; }
h1 { margin: 0 0 4px; font-size: 24px; line-height: 32px; font-weight: 650; }
.verdict { margin: 0 0 18px; color: var(--muted); font-size: 16px; line-height: 24px; }
.verdict.bad { color: var(--damage); font-weight: 600; }
.summary { display: flex; flex-wrap: wrap; gap: 10px; margin: 0 0 18px; padding: 0; list-style: none; }
.summary li { min-width: 112px; padding: 10px 14px; background: #fff; border: 1px solid var(--rule);
              border-radius: 8px; }
.summary b { display: block; font-size: 22px; line-height: 28px; font-weight: 650;
             font-variant-numeric: tabular-nums; }
.summary span { display: block; color: var(--muted); font-size: 13px; line-height: 18px; }
.summary .bad b { color: var(--damage); }
.legend { display: flex; flex-wrap: wrap; gap: 18px; margin: 0 0 14px; color: var(--muted); font-size: 13px;
          line-height: 18px; }
.legend span { display: flex; align-items: center; height: 18px; }
.legend span::before { content: ""; width: 22px; height: 12px; margin-right: 6px; border: 1px solid #9aa3ad; }
.legend .tint::before { background: #f3b9b9; }
.legend .line::before { height: 3px; border: 0; background: #f06e00; }
.legend .hatch::before { background: repeating-linear-gradient(45deg, #b8b8b8 0 3px, #e2e2e2 3px 8px); }
table { width: 100%; border-collapse: separate; border-spacing: 0; background: #fff;
        border: 1px solid var(--rule); }
th, td { padding: 10px 12px; text-align: left; vertical-align: top; border-bottom: 1px solid var(--rule); }
tbody tr:last-child td { border-bottom: 0; }
th { position: sticky; top: 0; background: #e9edf1; font-size: 13px; font-weight: 600; color: #3a4350; }
tbody tr:nth-child(even) { background: #fafbfc; }
td.file { max-width: 340px; overflow-wrap: anywhere; font-weight: 600; }
td.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
td.where { white-space: nowrap; }
td.fault { max-width: 420px; color: var(--damage); }
td.fault, td.decoder { white-space: pre-wrap; overflow-wrap: anywhere; }
td.decoder { max-width: 360px; font: 13px/20px ui-monospace, "DejaVu Sans Mono", monospace; color: #333b47; }
td.image { width: 1%; }
td.image img { display: block; box-sizing: content-box; border: 1px solid #8d96a0; background: #fff; }
.none { color: var(--muted); font-style: italic; }
p.empty { padding: 18px; background: #fff; border: 1px solid var(--rule); border-radius: 8px; }
)";

std::string number(unsigned long v) { return std::to_string(v); }

// Puts value and label in as they are, so they must already be HTML; html_report passes numbers
// and fixed words.
std::string summary_item(const std::string &value, const char *label, bool bad = false) {
    return std::string(bad ? "<li class=\"bad\">" : "<li>") + "<b>" + value + "</b><span>" + label + "</span></li>\n";
}

std::string plural(unsigned long n, const char *one, const char *many) {
    return number(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Builds the whole page in one string. The verdict and the summary come from the counts in `s`,
// the table from `rows` alone, and nothing compares the two. Texts from a row pass through
// html_text before they are added.
std::string html_report(const html_summary &s, const std::vector<html_row> &rows) {
    std::string h;
    const bool bad = s.damaged || s.unreadable || s.unreadable_files || s.not_checked;
    std::string verdict;
    if (!bad) {
        verdict = "Every page is clean.";
    } else {
        // The damaged count always leads, even at zero, as in "0 damaged pages, 1 unreadable
        // page."; the other counts appear only when they are not zero.
        verdict = plural(s.damaged, "damaged page", "damaged pages");
        if (s.unreadable) verdict += ", " + plural(s.unreadable, "unreadable page", "unreadable pages");
        if (s.not_checked) verdict += ", " + number(s.not_checked) + " not checked";
        if (s.unreadable_files) verdict += ", " + plural(s.unreadable_files, "unreadable file", "unreadable files");
        verdict += ".";
    }
    char seconds[64];
    snprintf(seconds, sizeof seconds, "%.1f s", s.seconds);

    h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // Only data: images and the inline style: no script, font, frame or
    // request of any kind.  base-uri and form-action do not fall back on
    // default-src.
    h += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
         "style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'\">\n";
    h += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    h += "<link rel=\"icon\" href=\"data:,\">\n";  // no request for /favicon.ico
    h += "<title>morvane check: " + verdict + "</title>\n";
    h += "<style>" + std::string(style) + "</style>\n</head>\n<body>\n";
    h += "<h1>morvane check</h1>\n";
    h += std::string("<p class=\"verdict") + (bad ? " bad" : "") + "\">" + verdict + "</p>\n";

    h += "<ul class=\"summary\">\n";
    // The pointer from c_str() belongs to a temporary that lives until the end of this statement,
    // long enough for summary_item to copy it. Kept in a variable first, it would dangle.
    h += summary_item(number(s.files), s.unreadable_files ? ("files, " + number(s.unreadable_files) +
                                                              " unreadable").c_str() : "files",
                      s.unreadable_files > 0);
    h += summary_item(number(s.pages), "pages");
    h += summary_item(number(s.clean), "clean");
    h += summary_item(number(s.damaged), "damaged", s.damaged > 0);
    h += summary_item(number(s.unreadable), "unreadable", s.unreadable > 0);
    h += summary_item(number(s.not_checked), "not checked", s.not_checked > 0);
    h += summary_item(seconds, "time");
    h += "</ul>\n";

    if (rows.empty()) {
        h += "<p class=\"empty\">No damaged pages.</p>\n</body>\n</html>\n";
        return h;
    }
    // The swatches get their colours from `style`, apart from the thumbnail palette; a change to
    // the tint, line or hatch colours has to be made in both.
    h += "<div class=\"legend\"><span class=\"tint\">damaged rows</span><span class=\"line\">"
         "end of the clean rows</span><span class=\"hatch\">not decoded</span></div>\n";
    h += "<table>\n<thead><tr><th>File</th><th>Page</th><th>Where</th><th>Fault</th>"
         "<th>Decoder</th><th>Page as decoded</th></tr></thead>\n<tbody>\n";
    for (const html_row &r : rows) {
        const std::string file = html_text(r.file);
        // Page 0 means no page number: the cell stays blank and the image's alt text leaves out
        // "page N of".
        const std::string page = r.page ? number(r.page) : "";
        h += "<tr><td class=\"file\">" + file + "</td>";
        h += "<td class=\"num\">" + page + "</td>";
        h += "<td class=\"where\">" + html_text(r.where) + "</td>";
        h += "<td class=\"fault\">" + html_text(r.fault, true) + "</td>";
        h += "<td class=\"decoder\">" + html_text(r.decoder, true) + "</td>";
        uint32_t w = 0, ht = 0;
        // The PNG's own size goes into the width and height attributes, so the browser draws it
        // pixel for pixel and can lay out the table before decoding it. An empty or unrecognised
        // thumbnail takes the other branch.
        if (png_size(r.thumbnail_png, &w, &ht)) {
            h += "<td class=\"image\"><img src=\"data:image/png;base64," + base64(r.thumbnail_png) + "\" width=\"" +
                 std::to_string(w) + "\" height=\"" + std::to_string(ht) + "\" alt=\"" +
                 (r.page ? "page " + page + " of " : std::string()) + file + " as decoded\"></td>";
        } else {
            h += "<td class=\"image\"><span class=\"none\">no image</span></td>";
        }
        h += "</tr>\n";
    }
    h += "</tbody>\n</table>\n</body>\n</html>\n";
    return h;
}

}  // namespace pages
