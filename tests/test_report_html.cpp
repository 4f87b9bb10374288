// check's HTML report (pages/report_html.cpp): the escaping of hostile file
// names, base64, and the thumbnails read back with libpng.
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "report_html.h"
#include "tiff_pages.h"

namespace {

using pages::base64;
using pages::html_text;
using pages::thumbnail_png;

// ---------------------------------------------------------------------------
// A PNG read back by libpng, as RGB.
// ---------------------------------------------------------------------------
struct rgb {
    // Signed ints, so the colour tests can subtract one channel from another and get a negative
    // result.
    int r = 0, g = 0, b = 0;
};

// Filled in by read_png. The pixels are stored row after row at 3 bytes each, whatever colour type
// the PNG itself uses.
struct image {
    uint32_t width = 0, height = 0;
    // -1 is no PNG colour type, so an image whose header was never read cannot match an expected
    // one.
    int colour_type = -1, bit_depth = 0;
    std::vector<unsigned char> pixels;  // RGB
    // No bounds check: x must be below width and y below height.
    rgb at(uint32_t x, uint32_t y) const {
        const unsigned char *p = &pixels[(size_t(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

// The read position that libpng hands back to read_bytes. It only points to the string, which must
// outlive the decoding.
struct png_source {
    const std::string *bytes;
    size_t at;
};

// libpng's read callback: it must deliver exactly `size` bytes or raise an error, as there is no
// way to report a short read.
void read_bytes(png_structp png, png_bytep data, png_size_t size) {
    auto *s = static_cast<png_source *>(png_get_io_ptr(png));
    // png_error does not return: it goes through failed() and jumps to the setjmp in read_png, so
    // the copy below cannot run past the string.
    if (s->at + size > s->bytes->size()) png_error(png, "short PNG");
    memcpy(data, s->bytes->data() + s->at, size);
    s->at += size;
}

// The warning handler: warnings are dropped and do not make a decode fail.
void quiet(png_structp, png_const_charp) {}
// libpng requires that an error handler does not return. The 1 becomes the result of setjmp in
// read_png, which then returns false.
void failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// The image through `png`; false where libpng failed.  Nothing here has a
// destructor for the longjmp to pass over: the pixels are sized first.
bool read_png(png_structp png, png_infop info, png_source *source, image *out) {
    // Must come before the libpng calls below, since an error in one of them lands here. The jump
    // is only valid while this function is still running.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, source, read_bytes);
    png_read_info(png, info);
    out->width = png_get_image_width(png, info);
    out->height = png_get_image_height(png, info);
    // Taken before the conversions below are set up, so these are the file's own type and depth: a
    // palette image is reported as palette although its pixels come out as RGB.
    out->colour_type = png_get_color_type(png, info);
    out->bit_depth = png_get_bit_depth(png, info);
    // Together the four conversions bring any PNG to 8-bit RGB: palettes and low depths are
    // expanded, grey is tripled, alpha is dropped and 16 bits are cut to 8.
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_set_strip_alpha(png);
    png_set_strip_16(png);
    // Makes png_get_rowbytes give the row size after the conversions instead of the size stored in
    // the file.
    png_read_update_info(png, info);
    // png_read_row writes a full row without knowing the buffer's size, so a row of any other
    // length would overrun the pixels.
    if (png_get_rowbytes(png, info) != size_t(out->width) * 3) return false;
    out->pixels.assign(size_t(out->width) * out->height * 3, 0);
    for (uint32_t y = 0; y < out->height; ++y) png_read_row(png, &out->pixels[size_t(y) * out->width * 3], nullptr);
    // Reads on through IEND, so a PNG that breaks off after its last pixel row is refused too.
    png_read_end(png, nullptr);
    return true;
}

// false if libpng refuses the bytes.
bool decode(const std::string &bytes, image *out) {
    png_source source{&bytes, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, failed, quiet);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // info is null when either create call failed, so read_png gets two usable structs or is not
    // called.
    const bool read = info && read_png(png, info, &source, out);
    // Reached on success and on failure alike, because read_png turns libpng's jump into an
    // ordinary return. It accepts null pointers.
    png_destroy_read_struct(&png, &info, nullptr);
    return read;
}

// The chunk types of a PNG in order.
std::vector<std::string> chunks(const std::string &png) {
    std::vector<std::string> types;
    // Starts behind the 8-byte signature. A chunk is listed once its length and type fit; its data
    // and CRC are not checked.
    for (size_t at = 8; at + 8 <= png.size();) {
        uint32_t length = 0;
        // Lengths are big-endian. The cast keeps a byte of 0x80 or more from being sign-extended
        // where char is signed, which would set all the higher bits.
        for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>(png[at + i]);
        types.push_back(png.substr(at + 4, 4));
        // 12 is the length field, the type and the CRC, 4 bytes each. IHDR with its 13 data bytes
        // starts at 8, so the next chunk starts at 33.
        at += 12 + size_t(length);
    }
    return types;
}

bool white(rgb c) { return c.r == 255 && c.g == 255 && c.b == 255; }
// Black and white count as grey too; only a tint fails.
bool grey(rgb c) { return c.r == c.g && c.g == c.b; }
// Green and blue must nearly match, which keeps orange out: its green lies above 60 and its blue
// below 40.
bool reddish(rgb c) { return c.r > c.g + 40 && c.r > c.b + 40 && std::abs(c.g - c.b) < 8; }
bool orange(rgb c) { return c.r > 200 && c.g > 60 && c.g < 170 && c.b < 40; }

// A page of `width` x `length`, every pixel black or every pixel white.
std::vector<unsigned char> plain_page(uint32_t width, uint32_t length, bool black) {
    // Rows are padded to whole bytes: 1728 pixels take 216 bytes, 100 pixels take 13.
    const size_t stride = (width + 7) / 8;
    // A 0 bit is white and a 1 bit black, with the leftmost pixel in a byte's highest bit. All
    // zeros is therefore already the white page.
    std::vector<unsigned char> rows(stride * length, 0);
    // Sets pixels one by one rather than filling with 0xFF, so the padding bits at the end of a
    // row stay 0.
    if (black)
        for (uint32_t y = 0; y < length; ++y)
            for (uint32_t x = 0; x < width; ++x) rows[y * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
    return rows;
}

// The thumbnail of a page, decoded; fails the test where it cannot be.
image thumbnail(const std::vector<unsigned char> &rows, uint32_t width, uint32_t decoded, uint32_t length,
                uint32_t clean, uint32_t top, uint32_t bottom, uint32_t max_w = 240, uint32_t max_h = 340) {
    // `decoded` is the number of rows present in `rows`, `length` the number the whole page should
    // have; `top` and `bottom` bound the damaged rows, bottom excluded.
    const std::string png = thumbnail_png(rows.data(), width, decoded, length, clean, top, bottom, max_w, max_h);
    image im;
    // EXPECT, because ASSERT needs a function that returns void. After a failure the caller gets
    // whatever read_png had filled in, a 0 x 0 image if it never reached the header.
    EXPECT_TRUE(decode(png, &im)) << "libpng refused the thumbnail";
    return im;
}

// The first page row in output row y of a thumbnail `height` rows high of a
// page `length` rows long: the page's rows shared out evenly.
uint32_t first_row(uint32_t y, uint32_t length, uint32_t height) { return uint32_t(uint64_t(y) * length / height); }

// The output row holding page row r.
uint32_t row_of(uint32_t r, uint32_t length, uint32_t height) {
    // Moves down until the next output row would start past r, and stops at the last row at the
    // latest. For page row 900 of 2200 in 306 output rows: row 125 starts at 898 and row 126 at
    // 905, so the result is 125.
    uint32_t y = 0;
    while (y + 1 < height && first_row(y + 1, length, height) <= r) ++y;
    return y;
}

// ---------------------------------------------------------------------------
// Escaping
// ---------------------------------------------------------------------------
const std::string fffd = "\xEF\xBF\xBD";

// One input and its exact expected output; `what` only names the case in a failure message.
struct escape_case {
    const char *what;
    std::string in;
    std::string out;
    // Passed to html_text as its second argument: true keeps line feeds and tabs, as in messages,
    // false shows a line feed as a visible symbol, as in names.
    bool lines;
};

TEST(report_html, escapes_hostile_names) {
    // A sequence that starts well and is cut short gives one U+FFFD, while in overlong forms and
    // surrogates each byte gives its own. Control characters become their pictures: 0x0A turns
    // into U+240A, bytes E2 90 8A. Literals such as "\x8A" "b" are split because the hex escape
    // would otherwise swallow the b, and the NUL case passes its length because a plain literal
    // would end at the NUL.
    const escape_case cases[] = {
        {"plain", "scan_0001.tif", "scan_0001.tif", false},
        {"markup", "<script>alert(1)</script>.tif", "&lt;script&gt;alert(1)&lt;/script&gt;.tif", false},
        {"ampersand", "a&b.tif", "a&amp;b.tif", false},
        {"reference stays text", "&amp;&#60;", "&amp;amp;&amp;#60;", false},
        {"quotes out of an attribute", "x\" onerror=\"alert(1)' y", "x&quot; onerror=&quot;alert(1)&#39; y", false},
        {"valid UTF-8 kept", "Z\xC3\xBCrich \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80.tif",
         "Z\xC3\xBCrich \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80.tif", false},
        {"byte order mark kept", "\xEF\xBB\xBFname", "\xEF\xBB\xBFname", false},
        {"Latin-1 byte", "caf\xE9.tif", "caf" + fffd + ".tif", false},
        {"bad lead byte does not take the quote after it", "\xE9\"><b>", fffd + "&quot;&gt;&lt;b&gt;", false},
        {"0xFF", "\xFF", fffd, false},
        {"lone continuation byte", "a\x80z", "a" + fffd + "z", false},
        {"sequence cut by the end", "x\xE6\x9D", "x" + fffd, false},
        {"sequence cut by ASCII", "\xE6\x9D<", fffd + "&lt;", false},
        {"overlong slash, 2 bytes", "\xC0\xAF", fffd + fffd, false},
        {"overlong slash, 3 bytes", "\xE0\x80\xAF", fffd + fffd + fffd, false},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd, false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, false},
        {"C1 control (NEL)", "a\xC2\x85z", "a" + fffd + "z", false},
        {"noncharacter U+FFFE", "\xEF\xBF\xBE", fffd, false},
        {"noncharacter U+10FFFF", "\xF4\x8F\xBF\xBF", fffd, false},
        {"line feed in a name shows", "a\nb", "a\xE2\x90\x8A" "b", false},
        {"escape sequence shows", "\x1B[31mred", "\xE2\x90\x9B[31mred", false},
        {"NUL shows", std::string("a\0b", 3), "a\xE2\x90\x80" "b", false},
        {"DEL shows", "a\x7F", "a\xE2\x90\xA1", false},
        {"line feed and tab kept in messages", "a\n\tb<", "a\n\tb&lt;", true},
        {"carriage return shows in messages", "a\r\n", "a\xE2\x90\x8D\n", true},
    };
    for (const escape_case &c : cases) EXPECT_EQ(html_text(c.in, c.lines), c.out) << c.what;
}

// Whether `s` is well-formed UTF-8 (no overlong forms or surrogates).
bool utf8(const std::string &s) {
    // Decodes on its own rather than through html_text, so a mistake there cannot hide itself in
    // the page test.
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        // The length comes from the lead byte's top bits: 110 means 2, 1110 means 3, 11110 means
        // 4. 0 marks a continuation byte or a lead that UTF-8 does not have.
        size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        // The mask keeps the lead byte's payload: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4.
        uint32_t cp = n == 1 ? b : b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            const unsigned char c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3F);
        }
        // The smallest code point that needs n bytes, indexed by n. C0 AF decodes to 0x2F, below
        // 0x80, and is rejected as overlong.
        static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
        i += n;
    }
    return true;
}

size_t count(const std::string &s, const std::string &what) {
    size_t n = 0;
    // Steps on by one character, so overlapping matches count as well.
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// The values of every `name="..."` attribute in the page.
std::vector<std::string> attributes(const std::string &html, const std::string &name) {
    std::vector<std::string> values;
    // The leading space keeps a longer name that merely ends in `name` from matching. Escaped text
    // cannot match either, since its quotes have become &quot;.
    const std::string key = " " + name + "=\"";
    for (size_t at = html.find(key); at != std::string::npos; at = html.find(key, at + 1)) {
        const size_t start = at + key.size();
        // If the closing quote is missing, find returns npos and substr takes everything to the
        // end, so the value shows up as wrong in the caller's comparison.
        values.push_back(html.substr(start, html.find('"', start) - start));
    }
    return values;
}

// All figures differ, so a count printed under the wrong label is noticed. The page counts add up:
// 960 + 13 + 3 + 1 = 977.
pages::html_summary some_summary() {
    pages::html_summary s;
    s.files = 41;
    s.unreadable_files = 2;
    s.pages = 977;
    s.clean = 960;
    s.damaged = 13;
    s.unreadable = 3;
    s.not_checked = 1;
    s.seconds = 12.34;
    return s;
}

TEST(report_html, page_keeps_hostile_text_as_text) {
    const std::vector<unsigned char> page = plain_page(64, 80, false);
    // Small enough not to be scaled, so the size checks below can expect 64 x 80. With 40 of 80
    // rows decoded and damage from 24 to 48, the image holds marks as well.
    const std::string png = thumbnail_png(page.data(), 64, 40, 80, 30, 24, 48);
    // Tags, both kinds of quote, an ampersand, closing tags that would end the table, and a byte
    // that is not UTF-8.
    const std::string hostile = "<img src=x onerror=alert(1)>\"'&</td></table><script>x()</script>\xFF.tif";
    // The third row has no PNG: it must give the one "no image" below, and the other two the two
    // img tags.
    std::vector<pages::html_row> rows = {
        {hostile, 3, "strip <2>", "fault </td>\nline 2", "<script>", png},
        {"plain.tif", 1, "strip 1", "bad code", "", png},
        {"gone.tif", 0, "", "unreadable: not a TIFF", "", ""},
    };
    const std::string html = pages::html_report(some_summary(), rows);

    EXPECT_TRUE(utf8(html));
    EXPECT_EQ(html.find(hostile), std::string::npos);
    // The report uses no script of its own, so any match would have come from the file name or the
    // other texts.
    EXPECT_EQ(count(html, "<script"), 0u);
    EXPECT_NE(html.find(html_text(hostile)), std::string::npos);
    EXPECT_NE(html.find("fault &lt;/td&gt;\nline 2"), std::string::npos);
    EXPECT_EQ(count(html, "<tr>"), rows.size() + 1);  // and the head's
    EXPECT_EQ(count(html, "<td class=\"file\">"), rows.size());
    // An unescaped name would add an img tag of its own and raise this count.
    EXPECT_EQ(count(html, "<img "), 2u);
    EXPECT_EQ(count(html, "no image"), 1u);

    // Nothing to fetch: every source and link is a data: URI, and the
    // policy allows nothing else.
    EXPECT_NE(html.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
                        "style-src 'unsafe-inline';"),
              std::string::npos);
    // A policy in a meta tag does not cover what stands before it, so it has to precede the
    // styles.
    EXPECT_LT(html.find("Content-Security-Policy"), html.find("<style>"));
    const std::vector<std::string> sources = attributes(html, "src");
    ASSERT_EQ(sources.size(), 2u);
    for (const std::string &src : sources) EXPECT_EQ(src, "data:image/png;base64," + base64(png));
    // rfind with position 0 is a prefix test. No number of links is required; the loop passes if
    // there are none.
    for (const std::string &href : attributes(html, "href")) EXPECT_EQ(href.rfind("data:", 0), 0u) << href;

    // The image's size as its attributes, and alt text with the escaped name.
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(pages::png_size(png, &w, &h));
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 80u);
    for (const std::string &v : attributes(html, "width")) EXPECT_EQ(v, "64");
    for (const std::string &v : attributes(html, "height")) EXPECT_EQ(v, "80");
    const std::vector<std::string> alts = attributes(html, "alt");
    ASSERT_EQ(alts.size(), 2u);
    // The name goes through html_text here too: a raw quote in it would end the attribute early.
    EXPECT_EQ(alts[0], "page 3 of " + html_text(hostile) + " as decoded");
}

TEST(report_html, summary_comes_first) {
    const std::string html = pages::html_report(some_summary(), {{"a.tif", 1, "strip 1", "bad", "", ""}});
    // Each number is searched together with its label, so swapped counts fail. 12.34 seconds must
    // appear with one decimal.
    for (const char *figure : {"<b>41</b><span>files, 2 unreadable", "<b>977</b><span>pages", "<b>960</b><span>clean",
                               "<b>13</b><span>damaged", "<b>3</b><span>unreadable", "<b>1</b><span>not checked",
                               "<b>12.3 s</b><span>time"})
        EXPECT_NE(html.find(figure), std::string::npos) << figure;
    EXPECT_LT(html.find("class=\"summary\""), html.find("<table>"));
    EXPECT_NE(html.find("<title>morvane check: 13 damaged pages, 3 unreadable pages, 1 not checked, "
                        "2 unreadable files.</title>"),
              std::string::npos);
}

TEST(report_html, clean_run_has_no_table) {
    pages::html_summary s;
    s.files = 1;
    s.pages = s.clean = 4;
    const std::string html = pages::html_report(s, {});
    EXPECT_EQ(html.rfind("<!DOCTYPE html>\n", 0), 0u);
    EXPECT_NE(html.find("Every page is clean."), std::string::npos);
    EXPECT_NE(html.find("No damaged pages."), std::string::npos);
    // Searched without the closing bracket, so a table tag with attributes would be found too.
    EXPECT_EQ(html.find("<table"), std::string::npos);
    EXPECT_EQ(html.substr(html.size() - 8), "</html>\n");
}

// ---------------------------------------------------------------------------
// base64
// ---------------------------------------------------------------------------
TEST(report_html, base64_known_vectors) {
    // One, two and three input bytes cover the three paddings. FB FF BF splits into the 6-bit
    // groups 62, 63, 62, 63, giving "+/+/"; bytes this high also go wrong if a signed char gets
    // into the shifts.
    const std::pair<std::string, std::string> cases[] = {
        // RFC 4648, section 10
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        // zero bytes, the two last digits, high bytes
        {std::string(1, '\0'), "AA=="}, {std::string(2, '\0'), "AAA="}, {std::string(3, '\0'), "AAAA"},
        {"\xFB\xFF\xBF", "+/+/"}, {"\xFF\xFF\xFF\xFF", "/////w=="},
        {"\x89PNG\r\n\x1A\n", "iVBORw0KGgo="},
    };
    for (const auto &c : cases) EXPECT_EQ(base64(c.first), c.second) << c.second;
}

// ---------------------------------------------------------------------------
// Thumbnails
// ---------------------------------------------------------------------------
TEST(report_html, thumbnail_fits_its_bounds_and_keeps_the_shape) {
    struct size_case {
        // The tighter bound sets the scale and the other side is rounded, but never to 0. 1728 x
        // 2200 in 240 x 340: the width limits, and 2200 * 240 / 1728 = 305.6 gives 306. 100 x
        // 5000: the height limits, and 6.8 gives 7.
        uint32_t width, length, max_w, max_h, want_w, want_h;
    } cases[] = {
        {1728, 2200, 240, 340, 240, 306},  // A4 fax, fine
        {1728, 1100, 240, 340, 240, 153},  // A4 fax, standard
        {2592, 1728, 240, 340, 240, 160},  // landscape
        {100, 5000, 240, 340, 7, 340},     // a tall strip
        {5000, 1, 240, 340, 240, 1},       // one row stays one row
        {1, 5000, 240, 340, 1, 340},
        {100, 50, 240, 340, 100, 50},      // small: never scaled up
        {1, 1, 240, 340, 1, 1},
        {1728, 2200, 120, 120, 94, 120},
    };
    for (const size_case &c : cases) {
        const std::vector<unsigned char> page = plain_page(c.width, c.length, false);
        // Decoded and clean both equal the length and the damage range 0 to 0 is empty, which is
        // how a page without marks is passed.
        const image im = thumbnail(page, c.width, c.length, c.length, c.length, 0, 0, c.max_w, c.max_h);
        EXPECT_EQ(im.width, c.want_w) << c.width << "x" << c.length;
        EXPECT_EQ(im.height, c.want_h) << c.width << "x" << c.length;
        EXPECT_EQ(im.colour_type, PNG_COLOR_TYPE_PALETTE);
        EXPECT_EQ(im.bit_depth, 8);
    }
}

TEST(report_html, white_stays_white_and_black_stays_dark) {
    for (bool black : {false, true}) {
        const std::vector<unsigned char> page = plain_page(1728, 2200, black);
        const image im = thumbnail(page, 1728, 2200, 2200, 2200, 0, 0);
        for (uint32_t y = 0; y < im.height; ++y)
            for (uint32_t x = 0; x < im.width; ++x) {
                const rgb c = im.at(x, y);
                // ASSERT stops at the first wrong pixel; EXPECT could report all 73,440 of them.
                if (black) ASSERT_TRUE(c.r == 0 && c.g == 0 && c.b == 0) << x << "," << y;
                else ASSERT_TRUE(white(c)) << x << "," << y;
            }
    }
}

// Left half black, top half black: the edges land where they should.
TEST(report_html, thumbnail_puts_pixels_in_place) {
    // The halves fall exactly between output pixels: column 120 of 240 starts at page column 864,
    // and row 153 of 306 at page row 1100. No box mixes black and white, so the values can be
    // compared exactly.
    const uint32_t width = 1728, length = 2200;
    std::vector<unsigned char> page = plain_page(width, length, false);
    const size_t stride = width / 8;
    for (uint32_t y = 0; y < length; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (x < width / 2 || y < length / 2) page[y * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
    const image im = thumbnail(page, width, length, length, length, 0, 0);
    for (uint32_t y = 0; y < im.height; ++y)
        for (uint32_t x = 0; x < im.width; ++x) {
            const bool black = x < im.width / 2 || y < im.height / 2;
            ASSERT_EQ(im.at(x, y).r, black ? 0 : 255) << x << "," << y;
        }
}

// Thin strokes: a 1-pixel line every 7 pixels, so at least one in every
// box of 7 or 8, comes out well below white, where a plain average would
// leave it near white.
TEST(report_html, thin_strokes_stay_visible) {
    const uint32_t width = 1728, length = 2200;
    std::vector<unsigned char> page = plain_page(width, length, false);
    for (uint32_t y = 0; y < length; ++y)
        for (uint32_t x = 0; x < width; x += 7) page[y * (width / 8) + x / 8] |= uint8_t(0x80 >> (x % 8));
    const image im = thumbnail(page, width, length, length, length, 0, 0);
    // Tracks the lightest pixel, since one stroke lost anywhere must fail the test. A plain
    // average of one black pixel in 7 would be about 219, above the limit of 200.
    int lightest = 0;
    for (uint32_t y = 0; y < im.height; ++y)
        for (uint32_t x = 0; x < im.width; ++x) lightest = std::max(lightest, im.at(x, y).r);
    EXPECT_LT(lightest, 200);
}

// A page damaged in its 4th strip of 256 rows: 900 rows clean, 1000
// decoded, the rest not.
TEST(report_html, damage_is_marked) {
    const uint32_t width = 1728, length = 2200, decoded = 1000, clean = 900, top = 768, bottom = 1024;
    for (bool black : {false, true}) {
        // The buffer holds only the 1000 decoded rows, not the 2200 of the page.
        const std::vector<unsigned char> page = plain_page(width, decoded, black);
        const image im = thumbnail(page, width, decoded, length, clean, top, bottom);
        ASSERT_EQ(im.height, 306u);
        const uint32_t h = im.height;
        const uint32_t line = row_of(clean, length, h);
        for (uint32_t y = 0; y < h; ++y) {
            // The page rows this output row covers, both ends included. A row across a strip edge,
            // such as row 106 with page rows 762 to 768, matches none of the branches below and is
            // left unchecked.
            const uint32_t first = first_row(y, length, h), last = first_row(y + 1, length, h) - 1;
            for (uint32_t x = 0; x < im.width; ++x) {
                const rgb c = im.at(x, y);
                SCOPED_TRACE(testing::Message() << (black ? "black" : "white") << " page, pixel " << x << "," << y);
                // The orange line is two rows thick, 124 and 125 here. It is tested first because
                // it lies inside the damaged strip, where the later branch would demand red.
                if (y == line || y + 1 == line) {
                    ASSERT_TRUE(orange(c));
                } else if (last < top) {
                    ASSERT_TRUE(black ? c.r == 0 : white(c));  // clean rows untouched
                } else if (first >= top && last < bottom) {
                    ASSERT_TRUE(reddish(c));
                    // The strip runs on to row 1024 but the pixels end at 1000, so darkness is
                    // only demanded where there is decoded black under the tint.
                    if (black && last < decoded) {
                        ASSERT_LT(c.r, 110);  // still dark
                    }
                } else if (first >= bottom) {
                    // not decoded: grey hatching, neither white nor black
                    ASSERT_TRUE(grey(c) && c.r > 150 && c.r < 240);
                }
            }
        }
    }
}

TEST(report_html, clean_page_has_no_marks) {
    const tiff_sheet sheet = draw_sheet(sheet_kind::fax, 1728, 2200, 3);
    const image im = thumbnail(sheet.rows, 1728, 2200, 2200, 2200, 0, 0);
    int inked = 0;
    for (uint32_t y = 0; y < im.height; ++y)
        for (uint32_t x = 0; x < im.width; ++x) {
            // Both mark colours, red and orange, fail this test.
            ASSERT_TRUE(grey(im.at(x, y))) << x << "," << y;
            inked += im.at(x, y).r < 128;
        }
    // A blank image would pass the grey test as well, so some ink is required.
    EXPECT_GT(inked, 1000);  // the text shows
}

// Damage of a single page row, finer than the thumbnail's rows, still
// shows.
TEST(report_html, one_damaged_row_shows) {
    const std::vector<unsigned char> page = plain_page(1728, 2200, false);
    // The damage range is half-open: 1501 to 1502 is a single page row.
    const image im = thumbnail(page, 1728, 2200, 2200, 2200, 1501, 1502);
    // Output row 208, which covers page rows 1495 to 1501.
    const uint32_t y = row_of(1501, 2200, im.height);
    for (uint32_t x = 0; x < im.width; ++x) ASSERT_TRUE(reddish(im.at(x, y))) << x;
    // Two rows away rather than one, which leaves the direct neighbours of the mark unchecked.
    EXPECT_TRUE(white(im.at(0, y - 2)));
    EXPECT_TRUE(white(im.at(0, y + 2)));
}

TEST(report_html, nothing_decoded_is_all_hatched) {
    // An empty buffer with 0 decoded rows still gives a full-size thumbnail, because the page's
    // length is known.
    const image im = thumbnail({}, 1728, 0, 2200, 2200, 0, 0);
    ASSERT_EQ(im.height, 306u);
    // Both tones must occur, as a flat grey area would also pass the range check in the loop.
    int light = 0, dark = 0;
    for (uint32_t y = 0; y < im.height; ++y)
        for (uint32_t x = 0; x < im.width; ++x) {
            const rgb c = im.at(x, y);
            ASSERT_TRUE(grey(c) && c.r > 150 && c.r < 240) << x << "," << y;
            (c.r > 200 ? light : dark) += 1;
        }
    EXPECT_GT(light, dark);  // stripes on a light ground
    EXPECT_GT(dark, 0);
}

TEST(report_html, degenerate_pages_give_no_thumbnail) {
    const std::vector<unsigned char> page = plain_page(16, 16, false);
    // Each of these five calls has something that rules out an image: no width, no rows and no
    // length, a null buffer said to hold 16 rows, or a bound of 0. The result is an empty string,
    // which the report shows as "no image".
    EXPECT_EQ(thumbnail_png(page.data(), 0, 16, 16, 16, 0, 0), "");
    EXPECT_EQ(thumbnail_png(page.data(), 16, 0, 0, 0, 0, 0), "");
    EXPECT_EQ(thumbnail_png(nullptr, 16, 16, 16, 16, 0, 0), "");
    EXPECT_EQ(thumbnail_png(page.data(), 16, 16, 16, 16, 0, 0, 0, 340), "");
    EXPECT_EQ(thumbnail_png(page.data(), 16, 16, 16, 16, 0, 0, 240, 0), "");
    // more rows than the page's length: the rows are the page
    image im;
    ASSERT_TRUE(decode(thumbnail_png(page.data(), 16, 16, 8, 16, 0, 0), &im));
    // 16 decoded rows against a stated length of 8: the larger number wins.
    EXPECT_EQ(im.height, 16u);
    // marks past the page's end are left out
    ASSERT_TRUE(decode(thumbnail_png(page.data(), 16, 16, 16, 40, 20, 30), &im));
    // Clean at 40 and damage from 20 to 30 all lie beyond the 16 rows, so neither line nor tint
    // may appear.
    for (uint32_t y = 0; y < im.height; ++y) EXPECT_TRUE(white(im.at(0, y))) << y;
}

// A fax page of text, damaged half way: the same bytes every time, only
// the image's chunks, and small enough for a report of many pages.
TEST(report_html, thumbnail_is_deterministic_and_compact) {
    struct page_case {
        const char *what;
        sheet_kind kind;
        int width, height;
        // Upper limit for the PNG's size in bytes.
        size_t most;
    } cases[] = {
        {"A4 fax, fine", sheet_kind::fax, 1728, 2200, 20000},
        {"A4 fax, standard", sheet_kind::fax, 1728, 1100, 12000},
        {"A4 scan with a dithered area", sheet_kind::scan, 2480, 3508, 20000},
        {"noise over a gradient", sheet_kind::photo, 1728, 2200, 25000},
    };
    for (const page_case &c : cases) {
        const tiff_sheet sheet = draw_sheet(c.kind, c.width, c.height, 7);
        // Puts every kind of mark in one image. For 2200 rows: 1100 decoded, 1080 clean, damage
        // from 1000 to 1256, and undecoded rows below that.
        const uint32_t decoded = uint32_t(c.height / 2), top = uint32_t(c.height / 2 - 100);
        const std::string a = thumbnail_png(sheet.rows.data(), uint32_t(c.width), decoded, uint32_t(c.height),
                                            decoded - 20, top, top + 256);
        // The same arguments again: a timestamp or any state carried over from the first call
        // would make the bytes differ.
        const std::string b = thumbnail_png(sheet.rows.data(), uint32_t(c.width), decoded, uint32_t(c.height),
                                            decoded - 20, top, top + 256);
        ASSERT_FALSE(a.empty()) << c.what;
        EXPECT_EQ(a, b) << c.what;
        EXPECT_LE(a.size(), c.most) << c.what;
        printf("thumbnail of %s (%dx%d): %zu bytes\n", c.what, c.width, c.height, a.size());
        const std::vector<std::string> types = chunks(a);
        // Must be an ASSERT, since the lines below index into the list.
        ASSERT_GE(types.size(), 4u);
        EXPECT_EQ(types.front(), "IHDR");
        EXPECT_EQ(types[1], "PLTE");
        EXPECT_EQ(types.back(), "IEND");
        // Everything between PLTE and IEND must be image data, so a text, time or other extra
        // chunk fails.
        for (size_t i = 2; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT") << c.what;
    }
}

}  // namespace
