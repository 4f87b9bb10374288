// The page layer on PDFs written here, as text, around CCITT data from
// libtiff's encoders (whole pages) or from code-word strings (faults):
// where the images are found, each CCITTFaxDecode parameter against its
// default, the filters before CCITT, the records and messages of damage.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "libtiff_g4.h"
#include "pages.h"
#include "pdf_input.h"
#include "support.h"

namespace {

// ---------------------------------------------------------------------------
// PDFs as text
// ---------------------------------------------------------------------------

// Objects 1 (the catalog) and 2 (the page tree) are written by build();
// the others are numbered from 3 in the order they are added.
class pdf_writer {
  public:
    int add(const std::string &body) {
        bodies_.push_back(body);
        return int(bodies_.size()) + 2;
    }
    int stream(const std::string &entries, const bytes &data) {
        return add("<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
                   std::string(data.begin(), data.end()) + "\nendstream");
    }
    int stream(const std::string &entries, const std::string &data) { return stream(entries, bytes(data.begin(), data.end())); }
    // A page with these resources, painted by `content`; `more` are
    // further entries of the page (its /Annots).
    int page(const std::string &resources, const std::string &content, const std::string &more = "",
             const std::string &media_box = "[0 0 612 792]") {
        const int c = stream("", content);
        const int p = add("<< /Type /Page /Parent 2 0 R /MediaBox " + media_box + " /Resources " + resources +
                          " /Contents " + std::to_string(c) + " 0 R " + more + ">>");
        pages_.push_back(p);
        return p;
    }
    // Object 2's kids in place of the pages added (a tree of one's own).
    void kids(const std::string &k) { kids_ = k; }
    // The number the next object added gets.
    int next() const { return int(bodies_.size()) + 3; }
    // Further entries of the catalog (its /AcroForm).
    void catalog(const std::string &more) { catalog_ = more; }
    // The file; with `shift`, every offset of the cross-reference table is
    // off by that many bytes, as in a file edited by hand.
    bytes build(long shift = 0) const {
        std::string out = "%PDF-1.5\n%\xe2\xe3\xcf\xd3\n";
        std::vector<size_t> offsets;
        std::string kids;
        for (int p : pages_) kids += std::to_string(p) + " 0 R ";
        if (!kids_.empty()) kids = kids_;
        std::vector<std::string> all = {"<< /Type /Catalog /Pages 2 0 R " + catalog_ + ">>",
                                         "<< /Type /Pages /Kids [" + kids + "] /Count " +
                                             std::to_string(pages_.size()) + " >>"};
        all.insert(all.end(), bodies_.begin(), bodies_.end());
        for (size_t i = 0; i < all.size(); ++i) {
            offsets.push_back(out.size());
            out += std::to_string(i + 1) + " 0 obj\n" + all[i] + "\nendobj\n";
        }
        const size_t xref = out.size();
        out += "xref\n0 " + std::to_string(all.size() + 1) + "\n0000000000 65535 f \n";
        for (size_t o : offsets) {
            char line[32];
            snprintf(line, sizeof line, "%010ld 00000 n \n", long(o) + shift);
            out += line;
        }
        out += "trailer\n<< /Size " + std::to_string(all.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
               std::to_string(xref) + "\n%%EOF\n";
        return bytes(out.begin(), out.end());
    }

  private:
    std::vector<std::string> bodies_;
    std::vector<int> pages_;
    std::string kids_, catalog_;
};

std::string ref(int object) { return std::to_string(object) + " 0 R"; }

// ---------------------------------------------------------------------------
// CCITT data from libtiff's encoders
// ---------------------------------------------------------------------------

// The raw strip that libtiff codes `page` into: Group 4, Group 3 (with
// T4Options) or CCITT RLE.
bytes libtiff_strip(const bitmap &page, uint16_t compression, uint32_t t4_options = 0) {
    // Every call asks for the same file name, and what callers get is the strip in memory, so a
    // later call does not disturb a strip already returned.
    const std::string path = temp_path("pdf-strip.tif");
    bytes strip;
    if (!libtiff_ccitt_encode(page.width, page.height, page.data, compression, t4_options, path.c_str(), &strip))
        throw std::runtime_error("libtiff cannot code " + path);
    return strip;
}

// Fills cells of 5 x 6 pixels with pseudo-random dots, 7 columns and 9 rows apart, to give the
// coder many short runs. At 41 x 30 the cells start at x = 3, 10, 17, 24, 31 and y = 2, 11, 20,
// which makes 15 cells with white margins around them.
bitmap text_page(int width, int height) {
    bitmap b = blank_page(width, height);
    // The fixed seed makes the page the same at each run, so expectations that depend on its coded
    // bytes, such as the row where a cut stream ends, stay valid.
    unsigned seed = 7;
    for (int y = 2; y + 6 < height; y += 9)
        for (int x = 3; x + 5 < width; x += 7) {
            // Unsigned arithmetic wraps, as the generator needs. Each cell takes the low 30 bits
            // of the new value, one for each of its 5 x 6 pixels.
            seed = seed * 1103515245u + 12345u;
            for (int r = 0; r < 6; ++r)
                for (int c = 0; c < 5; ++c)
                    if ((seed >> (r * 5 + c)) & 1) b.set(x + c, y + r);
        }
    return b;
}

// The page with its pixels flipped but its padding bits still zero, so that it can be compared
// byte for byte with decoded rows.
bytes inverted(const bitmap &b) {
    bytes v = b.data;
    // Unused bits at the end of a row: width 41 leaves 1 pixel in the last byte, so pad is 7 and
    // the mask below keeps 0x80. The outer % 8 turns 8 into 0 for a width that fills its last
    // byte; without it the mask would clear that whole byte.
    const int pad = (8 - b.width % 8) % 8;
    for (size_t i = 0; i < v.size(); ++i) {
        v[i] = uint8_t(~v[i]);
        if ((i + 1) % size_t(b.stride()) == 0) v[i] &= uint8_t(0xFF << pad);
    }
    return v;
}

bytes flate(const bytes &data) {
    // compressBound gives the largest size the result can have. compress then sets size to the
    // bytes it really wrote, and the resize drops the rest, which would otherwise be counted in
    // the stream's /Length.
    uLongf size = compressBound(uLong(data.size()));
    bytes out(size);
    compress(out.data(), &size, data.data(), uLong(data.size()));
    out.resize(size);
    return out;
}

std::string ascii_hex(const bytes &data) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : data) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    // The ">" is the end-of-data mark of ASCIIHexDecode.
    return s + ">";
}

// The image XObject entries of a W x H bi-level image.
std::string image_entries(const bitmap &b, const std::string &more) {
    return "/Type /XObject /Subtype /Image /Width " + std::to_string(b.width) + " /Height " +
           std::to_string(b.height) + " /BitsPerComponent 1 /ColorSpace /DeviceGray " + more;
}

// A one-page PDF painting one image XObject, /Im0.
bytes one_image(const bitmap &b, const std::string &more, const bytes &data) {
    pdf_writer w;
    // The image is added before anything else, so it is object 3; the tests that compare whole
    // report lines with "(object 3)" depend on that.
    const int im = w.stream(image_entries(b, more), data);
    w.page("<< /XObject << /Im0 " + ref(im) + " >> >>", "q 612 0 0 792 0 0 cm /Im0 Do Q");
    return w.build();
}

// What the page layer tells about one CCITT image: its place in the document, the outcome of
// decoding it, and its rows. A PDF page with three such images gives three of these.
struct seen {
    pages::page_info info;
    pages::page_record record;
    bytes rows;
};

// Every page of a PDF document, decoded.
std::vector<seen> pages_of(const bytes &pdf, std::string *error = nullptr) {
    std::string e;
    auto doc = pages::document::open_bytes(pdf, {}, &e, "deed.pdf");
    if (error) *error = e;
    std::vector<seen> out;
    // A document that cannot be opened gives an empty list and leaves the reason in error. Tests
    // that expect images must therefore assert the size before they index the list.
    if (!doc) return out;
    EXPECT_EQ(doc->kind(), pages::container::pdf);
    // The index runs over the document's CCITT images, not over the pages of the PDF; the PDF page
    // number is in info.pdf_page.
    for (uint32_t p = 0; p < doc->page_count(); ++p) {
        seen s;
        s.info = doc->info(p);
        s.record = doc->decode(p, &s.rows);
        out.push_back(s);
    }
    return out;
}

// Checks the whole document and returns the counters with the report text, as lines for a reader
// or as JSON. The name "deed.pdf" given here is the one that starts the expected lines.
pages::file_report report_of(const bytes &pdf, bool json) {
    std::string e;
    auto doc = pages::document::open_bytes(pdf, {}, &e, "deed.pdf");
    EXPECT_TRUE(doc) << e;
    pages::check_options o;
    o.json = json;
    // EXPECT_TRUE does not end the function, so an unopened document must still be kept from being
    // dereferenced; the empty report then makes the caller's own expectations fail.
    return doc ? doc->check_all(o) : pages::file_report();
}

const bitmap &page_41x30() {
    // Built at the first call and shared by the tests. Its width is not a multiple of 8, so each
    // row ends in 7 padding bits and mistakes in handling them show up in the comparisons.
    static const bitmap b = text_page(41, 30);
    return b;
}

}  // namespace

// ---------------------------------------------------------------------------
// The parameters, each against its default
// ---------------------------------------------------------------------------

TEST(pdf, every_ccittfaxdecode_parameter_is_honoured) {
    const bitmap &b = page_41x30();
    const bytes g4 = libtiff_strip(b, COMPRESSION_CCITTFAX4);
    const bytes g3 = libtiff_strip(b, COMPRESSION_CCITTFAX3, 0);
    const bytes g3_2d = libtiff_strip(b, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING);
    const bytes g3_2d_fill = libtiff_strip(b, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS);
    const bytes rle = libtiff_strip(b, COMPRESSION_CCITTRLE);
    const bitmap wide = text_page(1728, 12);  // no Columns: 1728
    struct param_case {
        const char *name;
        const bitmap *page;
        const bytes *data;
        std::string entries;  // of the image, after its size
        bool shown_inverted;  // the rows are the page's inverted
        uint16_t compression; // of the record: 4 or 3
    };
    const std::string cols = " /Columns 41";
    const std::vector<param_case> cases = {
        {"group 4", &b, &g4, "/Filter /CCITTFaxDecode /DecodeParms << /K -1" + cols + " >>", false, 4},
        {"Rows given", &b, &g4, "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Rows 30" + cols + " >>", false, 4},
        {"Columns by default 1728", &wide, nullptr, "/Filter /CCITTFaxDecode /DecodeParms << /K -1 >>", false, 4},
        {"K 0, EndOfLine", &b, &g3, "/Filter /CCITTFaxDecode /DecodeParms << /K 0 /EndOfLine true" + cols + " >>",
         false, 3},
        {"K 0, EOLs not required but there", &b, &g3, "/Filter /CCITTFaxDecode /DecodeParms <<" + cols + " >>", false,
         3},
        {"K > 0, EndOfLine", &b, &g3_2d,
         "/Filter /CCITTFaxDecode /DecodeParms << /K 4 /EndOfLine true" + cols + " >>", false, 3},
        // Fill bits so that each EOL ends on a byte: zeros before the EOL,
        // and each row right after it (its tag bit first).
        {"K > 0, EndOfLine, EncodedByteAlign", &b, &g3_2d_fill,
         "/Filter /CCITTFaxDecode /DecodeParms << /K 4 /EndOfLine true /EncodedByteAlign true" + cols + " >>", false, 3},
        {"K 0, EncodedByteAlign, no EOL, no RTC", &b, &rle,
         "/Filter /CCITTFaxDecode /DecodeParms << /K 0 /EncodedByteAlign true /EndOfBlock false" + cols + " >>",
         false, 3},
        {"BlackIs1", &b, &g4, "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /BlackIs1 true" + cols + " >>", true, 4},
        {"Decode [1 0]", &b, &g4, "/Filter /CCITTFaxDecode /DecodeParms << /K -1" + cols + " >> /Decode [1 0]", true,
         4},
        {"BlackIs1 and Decode [1 0]", &b, &g4,
         "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /BlackIs1 true" + cols + " >> /Decode [1 0]", false, 4},
        {"DecodeParms as an array", &b, &g4, "/Filter [/CCITTFaxDecode] /DecodeParms [<< /K -1" + cols + " >>]",
         false, 4},
    };
    const bytes wide_g4 = libtiff_strip(wide, COMPRESSION_CCITTFAX4);
    for (const param_case &c : cases) {
        SCOPED_TRACE(c.name);
        const bytes &data = c.data ? *c.data : wide_g4;
        const std::vector<seen> s = pages_of(one_image(*c.page, c.entries, data));
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].record.verdict, pages::page_verdict::clean) << s[0].record.ending;
        EXPECT_EQ(s[0].record.compression, c.compression);
        EXPECT_EQ(s[0].record.rows, c.page->height);
        EXPECT_EQ(s[0].info.width, uint32_t(c.page->width));
        EXPECT_EQ(s[0].rows, c.shown_inverted ? inverted(*c.page) : c.page->data);
    }
}

// Group 3 images wider than 32768 columns (a scan's 35000, as OCRmyPDF's
// hugemono.pdf has): each row libtiff's, 1D and 2D.
TEST(pdf, group3_images_as_wide_as_their_columns) {
    const bitmap b = text_page(35000, 20);
    const struct {
        uint32_t t4_options;
        const char *k;
    } codings[] = {{0, "0"}, {GROUP3OPT_2DENCODING, "4"}};
    for (const auto &c : codings) {
        SCOPED_TRACE(std::string("K ") + c.k);
        const bytes data = libtiff_strip(b, COMPRESSION_CCITTFAX3, c.t4_options);
        const std::string entries =
            std::string("/Filter /CCITTFaxDecode /DecodeParms << /K ") + c.k + " /EndOfLine true /Columns 35000 >>";
        const std::vector<seen> s = pages_of(one_image(b, entries, data));
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].record.verdict, pages::page_verdict::clean) << s[0].record.ending;
        EXPECT_EQ(s[0].record.rows, b.height);
        EXPECT_EQ(s[0].info.width, uint32_t(b.width));
        EXPECT_TRUE(s[0].rows == b.data);
    }
}

TEST(pdf, an_image_mask_shows_its_zero_bits_painted) {
    // A stencil mask paints its 0 samples: with BlackIs1 false, the
    // coding's black.  Decode [1 0] paints the 1 samples.
    const bitmap &b = page_41x30();
    const bytes g4 = libtiff_strip(b, COMPRESSION_CCITTFAX4);
    // Written out in full because image_entries() adds a /ColorSpace, which an image mask must not
    // have.
    const std::string mask = "/Type /XObject /Subtype /Image /Width 41 /Height 30 /ImageMask true "
                             "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 41 >>";
    for (const bool decode_inverted : {false, true}) {
        pdf_writer w;
        const int im = w.stream(mask + (decode_inverted ? " /Decode [1 0]" : ""), g4);
        w.page("<< /XObject << /Mask " + ref(im) + " >> >>", "/Mask Do");
        const std::vector<seen> s = pages_of(w.build());
        ASSERT_EQ(s.size(), 1u);
        // The painted samples are expected as black, so a mask gives the same rows as a gray image
        // with the same /Decode.
        EXPECT_EQ(s[0].rows, decode_inverted ? inverted(b) : b.data);
    }
}

// ---------------------------------------------------------------------------
// Where the images are
// ---------------------------------------------------------------------------

TEST(pdf, images_are_found_in_resources_forms_and_content_in_page_order) {
    const bitmap &b = page_41x30();
    const bytes g4 = libtiff_strip(b, COMPRESSION_CCITTFAX4);
    const std::string parms = "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 41 >>";
    pdf_writer w;
    const int shared = w.stream(image_entries(b, parms), g4);                                       // 3
    // Same data as the shared image, but with /Decode reversed, so its rows differ and taking one
    // image for the other would be noticed.
    const int deep = w.stream(image_entries(b, parms + " /Decode [1 0]"), g4);                       // 4
    const int inner = w.stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Deep " +
                                   ref(deep) + " >> >>",
                               std::string("/Deep Do"));  // 5
    const int outer = w.stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Inner " +
                                   ref(inner) + " /Again " + ref(shared) + " >> >>",
                               std::string("/Inner Do /Again Do"));  // 6
    // Page 1: the shared image, a form holding a form holding an image,
    // and an inline image in its content.
    const std::string inline_image = "BI /W 41 /H 30 /BPC 1 /CS /G /F /CCF /DP << /K -1 /Columns 41 >> ID " +
                                     std::string(g4.begin(), g4.end()) + "\nEI";
    w.page("<< /XObject << /Im0 " + ref(shared) + " /Fm0 " + ref(outer) + " >> >>",
           "q /Im0 Do Q q /Fm0 Do Q q 41 0 0 30 0 0 cm " + inline_image + " Q");
    // Page 2: the shared image again.
    w.page("<< /XObject << /Im0 " + ref(shared) + " >> >>", "/Im0 Do");
    const std::vector<seen> s = pages_of(w.build());
    // The loop below runs to s.size() and indexes expected, which has four entries; stopping here
    // on another count keeps it inside the array.
    ASSERT_EQ(s.size(), 4u);
    struct where {
        uint32_t page;
        const char *image;
        long object;
        bool shown_inverted;
    };
    // The order is that of painting: /Im0, then what the form /Fm0 leads to, then the inline
    // image. The shared image is listed once for a page, under the first name that paints it, but
    // again for page 2. An inline image has no object number, which is -1 here and null in JSON.
    const where expected[] = {{1, "/Im0", shared, false},
                              {1, "/Deep", deep, true},  // the form's own image once: /Again is /Im0
                              {1, "inline image 1", -1, false},
                              {2, "/Im0", shared, false}};
    for (size_t i = 0; i < s.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s[i].info.pdf_page, expected[i].page);
        EXPECT_EQ(s[i].info.image, expected[i].image);
        EXPECT_EQ(s[i].info.object, expected[i].object);
        EXPECT_EQ(s[i].record.verdict, pages::page_verdict::clean) << s[i].record.ending;
        EXPECT_EQ(s[i].rows, expected[i].shown_inverted ? inverted(b) : b.data);
    }
    // Every image clean: a report with no line, and JSON with the image's
    // place in each record.
    EXPECT_EQ(report_of(w.build(), false).text, "");
    const pages::file_report j = report_of(w.build(), true);
    EXPECT_EQ(j.pages, 4u);
    EXPECT_NE(j.text.find("\"page\":1,") , std::string::npos);
    EXPECT_NE(j.text.find(",\"container\":\"pdf\",\"image\":\"/Deep\",\"object\":4,"), std::string::npos);
    EXPECT_NE(j.text.find(",\"container\":\"pdf\",\"image\":\"inline image 1\",\"object\":null,"), std::string::npos);
}

TEST(pdf, a_form_that_holds_itself_is_walked_once) {
    const bitmap &b = page_41x30();
    // The form below names itself by the literal "4 0 R", which holds only while exactly one
    // object, the image, is added before it.
    pdf_writer w;
    const int im = w.stream(image_entries(b, "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 41 >>"),
                            libtiff_strip(b, COMPRESSION_CCITTFAX4));  // 3
    // Object 4 names itself among its XObjects.
    w.stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Self 4 0 R /Im " + ref(im) +
                 " >> >>",
             std::string("/Self Do /Im Do"));
    w.page("<< /XObject << /Fm 4 0 R >> >>", "/Fm Do");
    const std::vector<seen> s = pages_of(w.build());
    // One entry shows both that the walk ends and that going through /Self does not list /Im a
    // second time.
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].info.image, "/Im");
}

TEST(pdf, byte_filters_before_ccitt_are_undone) {
    const bitmap &b = page_41x30();
    const bytes g4 = libtiff_strip(b, COMPRESSION_CCITTFAX4);
    // /DecodeParms has one entry for each filter in an array, in the same order, so the filters
    // before CCITT get null to keep this dictionary beside its own filter.
    const std::string ccitt = "<< /K -1 /Columns 41 >>";
    const std::string hex = ascii_hex(g4);
    // A reader undoes filters in the order /Filter lists them, so the data must be coded in
    // reverse: for Flate then ASCIIHex, the hex text is made first and then compressed.
    const bytes flated = flate(g4), hex_then_flate = flate(bytes(hex.begin(), hex.end()));
    struct chain {
        const char *name;
        std::string entries;
        bytes data;
    };
    const std::vector<chain> chains = {
        {"Flate", "/Filter [/FlateDecode /CCITTFaxDecode] /DecodeParms [null " + ccitt + "]", flated},
        {"ASCIIHex", "/Filter [/ASCIIHexDecode /CCITTFaxDecode] /DecodeParms [null " + ccitt + "]",
         bytes(hex.begin(), hex.end())},
        {"Flate then ASCIIHex", "/Filter [/FlateDecode /ASCIIHexDecode /CCITTFaxDecode] /DecodeParms [null null " +
                                    ccitt + "]",
         hex_then_flate},
    };
    for (const chain &c : chains) {
        SCOPED_TRACE(c.name);
        const std::vector<seen> s = pages_of(one_image(b, c.entries, c.data));
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].record.verdict, pages::page_verdict::clean) << s[0].record.ending;
        EXPECT_EQ(s[0].rows, b.data);
    }
    // Flate data that is not: the image is damaged, qpdf says why.
    const std::vector<seen> s =
        pages_of(one_image(b, "/Filter [/FlateDecode /CCITTFaxDecode] /DecodeParms [null " + ccitt + "]", g4));
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].record.verdict, pages::page_verdict::damaged);
    // rfind with position 0 can match only at the start, so it tests a prefix. The rest of the
    // text comes from qpdf and is left open.
    EXPECT_EQ(s[0].record.ending.rfind("the data before CCITTFaxDecode cannot be decoded", 0), 0u) << s[0].record.ending;
}

// ---------------------------------------------------------------------------
// Other codecs, what is refused, whole files
// ---------------------------------------------------------------------------

TEST(pdf, images_in_other_codecs_are_counted_not_checked) {
    const bitmap &b = page_41x30();
    pdf_writer w;
    // The data is no valid JBIG2, nor is the next one a valid JPEG, so an attempt to decode either
    // could not pass for a good image.
    const int jbig2 = w.stream(image_entries(b, "/Filter /JBIG2Decode"), std::string("not read"));
    const int dct = w.stream(image_entries(b, "/Filter /DCTDecode"), std::string("not read"));
    const int g4 = w.stream(image_entries(b, "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 41 >>"),
                            libtiff_strip(b, COMPRESSION_CCITTFAX4));
    w.page("<< /XObject << /A " + ref(jbig2) + " /B " + ref(dct) + " /C " + ref(g4) + " >> >>", "/A Do /B Do /C Do");
    const pages::file_report r = report_of(w.build(), false);
    // The report counts every image, here 1 clean and 2 not checked, whereas the document's own
    // page list at the end of this test holds only the CCITT one.
    EXPECT_EQ(r.pages, 3u);
    EXPECT_EQ(r.clean, 1u);
    EXPECT_EQ(r.not_checked, 2u);
    EXPECT_EQ(r.damaged + r.unreadable, 0u);
    EXPECT_EQ(r.no_ccitt, 0u);
    EXPECT_EQ(r.text, "deed.pdf: page 1, image /A (object 3): not checked: JBIG2\n"
                      "deed.pdf: page 1, image /B (object 4): not checked: DCT (JPEG)\n");
    // The document's pages are the CCITT images only.
    EXPECT_EQ(pages_of(w.build()).size(), 1u);
}

TEST(pdf, a_pdf_without_a_ccitt_image_is_clean_with_no_page) {
    pdf_writer w;
    // The content draws one line and names no image, so there is nothing to list; the file is
    // counted under no_ccitt rather than as damaged.
    w.page("<< >>", "0 0 m 1 1 l S");
    const pages::file_report r = report_of(w.build(), false);
    EXPECT_EQ(r.pages, 0u);
    EXPECT_EQ(r.no_ccitt, 1u);
    EXPECT_EQ(r.file_damaged + r.file_unreadable, 0u);
    EXPECT_EQ(r.text, "");
}

// Group 4 with EncodedByteAlign: each row's codes from a byte boundary.
// libtiff's stream, re-coded so, reads as the page; the flag and the
// coding must agree, or the rows are damage from the first one padded.
TEST(pdf, group4_with_encoded_byte_align_reads_each_row_from_a_byte) {
    const bitmap &b = page_41x30();
    const bytes g4 = libtiff_strip(b, COMPRESSION_CCITTFAX4);
    const bytes aligned = align_g4_rows(g4, b.width);
    ASSERT_GT(aligned.size(), g4.size());
    const std::string on = "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /EncodedByteAlign true /Columns 41 >>";
    const std::string off = "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 41 >>";
    const std::vector<seen> s = pages_of(one_image(b, on, aligned));
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].record.verdict, pages::page_verdict::clean) << s[0].record.ending;
    EXPECT_EQ(s[0].record.rows, b.height);
    EXPECT_EQ(s[0].rows, b.data);
    EXPECT_EQ(s[0].info.refusal, "");  // the page's facts do not call it refused
    for (const auto &[entries, data] : {std::make_pair(on, g4), std::make_pair(off, aligned)}) {
        const std::vector<seen> d = pages_of(one_image(b, entries, data));
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].record.verdict, pages::page_verdict::damaged) << entries;
        EXPECT_LT(d[0].record.rows, b.height) << entries;
    }
}

TEST(pdf, a_broken_cross_reference_table_is_repaired_and_said) {
    const bitmap &b = page_41x30();
    pdf_writer w;
    const int im = w.stream(image_entries(b, "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 41 >>"),
                            libtiff_strip(b, COMPRESSION_CCITTFAX4));
    w.page("<< /XObject << /Im0 " + ref(im) + " >> >>", "/Im0 Do");
    const bytes broken = w.build(7);  // every offset 7 bytes off
    const pages::file_report r = report_of(broken, false);
    // A note and a count, no damage: its image decides the file's status.
    EXPECT_EQ(r.repaired, 1u);
    EXPECT_EQ(r.file_damaged, 0u);
    EXPECT_EQ(r.clean, 1u);
    EXPECT_EQ(r.text.rfind("deed.pdf: note: the file's structure was repaired by qpdf: ", 0), 0u) << r.text;
    const pages::file_report j = report_of(broken, true);
    EXPECT_EQ(j.text.rfind("{\"file\":\"deed.pdf\",\"page\":null,\"result\":\"note\",", 0), 0u) << j.text;
    const std::vector<seen> s = pages_of(broken);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].rows, b.data);
}

TEST(pdf, a_file_that_is_no_pdf_past_its_header_cannot_be_opened) {
    // The header makes it look like a PDF, but there is no object, table or trailer from which a
    // repair could rebuild one.
    const std::string junk = "%PDF-1.4\nnothing here\n";
    std::string error;
    EXPECT_TRUE(pages_of(bytes(junk.begin(), junk.end()), &error).empty());
    EXPECT_EQ(error.rfind("qpdf: ", 0), 0u) << error;
}

// ---------------------------------------------------------------------------
// Damage
// ---------------------------------------------------------------------------

TEST(pdf, damage_is_reported_with_the_page_the_image_and_the_row) {
    const bitmap &b = page_41x30();
    const bytes g4 = libtiff_strip(b, COMPRESSION_CCITTFAX4);
    const bytes cut(g4.begin(), g4.begin() + long(g4.size() / 2));
    const std::string g4_parms = "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 8 /Rows 4 >>";
    struct damage_case {
        const char *name;
        std::string entries;
        bytes data;
        long width, height;
        long clean_rows;
        std::string line;  // the report's line, after "deed.pdf: page 1, image /Im0 (object 3): "
    };
    const std::vector<damage_case> cases = {
        // libtiff's page, cut in half: the input ends inside a row.
        {"a cut stream", "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 41 >>", cut, 41, 30, 14,
         "unexpected EOF at byte 86/56 (the input ended); 14 rows clean before it"},
        // Two white rows (V0 each), then a 0 bit run of 12 that is no code.
        {"a bad code in row 3", g4_parms, bits("1 1 0^12 1 EOFB"), 8, 4, 2,
         "symbol overflow in line 3, byte 4 (40020020), skipping to EOL (a code could not be completed); 2 rows clean "
         "before it"},
        // Four rows said, two given and EOFB.
        {"EOFB after two of four rows", g4_parms, bits("1 1 EOFB"), 8, 4, 2,
         "ends at its EOFB after 2 rows where it should hold 4 (EOFB); 2 rows clean before it"},
        // Group 3, 1D, EndOfLine: row 2 is EOL and a white run of 3 only
        // (0111 is no full row of 8): damaged; DamagedRowsBeforeError 0
        // stops there.
        {"a damaged Group 3 row, DamagedRowsBeforeError 0",
         "/Filter /CCITTFaxDecode /DecodeParms << /K 0 /EndOfLine true /Columns 8 /Rows 3 >>",
         bits("EOL 10011 EOL 1000 EOL 10011 EOL EOL EOL EOL EOL EOL"), 8, 3, 1,
         "EOL in row 2, byte 5, after 3 of 8 pixels (1 damaged row (at most 1 in a row), decoding stopped "
         "(DamagedRowsBeforeError 0)); 1 row clean before it"},
        {"the same, DamagedRowsBeforeError 1",
         "/Filter /CCITTFaxDecode /DecodeParms << /K 0 /EndOfLine true /DamagedRowsBeforeError 1 /Columns 8 /Rows 3 >>",
         bits("EOL 10011 EOL 1000 EOL 10011 EOL EOL EOL EOL EOL EOL"), 8, 3, 1,
         "EOL in row 2, byte 5, after 3 of 8 pixels (1 damaged row (at most 1 in a row)); 1 row clean before it"},
    };
    for (const damage_case &c : cases) {
        SCOPED_TRACE(c.name);
        bitmap page = blank_page(int(c.width), int(c.height));
        const bytes file = one_image(page, c.entries, c.data);
        const pages::file_report r = report_of(file, false);
        EXPECT_EQ(r.damaged, 1u);
        EXPECT_EQ(r.text, "deed.pdf: page 1, image /Im0 (object 3): " + c.line + "\n");
        const std::vector<seen> s = pages_of(file);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].record.verdict, pages::page_verdict::damaged);
        EXPECT_EQ(s[0].record.rows, c.clean_rows);
        const pages::file_report j = report_of(file, true);
        EXPECT_NE(j.text.find("\"result\":\"damaged\""), std::string::npos);
        EXPECT_NE(j.text.find("\"container\":\"pdf\",\"image\":\"/Im0\",\"object\":3"), std::string::npos);
    }
}

TEST(pdf, parameters_beyond_the_decoders_are_refused_with_the_reason) {
    const bitmap &b = page_41x30();
    const bytes g4 = libtiff_strip(b, COMPRESSION_CCITTFAX4);
    struct refusal {
        std::string entries;
        pages::page_verdict verdict;
        std::string reason;
    };
    const std::vector<refusal> cases = {
        // Columns beyond the decoder's range: Group 4's for Group 4, Group
        // 3's for Group 3, the value as the file has it.
        {"/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 70000 >>", pages::page_verdict::unreadable,
         "Columns 70000 is above 65534"},
        {"/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 2147483648 >>", pages::page_verdict::unreadable,
         "Columns 2147483648 is above 65534"},
        {"/Filter /CCITTFaxDecode /DecodeParms << /K 0 /Columns 134217725 >>", pages::page_verdict::unreadable,
         "Columns 134217725 is above 134217724"},
        {"/Filter /CCITTFaxDecode /DecodeParms << /K 0 /Columns 0 >>", pages::page_verdict::unreadable,
         "Columns 0 is below 1"},
        // A negative K is Group 4, however small.
        {"/Filter /CCITTFaxDecode /DecodeParms << /K -0.5 /Columns 70000 >>", pages::page_verdict::unreadable,
         "Columns 70000 is above 65534"},
        {"/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 41 /Rows -3 >>", pages::page_verdict::unreadable,
         "Rows -3 is negative"},
        {"/Filter [/DCTDecode /CCITTFaxDecode]", pages::page_verdict::unreadable,
         "the filter /DCTDecode before CCITTFaxDecode"},
        // CCITT data coded again after: no reader takes it as a CCITT image.
        {"/Filter [/CCITTFaxDecode /FlateDecode]", pages::page_verdict::not_checked, "CCITTFaxDecode then FlateDecode"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.entries);
        const pages::file_report r = report_of(one_image(b, c.entries, g4), false);
        EXPECT_EQ(r.pages, 1u);
        EXPECT_EQ(c.verdict == pages::page_verdict::unreadable ? r.unreadable : r.not_checked, 1u);
        EXPECT_EQ(r.text, "deed.pdf: page 1, image /Im0 (object 3): not checked: " + c.reason + "\n");
    }
}

// ---------------------------------------------------------------------------
// Colour spaces: the page as it is shown
// ---------------------------------------------------------------------------

namespace {

// The page poppler's pdftoppm renders, grey, thresholded at one half
// (1 = black), for a page whose MediaBox is the image's size in points:
// rendered at 288 dpi, four pixels a sample each way, each sample read at
// the middle of its cell, away from the smoothing of its edges.  False
// when there is no pdftoppm.
bool rendered_by_poppler(const bytes &pdf, int width, int height, bytes *rows) {
    if (std::system("pdftoppm -v >/dev/null 2>&1") != 0) return false;
    const std::string in = temp_path("pdf-render.pdf"), out = temp_path("pdf-render");
    write_file(in, pdf);
    const std::string command = "pdftoppm -r 288 -gray -singlefile '" + in + "' '" + out + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return false;
    const bytes pgm = read_file(out + ".pgm");
    const size_t w = size_t(width) * 4, h = size_t(height) * 4;
    const std::string head = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    if (pgm.size() != head.size() + w * h || std::string(pgm.begin(), pgm.begin() + long(head.size())) != head)
        return false;
    const size_t stride = size_t(width + 7) / 8;
    rows->assign(stride * size_t(height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (pgm[head.size() + (size_t(y) * 4 + 2) * w + size_t(x) * 4 + 2] < 128)
                (*rows)[size_t(y) * stride + size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
    return true;
}

bytes all_black(const bitmap &b) { return inverted(blank_page(b.width, b.height)); }

}  // namespace

TEST(pdf, every_colour_space_is_written_as_the_page_shows_it) {
    const bitmap &b = page_41x30();
    const bytes g4 = libtiff_strip(b, COMPRESSION_CCITTFAX4);
    enum shown { as_coded, negative, black, white };
    struct colour_case {
        const char *name;
        std::string entries;     // the colour space and Decode of the image
        std::string resources;   // more of the page's resources
        shown look;              // the coding's black (sample 0) shown black: as_coded
        bool noted;
        bool inline_image = false;
        bool poppler_paints = true;  // poppler paints the image
    };
    // Objects 3 and 4 are the ICC profile streams of the cases that name them.
    const std::string white_black = "<ffffff000000>";
    const std::vector<colour_case> cases = {
        {"DeviceGray", "/ColorSpace /DeviceGray", "", as_coded, false},
        {"DeviceGray, Decode [1 0]", "/ColorSpace /DeviceGray /Decode [1 0]", "", negative, false},
        {"CalGray", "/ColorSpace [/CalGray << /WhitePoint [0.9505 1 1.089] >>]", "", as_coded, false},
        {"ICCBased, one component", "/ColorSpace [/ICCBased 3 0 R]", "", as_coded, false},
        {"Indexed RGB, white then black", "/ColorSpace [/Indexed /DeviceRGB 1 " + white_black + "]", "", negative,
         false},
        {"Indexed RGB, black then white", "/ColorSpace [/Indexed /DeviceRGB 1 <000000ffffff>]", "", as_coded, false},
        {"Indexed RGB, white then black, Decode [1 0]",
         "/ColorSpace [/Indexed /DeviceRGB 1 " + white_black + "] /Decode [1 0]", "", as_coded, false},
        {"Indexed RGB, dark blue on white", "/ColorSpace [/Indexed /DeviceRGB 1 <ffffff000080>]", "", negative, false},
        {"Indexed Gray", "/ColorSpace [/Indexed /DeviceGray 1 <ff00>]", "", negative, false},
        {"Indexed CMYK", "/ColorSpace [/Indexed /DeviceCMYK 1 <00000000000000ff>]", "", negative, false},
        {"Indexed over ICCBased RGB", "/ColorSpace [/Indexed [/ICCBased 4 0 R] 1 " + white_black + "]", "",
         negative, false},
        {"Indexed, the palette a stream", "/ColorSpace [/Indexed /DeviceRGB 1 5 0 R]", "", negative, false},
        // An inline image may name a colour space of the resources; an
        // image XObject may not (poppler and MuPDF paint no such image).
        {"inline image, Indexed named in the resources", "/ColorSpace /Cs1",
         "/ColorSpace << /Cs1 [/Indexed /DeviceRGB 1 " + white_black + "] >>", negative, false, true},
        {"image XObject, a colour space named in the resources", "/ColorSpace /Cs1",
         "/ColorSpace << /Cs1 [/Indexed /DeviceRGB 1 " + white_black + "] >>", as_coded, true, false, false},
        {"inline image, Indexed", "/CS [/I /RGB 1 " + white_black + "]", "", negative, false, true},
        {"Separation, exponential tint to CMYK red",
         "/ColorSpace [/Separation /Red /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 1 0] "
         "/N 1 >>]",
         "", negative, true},
        {"Separation, a calculator function to CMYK red",
         "/ColorSpace [/Separation /Red /DeviceCMYK 6 0 R]", "", negative, true},
        {"Separation, a sampled function to CMYK red",
         "/ColorSpace [/Separation /Red /DeviceCMYK 7 0 R]", "", negative, true},
        {"Separation, a calculator function to CMYK yellow: light at full tint",
         "/ColorSpace [/Separation /Yellow /DeviceCMYK 8 0 R]", "", white, true},
        {"Separation, a calculator function with ifelse to CMYK black",
         "/ColorSpace [/Separation /Black /DeviceCMYK 9 0 R]", "", negative, true},
        {"DeviceN of one colorant, exponential tint to grey",
         "/ColorSpace [/DeviceN [/Spot] /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>]", "",
         negative, true},
        {"Indexed, two colours alike dark", "/ColorSpace [/Indexed /DeviceRGB 1 <ff0000007f00>]", "", black, true},
        {"Indexed, two colours alike light", "/ColorSpace [/Indexed /DeviceRGB 1 <ffffffffff80>]", "", white, true},
        {"ImageMask", "/ImageMask true", "", as_coded, false},
        {"ImageMask, Decode [1 0]", "/ImageMask true /Decode [1 0]", "", negative, false},
    };
    for (const colour_case &c : cases) {
        SCOPED_TRACE(c.name);
        pdf_writer w;
        w.stream("/N 1 /Alternate /DeviceGray", std::string("no profile"));  // 3
        w.stream("/N 3 /Alternate /DeviceRGB", std::string("no profile"));   // 4
        w.stream("", bytes{0xff, 0xff, 0xff, 0, 0, 0});                       // 5
        // Tint functions: t to CMYK [0 t t 0], as a program and as two
        // samples; t to [0 0 t 0].
        const std::string calculator = "/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1]";
        w.stream(calculator, std::string("{ 0 exch dup 0 }"));                                        // 6
        w.stream("/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Size [2] /BitsPerSample 8",
                 bytes{0, 0, 0, 0, 0, 0xff, 0xff, 0});                                                // 7
        w.stream(calculator, std::string("{ 0 exch 0 exch 0 } "));                                   // 8
        // t to CMYK [0 0 0 k], k 1 past half a tint, else 0.
        w.stream(calculator, std::string("{ dup 0.5 gt { pop 1 } { pop 0 } ifelse 0 exch 0 exch 0 exch }"));  // 9
        if (c.inline_image) {
            w.page("<< " + c.resources + " >>",
                   "q 41 0 0 30 0 0 cm BI /W 41 /H 30 /BPC 1 " + c.entries + " /F /CCF /DP << /K -1 /Columns 41 >> ID " +
                       std::string(g4.begin(), g4.end()) + "\nEI Q",
                   "", "[0 0 41 30]");
        } else {
            const int im = w.stream("/Type /XObject /Subtype /Image /Width 41 /Height 30 /BitsPerComponent 1 " +
                                        c.entries + " /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 41 >>",
                                    g4);
            w.page("<< /XObject << /Im0 " + ref(im) + " >> " + c.resources + " >>", "q 41 0 0 30 0 0 cm /Im0 Do Q",
                   "", "[0 0 41 30]");
        }
        const bytes pdf = w.build();
        const std::vector<seen> s = pages_of(pdf);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].record.verdict, pages::page_verdict::clean) << s[0].record.ending;
        const bytes expected = c.look == as_coded   ? b.data
                               : c.look == negative ? inverted(b)
                               : c.look == black    ? all_black(b)
                                                    : blank_page(b.width, b.height).data;
        EXPECT_EQ(s[0].rows, expected);
        EXPECT_EQ(s[0].record.notes.size(), c.noted ? 1u : 0u);
        // Every tint function here is evaluated, none taken as coverage.
        for (const std::string &n : s[0].record.notes) EXPECT_EQ(n.find("not evaluated"), std::string::npos) << n;
        bytes poppler;
        if (c.poppler_paints && rendered_by_poppler(pdf, b.width, b.height, &poppler)) {
            EXPECT_EQ(s[0].rows, poppler) << "pdftoppm differs";
        }
        // check's record holds the note.
        if (c.noted) {
            const pages::file_report j = report_of(pdf, true);
            EXPECT_NE(j.text.find("\"notes\":[\"" + s[0].record.notes[0]), std::string::npos) << j.text;
        }
    }
}

// ---------------------------------------------------------------------------
// Every CCITT image found, in the order the page paints them
// ---------------------------------------------------------------------------

namespace {

const std::string g4_41 = "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 41 >>";

std::string g4_inline(const bytes &g4, const std::string &more = "") {
    return "BI /W 41 /H 30 /BPC 1 /CS /G " + more + " /F /CCF /DP << /K -1 /Columns 41 >> ID " +
           std::string(g4.begin(), g4.end()) + "\nEI";
}

struct found {
    const char *image;
    bool painted;
    const char *via;
    const char *within;  // "" for none
    bool shown_inverted;
};

void expect_found(const bytes &pdf, const std::vector<found> &expected, uint32_t pdf_page = 1) {
    const bitmap &b = page_41x30();
    std::vector<seen> all = pages_of(pdf), s;
    for (const seen &x : all)
        if (x.info.pdf_page == pdf_page) s.push_back(x);
    ASSERT_EQ(s.size(), expected.size());
    for (size_t i = 0; i < s.size(); ++i) {
        SCOPED_TRACE(expected[i].image);
        EXPECT_EQ(s[i].info.image, expected[i].image);
        EXPECT_EQ(s[i].record.painted, expected[i].painted);
        EXPECT_EQ(s[i].record.via, expected[i].via);
        EXPECT_EQ(s[i].record.within, expected[i].within);
        EXPECT_EQ(s[i].record.verdict, pages::page_verdict::clean) << s[i].record.ending;
        EXPECT_EQ(s[i].rows, expected[i].shown_inverted ? inverted(b) : b.data);
    }
}

}  // namespace

TEST(pdf, images_are_listed_in_paint_order_then_those_nothing_paints) {
    const bitmap &b = page_41x30();
    const bytes g4 = libtiff_strip(b, COMPRESSION_CCITTFAX4);
    pdf_writer w;
    const int a = w.stream(image_entries(b, g4_41), g4);                     // 3
    const int bb = w.stream(image_entries(b, g4_41), g4);                    // 4
    const int c = w.stream(image_entries(b, g4_41 + " /Decode [1 0]"), g4);  // 5, never painted
    const int d = w.stream(image_entries(b, g4_41), g4);                     // 6, in a form never painted
    const int fm = w.stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /D " + ref(d) +
                                " >> >>",
                            std::string("/D Do"));
    // An inline image of uncompressed pixels before the CCITT one: the
    // CCITT one is the page's first CCITT inline image.
    const std::string plain_inline = "BI /W 8 /H 1 /BPC 1 /CS /G ID \x0f\nEI";
    w.page("<< /XObject << /A " + ref(a) + " /B " + ref(bb) + " /C " + ref(c) + " /Fm " + ref(fm) + " >> >>",
           "q " + plain_inline + " Q q /B Do Q q " + g4_inline(g4) + " Q /A Do /B Do");
    const bytes pdf = w.build();
    expect_found(pdf, {{"/B", true, "page", "", false},
                       {"inline image 1", true, "page", "", false},
                       {"/A", true, "page", "", false},
                       {"/C", false, "page", "", true},
                       {"/D", false, "page", "", false}});
    const pages::file_report j = report_of(pdf, true);
    EXPECT_NE(j.text.find("\"image\":\"/C\",\"object\":5,\"painted\":false,\"via\":\"page\",\"within\":null,"
                          "\"mask_of\":null"),
              std::string::npos)
        << j.text;
    EXPECT_NE(j.text.find("\"image\":\"inline image 1\",\"object\":null,\"painted\":true,"), std::string::npos);
}

TEST(pdf, a_ccitt_mask_is_an_image_of_its_own_named_as_its_image_s_mask) {
    const bitmap &b = page_41x30();
    const bytes g4 = libtiff_strip(b, COMPRESSION_CCITTFAX4);
    pdf_writer w;
    // A stencil /Mask (it paints its 0 samples: the coding's black) and a
    // grey /SMask (0 transparent, shown black), both Group 4.
    const int mask = w.stream("/Type /XObject /Subtype /Image /Width 41 /Height 30 /BitsPerComponent 1 "
                              "/ImageMask true " + g4_41,
                              g4);  // 3
    const int smask = w.stream(image_entries(b, g4_41), g4);  // 4
    const int flate_mask = w.stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                                    "/ColorSpace /DeviceGray /Filter /FlateDecode",
                                    flate(bytes{0xff}));  // 5
    const int with_mask = w.stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                                   "/ColorSpace /DeviceGray /Filter /FlateDecode /Mask " + ref(mask) +
                                       " /SMask " + ref(smask),
                                   flate(bytes{0}));  // 6
    const int other = w.stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                               "/ColorSpace /DeviceGray /Filter /FlateDecode /SMask " + ref(flate_mask),
                               flate(bytes{0}));  // 7
    w.page("<< /XObject << /Im0 " + ref(with_mask) + " /Im1 " + ref(other) + " >> >>", "/Im0 Do /Im1 Do");
    const bytes pdf = w.build();
    expect_found(pdf, {{"/Mask of /Im0", true, "page", "", false}, {"/SMask of /Im0", true, "page", "", false}});
    const std::vector<seen> s = pages_of(pdf);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].record.mask_of, with_mask);
    EXPECT_EQ(s[1].record.object, smask);
    // The Flate images are counted not checked; a Flate mask is no image here.
    const pages::file_report r = report_of(pdf, false);
    EXPECT_EQ(r.pages, 4u);
    EXPECT_EQ(r.clean, 2u);
    EXPECT_EQ(r.not_checked, 2u);
    const pages::file_report j = report_of(pdf, true);
    EXPECT_NE(j.text.find("\"image\":\"/Mask of /Im0\",\"object\":3,\"painted\":true,\"via\":\"page\",\"within\":null,"
                          "\"mask_of\":6"),
              std::string::npos)
        << j.text;
}

TEST(pdf, type3_glyphs_inline_images_are_found_where_the_font_is_shown) {
    const bitmap &b = page_41x30();
    const bytes g4 = libtiff_strip(b, COMPRESSION_CCITTFAX4);
    pdf_writer w;
    // Glyphs as stencils: /g2's Decode [1 0] paints its 1 samples.
    const int g1 = w.stream("", "41 0 0 0 41 30 d1 q 41 0 0 30 0 0 cm " + g4_inline(g4, "/IM true") + " Q");  // 3
    const int g2 = w.stream("", "41 0 0 0 41 30 d1 q 41 0 0 30 0 0 cm " + g4_inline(g4, "/IM true /D [1 0]") +
                                    " Q");  // 4
    const int font = w.add("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 41 30] /FontMatrix [1 0 0 1 0 0] "
                           "/CharProcs << /g1 " + ref(g1) + " /g2 " + ref(g2) +
                           " >> /Encoding << /Type /Encoding /Differences [65 /g1 /g2] >> /FirstChar 65 /LastChar 66 "
                           "/Widths [41 41] /Resources << >> >>");  // 5
    // Page 1 shows A twice, in the page's own resources.
    w.page("<< /Font << /T3 " + ref(font) + " >> >>", "BT /T3 1 Tf (AA) Tj ET");
    // Page 2 shows B through a form, which holds the font.
    const int fm = w.stream("/Type /XObject /Subtype /Form /BBox [0 0 41 30] /Resources << /Font << /T3 " +
                                ref(font) + " >> >>",
                            std::string("BT /T3 1 Tf [(B) -10] TJ ET"));
    w.page("<< /XObject << /Fm " + ref(fm) + " >> >>", "/Fm Do");
    const bytes pdf = w.build();
    expect_found(pdf, {{"inline image 1", true, "glyph", "glyph /g1 of font /T3", false},
                       {"inline image 2", false, "glyph", "glyph /g2 of font /T3", true}},
                 1);
    expect_found(pdf, {{"inline image 1", true, "glyph", "glyph /g2 of font /T3", true},
                       {"inline image 2", false, "glyph", "glyph /g1 of font /T3", false}},
                 2);
    const pages::file_report r = report_of(pdf, false);
    EXPECT_EQ(r.no_ccitt, 0u);
    EXPECT_EQ(r.clean, 4u);
}

TEST(pdf, annotation_appearances_are_found_the_shown_one_painted) {
    const bitmap &b = page_41x30();
    const bytes g4 = libtiff_strip(b, COMPRESSION_CCITTFAX4);
    pdf_writer w;
    const auto form = [&](const std::string &resources, const std::string &content) {
        return w.stream("/Type /XObject /Subtype /Form /BBox [0 0 41 30] /Resources " + resources, content);
    };
    const int x = w.stream(image_entries(b, g4_41), g4);
    const int y = w.stream(image_entries(b, g4_41 + " /Decode [1 0]"), g4);
    const int z = w.stream(image_entries(b, g4_41), g4);
    const int on = form("<< /XObject << /X " + ref(x) + " >> >>", "/X Do");
    const int off = form("<< /XObject << /Y " + ref(y) + " >> >>", "/Y Do");
    const int down = form("<< >>", "q 41 0 0 30 0 0 cm " + g4_inline(g4) + " Q");
    const int hidden = form("<< /XObject << /Z " + ref(z) + " >> >>", "/Z Do");
    // A check box in its /On state, and a hidden annotation (/F 2).
    const int widget = w.add("<< /Type /Annot /Subtype /Widget /Rect [0 0 41 30] /AS /On /AP << /N << /On " +
                             ref(on) + " /Off " + ref(off) + " >> /D " + ref(down) + " >> >>");
    const int stamp = w.add("<< /Type /Annot /Subtype /Stamp /Rect [0 0 41 30] /F 2 /AP << /N " + ref(hidden) + " >> >>");
    w.page("<< >>", "", "/Annots [" + ref(widget) + " " + ref(stamp) + "]");
    expect_found(w.build(), {{"/X", true, "annotation", "annotation 1's /N /On appearance", false},
                             {"/Y", false, "annotation", "annotation 1's /N /Off appearance", true},
                             {"inline image 1", false, "annotation", "annotation 1's /D appearance", false},
                             {"/Z", false, "annotation", "annotation 2's /N appearance", false}});
}

TEST(pdf, images_of_tiling_patterns_say_so_and_their_damage_names_the_pattern) {
    const bitmap &b = page_41x30();
    const bytes g4 = libtiff_strip(b, COMPRESSION_CCITTFAX4);
    const bytes cut(g4.begin(), g4.begin() + long(g4.size() / 2));
    pdf_writer w;
    const int im = w.stream(image_entries(b, g4_41), g4);       // 3
    const int damaged = w.stream(image_entries(b, g4_41), cut);  // 4
    const auto pattern = [&](int image) {
        return w.stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 41 30] /XStep 41 "
                        "/YStep 30 /Resources << /XObject << /Im0 " + ref(image) + " >> >>",
                        std::string("q 41 0 0 30 0 0 cm /Im0 Do Q"));
    };
    const int p0 = pattern(im), p1 = pattern(damaged);
    w.page("<< /Pattern << /P0 " + ref(p0) + " /P1 " + ref(p1) + " >> >>", "/Pattern cs /P0 scn 0 0 41 30 re f");
    const bytes pdf = w.build();
    const std::vector<seen> s = pages_of(pdf);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].record.via, "pattern");
    EXPECT_EQ(s[0].record.within, "pattern /P0");
    EXPECT_TRUE(s[0].record.painted);
    EXPECT_EQ(s[0].rows, b.data);
    EXPECT_EQ(s[1].record.within, "pattern /P1");
    EXPECT_FALSE(s[1].record.painted);
    const pages::file_report r = report_of(pdf, false);
    EXPECT_EQ(r.text.rfind("deed.pdf: page 1, image /Im0 (object 4) in pattern /P1, not painted: unexpected EOF", 0), 0u)
        << r.text;
}

TEST(pdf, soft_mask_groups_are_walked_where_gs_selects_them_and_checked_where_none_does) {
    const bitmap &b = page_41x30();
    const bytes g4 = libtiff_strip(b, COMPRESSION_CCITTFAX4);
    const auto group = [](pdf_writer &w, const std::string &resources, const std::string &content) {
        return w.stream("/Type /XObject /Subtype /Form /BBox [0 0 41 30] /Group << /S /Transparency /CS /DeviceGray >> "
                        "/Resources " + resources,
                        content);
    };
    const auto soft_mask = [](int g) { return "<< /Type /ExtGState /SMask << /S /Luminosity /G " + ref(g) + " >> >>"; };
    struct walk {
        const char *what;
        std::function<bytes(pdf_writer &, int im, int s0)> build;  // im: the page's /Im0, s0: the group's /S0
        std::vector<found> expected;
    };
    const std::vector<walk> cases = {
        // One image XObject on the page: not the plain "/Im0 Do" search, which
        // would miss the group the gs before it sets.
        {"a group's image XObject, selected before the page's one image",
         [&](pdf_writer &w, int im, int s0) {
             const int g = group(w, "<< /XObject << /S0 " + ref(s0) + " >> >>", "q 41 0 0 30 0 0 cm /S0 Do Q");
             w.page("<< /XObject << /Im0 " + ref(im) + " >> /ExtGState << /GS1 " + soft_mask(g) + " >> >>",
                    "q /GS1 gs 612 0 0 792 0 0 cm /Im0 Do Q");
             return w.build();
         },
         {{"/S0", true, "soft mask", "soft mask of ExtGState /GS1", false}, {"/Im0", true, "page", "", false}}},
        {"a group's inline image, selected in a form, the group without resources of its own",
         [&](pdf_writer &w, int, int) {
             const int g = w.stream("/Type /XObject /Subtype /Form /BBox [0 0 41 30]",
                                    "q 41 0 0 30 0 0 cm " + g4_inline(g4) + " Q");
             const int fm = w.stream("/Type /XObject /Subtype /Form /BBox [0 0 41 30] /Resources << /ExtGState << /GS2 " +
                                         soft_mask(g) + " >> >>",
                                     std::string("/GS2 gs 0 0 41 30 re f"));
             w.page("<< /XObject << /Fm " + ref(fm) + " >> >>", "/Fm Do");
             return w.build();
         },
         {{"inline image 1", true, "soft mask", "soft mask of ExtGState /GS2", false}}},
        {"an ExtGState no gs selects: its group's image checked, not painted",
         [&](pdf_writer &w, int im, int s0) {
             const int g = group(w, "<< /XObject << /S0 " + ref(s0) + " >> >>", "/S0 Do");
             w.page("<< /XObject << /Im0 " + ref(im) + " >> /ExtGState << /GS1 " + soft_mask(g) +
                        " /GS0 << /SMask /None >> >> >>",
                    "/GS0 gs /Im0 Do");
             return w.build();
         },
         {{"/Im0", true, "page", "", false}, {"/S0", false, "soft mask", "soft mask of ExtGState /GS1", false}}},
        {"a group whose content selects its own soft mask again: walked once",
         [&](pdf_writer &w, int, int s0) {
             const int state = w.next(), g = state + 1;
             w.add(soft_mask(g));
             group(w, "<< /XObject << /S0 " + ref(s0) + " >> /ExtGState << /GS3 " + ref(state) + " >> >>",
                   "/GS3 gs /S0 Do");
             w.page("<< /ExtGState << /GS3 " + ref(state) + " >> >>", "/GS3 gs 0 0 41 30 re f");
             return w.build();
         },
         {{"/S0", true, "soft mask", "soft mask of ExtGState /GS3", false}}},
    };
    for (const walk &c : cases) {
        SCOPED_TRACE(c.what);
        pdf_writer w;
        const int im = w.stream(image_entries(b, g4_41), g4);
        const int s0 = w.stream(image_entries(b, g4_41), g4);
        expect_found(c.build(w, im, s0), c.expected);
    }
    // The record and the line of a group's image nothing paints.
    pdf_writer w;
    const int im = w.stream(image_entries(b, g4_41), g4);                                       // 3
    const int s0 = w.stream(image_entries(b, g4_41), bytes(g4.begin(), g4.begin() + 10));       // 4, cut short
    const int g = group(w, "<< /XObject << /S0 " + ref(s0) + " >> >>", "/S0 Do");
    w.page("<< /XObject << /Im0 " + ref(im) + " >> /ExtGState << /GS1 " + soft_mask(g) + " >> >>", "/Im0 Do");
    const bytes pdf = w.build();
    const pages::file_report j = report_of(pdf, true);
    EXPECT_NE(j.text.find("\"image\":\"/S0\",\"object\":4,\"painted\":false,\"via\":\"soft mask\",\"within\":"
                          "\"soft mask of ExtGState /GS1\",\"mask_of\":null"),
              std::string::npos)
        << j.text;
    const pages::file_report r = report_of(pdf, false);
    EXPECT_NE(r.text.find("deed.pdf: page 1, image /S0 (object 4) in soft mask of ExtGState /GS1, not painted: "),
              std::string::npos)
        << r.text;
}

TEST(pdf, form_field_widgets_no_page_lists_are_checked_with_the_page_their_p_names) {
    const bitmap &b = page_41x30();
    const bytes g4 = libtiff_strip(b, COMPRESSION_CCITTFAX4);
    pdf_writer w;
    const auto appearance = [&](const char *name) {
        const int im = w.stream(image_entries(b, g4_41), g4);
        return w.stream("/Type /XObject /Subtype /Form /BBox [0 0 41 30] /Resources << /XObject << " +
                            std::string(name) + " " + ref(im) + " >> >>",
                        std::string(name) + " Do");
    };
    const int fx = appearance("/X"), fy = appearance("/Y"), fz = appearance("/Z"), fq = appearance("/Q"),
              fo = appearance("/O"), fr = appearance("/R");
    // An image page 2 paints, and a widget's appearance paints again.
    const int shared = w.stream(image_entries(b, g4_41), g4);
    const int fw = w.stream("/Type /XObject /Subtype /Form /BBox [0 0 41 30] /Resources << /XObject << /W " +
                                ref(shared) + " >> >>",
                            std::string("/W Do"));
    // Two pages; page 1 lists the widget z, whose /P names page 2 wrongly.
    const int p1 = w.next() + 1, p2 = p1 + 2, z = p2 + 1;
    w.page("<< >>", "", "/Annots [" + ref(z) + "]");
    w.page("<< /XObject << /W " + ref(shared) + " >> >>", "/W Do");
    w.add("<< /Type /Annot /Subtype /Widget /FT /Btn /T (z) /Rect [0 0 41 30] /P " + ref(p2) + " /AP << /N " +
          ref(fz) + " >> >>");
    // A check box whose kid names page 2 and is listed nowhere; a signature
    // with no /P; a field whose kids hold its parent, itself and a widget
    // written in place (no object of its own).
    const int kid = w.add("<< /Type /Annot /Subtype /Widget /Rect [0 0 41 30] /P " + ref(p2) + " /AS /On /AP << /N << /On " +
                          ref(fx) + " >> >> >>");
    const int box = w.add("<< /FT /Btn /T (box) /Kids [" + ref(kid) + "] >>");
    const int sig = w.add("<< /Type /Annot /Subtype /Widget /FT /Sig /T (sig) /Rect [0 0 41 30] /AP << /N " + ref(fy) +
                          " >> >>");
    const int loop = w.next();
    w.add("<< /T (loop) /Kids [" + ref(box) + " " + ref(loop) + " << /Subtype /Widget /Rect [0 0 41 30] /AP << /N " +
          ref(fq) + " >> >>] >>");
    // Listed nowhere, one naming page 1, one page 2 with the image page 2 paints.
    const int one = w.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (one) /Rect [0 0 41 30] /P " + ref(p1) +
                          " /AP << /N " + ref(fo) + " >> >>");
    const int again = w.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (again) /Rect [0 0 41 30] /P " + ref(p2) +
                            " /AP << /N " + ref(fw) + " >> >>");
    // And one written in place in /Fields.
    w.catalog("/AcroForm << /Fields [" + ref(box) + " " + ref(sig) + " " + ref(z) + " " + ref(loop) + " " + ref(one) +
              " " + ref(again) + " << /Subtype /Widget /Rect [0 0 41 30] /AP << /N " + ref(fr) + " >> >>] >>");
    const bytes pdf = w.build();
    const std::string on_one = "field widget (object " + std::to_string(one) + ")'s /N appearance";
    expect_found(pdf, {{"/Z", true, "annotation", "annotation 1's /N appearance", false},
                       {"/O", false, "annotation", on_one.c_str(), false}},
                 1);
    const std::string on_kid = "field widget (object " + std::to_string(kid) + ")'s /N /On appearance",
                      on_sig = "field widget (object " + std::to_string(sig) + ") of no page's /N appearance",
                      in_loop = "field widget in object " + std::to_string(loop) + " of no page's /N appearance";
    expect_found(pdf,
                 {{"/W", true, "page", "", false},
                  {"/X", false, "annotation", on_kid.c_str(), false},
                  {"/Y", false, "annotation", on_sig.c_str(), false},
                  {"/Q", false, "annotation", in_loop.c_str(), false},
                  {"/R", false, "annotation", "field widget in /Fields of no page's /N appearance", false}},
                 2);
    // Page 1's widget's record stands with page 1's, before page 2's.
    const std::vector<seen> all = pages_of(pdf);
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all[1].info.pdf_page, 1u);
    EXPECT_EQ(all[2].info.pdf_page, 2u);
    const pages::file_report j = report_of(pdf, true);
    EXPECT_NE(j.text.find("\"painted\":false,\"via\":\"annotation\",\"within\":\"" + on_kid + "\""), std::string::npos)
        << j.text;

    // Fields nested past the limit: what lies below is counted and noted.
    pdf_writer deep;
    const int fd = [&] {
        const int im = deep.stream(image_entries(b, g4_41), g4);
        return deep.stream("/Type /XObject /Subtype /Form /BBox [0 0 41 30] /Resources << /XObject << /D " + ref(im) +
                               " >> >>",
                           std::string("/D Do"));
    }();
    deep.page("<< >>", "");
    const int top = deep.next();
    for (int i = 0; i < 300; ++i) deep.add("<< /T (f" + std::to_string(i) + ") /Kids [" + ref(top + i + 1) + "] >>");
    deep.add("<< /Subtype /Widget /Rect [0 0 41 30] /AP << /N " + ref(fd) + " >> >>");
    deep.catalog("/AcroForm << /Fields [" + ref(top) + "] >>");
    const pages::file_report r = report_of(deep.build(), false);
    // 301 fields; the 45 below depth 256 are counted, the widget among them.
    EXPECT_NE(r.text.find("deed.pdf: note: 45 form fields nested more than 256 deep are not searched (1 widget in "
                          "them not checked)"),
              std::string::npos)
        << r.text;
}

TEST(pdf, one_image_under_text_is_found_painted_as_the_parser_finds_it) {
    // A page of one image XObject and text is searched for "/Im0 Do"
    // without a parse; a Type 3 font in the resources makes the same
    // content go through qpdf's parser.  Both say alike whether it is painted.
    const bitmap &b = page_41x30();
    const bytes g4 = libtiff_strip(b, COMPRESSION_CCITTFAX4);
    const std::string text = "BT /F1 9 Tf 10 10 Td (Scanned text, Do it /Im0 again) Tj ET ";
    struct painting {
        std::string content;
        bool painted;
    };
    const std::vector<painting> cases = {
        {text + "q 41 0 0 30 0 0 cm /Im0 Do Q", true},
        {"q/Im0 Do Q" + text, true},
        {"/Im0\r\n\tDo", true},
        {text, false},                    // "/Im0" and "Do" apart, in a string
        {text + "/Im00 Do", false},       // another name
        {text + "/Im0/Im1 Do", false},    // Do takes the last name
        {text + "/Im0 Dot", false},       // no operator Do
    };
    for (const painting &c : cases) {
        SCOPED_TRACE(c.content);
        for (const bool parsed : {false, true}) {
            pdf_writer w;
            const int im = w.stream(image_entries(b, g4_41), g4);
            const int proc = w.stream("", std::string("1 0 0 0 1 1 d1"));
            const std::string type3 = "/T3 << /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] "
                                      "/CharProcs << /g " + ref(proc) +
                                      " >> /Encoding << /Differences [65 /g] >> /FirstChar 65 /LastChar 65 /Widths [1] >>";
            w.page("<< /XObject << /Im0 " + ref(im) + " >> /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont "
                   "/Helvetica >> " + (parsed ? type3 : "") + " >> >>",
                   c.content);
            const std::vector<seen> s = pages_of(w.build());
            ASSERT_EQ(s.size(), 1u);
            EXPECT_EQ(s[0].record.painted, c.painted) << (parsed ? "parsed" : "searched");
        }
    }
}

// ---------------------------------------------------------------------------
// An image's resolution from where the page paints it
// ---------------------------------------------------------------------------

namespace {

// pdfimages' x-ppi and y-ppi of the first image it lists; false when it
// cannot be run or lists none.
bool pdfimages_ppi(const bytes &pdf, long *x, long *y) {
    if (std::system("pdfimages -v >/dev/null 2>&1") != 0) return false;
    const std::string in = temp_path("pdf-ppi.pdf");
    FILE *f = fopen(in.c_str(), "wb");
    if (!f) return false;
    fwrite(pdf.data(), 1, pdf.size(), f);
    fclose(f);
    FILE *p = popen(("pdfimages -list '" + in + "' 2>/dev/null").c_str(), "r");
    if (!p) return false;
    char line[512];
    int n = 0;
    bool got = false;
    while (fgets(line, sizeof line, p)) {
        // ... x-ppi y-ppi size ratio: the last four fields (an inline
        // image's object and ID are one field, "[inline]").
        if (++n != 3) continue;
        std::vector<std::string> fields;
        for (char *t = strtok(line, " \n"); t; t = strtok(nullptr, " \n")) fields.push_back(t);
        if (fields.size() < 4) continue;
        *x = std::atol(fields[fields.size() - 4].c_str());
        *y = std::atol(fields[fields.size() - 3].c_str());
        got = true;
    }
    pclose(p);
    return got;
}

}  // namespace

TEST(pdf, an_image_s_dpi_is_its_pixels_over_the_inches_the_page_paints_it) {
    // A fax page, 1728 x 2287, and where the page's content puts it: the
    // matrix's first column is the image's x side on the page, in points.
    const bitmap b = blank_page(1728, 2287);
    const bytes g4 = libtiff_strip(b, COMPRESSION_CCITTFAX4);
    const std::string parms = "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 1728 >>";
    const std::string inline_image = "BI /W 1728 /H 2287 /BPC 1 /CS /G /F /CCF /DP << /K -1 /Columns 1728 >> ID " +
                                     std::string(g4.begin(), g4.end()) + "\nEI";
    const auto times = [](int n, const std::string &what) {
        std::string all;
        for (int i = 0; i < n; ++i) all += what;
        return all;
    };
    struct placed {
        std::string content;
        std::string form;  // a form /Fm0 that paints /Im0: its /Matrix and content
        double dpi_x, dpi_y;
    };
    const std::vector<placed> cases = {
        {"q 612 0 0 792 0 0 cm /Im0 Do Q", "", 203.29, 207.91},  // a Letter page filled
        {"q 0 792 -612 0 612 0 cm /Im0 Do Q", "", 157.09, 269.06},  // turned a quarter: x along 792 points
        {"2 0 0 2 0 0 cm q 306 0 0 396 5 5 cm /Im0 Do Q", "", 203.29, 207.91},  // cm after cm
        {"q 0.5 0 0 0.5 0 0 cm Q q 612 0 0 792 0 0 cm /Im0 Do Q", "", 203.29, 207.91},  // Q undoes a cm
        {"q 612 0 0 792 0 0 cm /Im0 Do Q q 306 0 0 396 0 0 cm /Im0 Do Q", "", 203.29, 207.91},  // its first painting
        {"q 1224 0 0 1584 0 0 cm /Fm0 Do Q", "/Matrix [0.5 0 0 0.5 0 0] >>\nstream\n/Im0 Do", 203.29, 207.91},
        {"q 612 0 0 792 0 0 cm " + inline_image + " Q", "", 203.29, 207.91},
        {"BT /F1 9 Tf 9 9 Td (a cm) Tj ET q 612 0 0 792 0 0 cm /Im0 Do Q", "", 203.29, 207.91},  // text first
        {"q -306.0 0 0 -396 612 792 cm +2 0 0 2. .0 0 cm /Im0 Do Q", "", 203.29, 207.91},  // signs, points
        {"q 0.1 0 0 0.1 0 0 cm" + times(300, " q") + " 2 0 0 2 0 0 cm" + times(300, " Q") +
             " 6120 0 0 7920 0 0 cm /Im0 Do Q", "", 203.29, 207.91},  // 300 q: the 256 kept restore
        {times(300, "q ") + "612 0 0 792 0 0 cm /Im0 Do", "", 203.29, 207.91},  // painted 300 deep
        {times(300, "q ") + "2 0 0 2 0 0 cm Q 612 0 0 792 0 0 cm /Im0 Do", "", 0, 0},  // a Q of a q not kept
        {"q 612 0 0 0 0 0 cm /Im0 Do Q", "", 0, 0},  // zero-sized: no dpi
        {"q 612 0 cm /Im0 Do Q", "", 0, 0},          // a cm of too few operands: unknown
        {"", "", 0, 0},                              // not painted
    };
    for (const placed &c : cases) {
        SCOPED_TRACE(c.content);
        for (const bool parsed : {false, true}) {
            // A Type 3 font in the resources sends the content of one
            // image XObject through the parser too.
            pdf_writer w;
            const int im = w.stream(image_entries(b, parms), g4);
            const int proc = w.stream("", std::string("1 0 0 0 1 1 d1"));
            std::string xobjects = "/Im0 " + ref(im);
            if (!c.form.empty()) {
                const size_t split = c.form.find(" >>\nstream\n");
                const int fm = w.stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] " + c.form.substr(0, split) +
                                            " /Resources << /XObject << /Im0 " + ref(im) + " >> >>",
                                        c.form.substr(split + 11));
                xobjects = "/Fm0 " + ref(fm);
            }
            const std::string type3 = "/Font << /T3 << /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix "
                                      "[1 0 0 1 0 0] /CharProcs << /g " + ref(proc) +
                                      " >> /Encoding << /Differences [65 /g] >> /FirstChar 65 /LastChar 65 /Widths "
                                      "[1] >> >>";
            w.page("<< /XObject << " + xobjects + " >> " + (parsed ? type3 : "") + " >>", c.content);
            const bytes pdf = w.build();
            const std::vector<seen> s = pages_of(pdf);
            ASSERT_GE(s.size(), 1u);  // and /Im0 unpainted, beside an inline image
            SCOPED_TRACE(parsed ? "parsed" : "searched");
            EXPECT_NEAR(s[0].info.dpi_x, c.dpi_x, 1e-9);
            EXPECT_NEAR(s[0].info.dpi_y, c.dpi_y, 1e-9);
            long x = 0, y = 0;
            if (c.dpi_x > 0 && !parsed && pdfimages_ppi(pdf, &x, &y)) {
                EXPECT_EQ(x, std::lround(c.dpi_x));
                EXPECT_EQ(y, std::lround(c.dpi_y));
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Hostile files: each limit holds, and says what it left
// ---------------------------------------------------------------------------

// A page tree of `depth` nodes of one kid each, the page at the bottom.
bytes deep_tree(int depth) {
    const bitmap &b = page_41x30();
    pdf_writer w;
    const int im = w.stream(image_entries(b, "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 41 >>"),
                            libtiff_strip(b, COMPRESSION_CCITTFAX4));
    const int content = w.stream("", std::string("/Im0 Do"));
    // Objects from 5: node 5 is the top, node 5 + depth - 1 holds the page.
    const int first = im + 2;
    for (int n = 0; n < depth; ++n)
        w.add("<< /Type /Pages /Parent " + ref(n ? first + n - 1 : 2) + " /Kids [" + ref(first + n + 1) + "] /Count 1 >>");
    w.add("<< /Type /Page /Parent " + ref(first + depth - 1) + " /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 " +
          ref(im) + " >> >> /Contents " + ref(content) + " >>");
    w.kids(ref(first));
    return w.build();
}

TEST(pdf, a_page_tree_deeper_than_the_limit_is_unreadable_and_says_why) {
    // qpdf's own walk of 22,000 levels overflows the stack; the layer's
    // walk has a stack of its own and stops at 4096 levels.
    std::string error;
    EXPECT_TRUE(pages_of(deep_tree(22000), &error).empty());
    EXPECT_EQ(error, "the page tree is more than 4096 levels deep (a file made to exhaust its readers' stack)");
    // Within the limit the page is found, however deep.
    const std::vector<seen> s = pages_of(deep_tree(4000), &error);
    ASSERT_EQ(s.size(), 1u) << error;
    EXPECT_EQ(s[0].rows, page_41x30().data);
}

TEST(pdf, content_past_the_limit_is_a_note_and_its_images_are_still_checked) {
    const bitmap &b = page_41x30();
    const bytes g4 = libtiff_strip(b, COMPRESSION_CCITTFAX4);
    const std::string parms = "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 41 >>";
    // 65 MiB of spaces behind "/Im0 Do": a few KB of Flate.
    std::string paint = "/Im0 Do " + std::string(size_t(65) << 20, ' ');
    const bytes bomb = flate(bytes(paint.begin(), paint.end()));
    paint.clear();
    struct bomb_case {
        const char *name;
        bool form;
        std::string note;
    };
    for (const bomb_case &c : std::vector<bomb_case>{
             {"a page's content", false,
              "page 1: the content is more than 64 MiB and is not searched for inline images (its image XObjects are "
              "checked)"},
             {"a form's content", true,
              "page 1: the content of form /Fm0 (object 4) is more than 64 MiB and is not searched for inline images"}}) {
        SCOPED_TRACE(c.name);
        pdf_writer w;
        const int im = w.stream(image_entries(b, parms), g4);
        if (c.form) {
            const int form = w.stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Filter /FlateDecode "
                                      "/Resources << /XObject << /Im0 " + ref(im) + " >> >>",
                                      bomb);
            w.page("<< /XObject << /Fm0 " + ref(form) + " >> >>", "/Fm0 Do");
        } else {
            const int content = w.stream("/Filter /FlateDecode", bomb);
            w.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 " + ref(im) +
                  " >> >> /Contents " + ref(content) + " >>");
            w.kids(ref(content + 1));
        }
        const pages::file_report r = report_of(w.build(), false);
        // A limit of morvane's: no damage, no repair by qpdf.
        EXPECT_EQ(r.text, "deed.pdf: note: " + c.note + "\n");
        EXPECT_EQ(r.clean, 1u);
        EXPECT_EQ(r.unsearched, 1u);
        EXPECT_EQ(r.repaired + r.file_damaged, 0u);
    }
}

TEST(pdf, forms_past_the_depth_limit_are_counted_and_noted) {
    const bitmap &b = page_41x30();
    const bytes g4 = libtiff_strip(b, COMPRESSION_CCITTFAX4);
    const std::string parms = "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 41 >>";
    // Forms nested 40 deep, an image in each: form n (object 3 + 2n) holds
    // image n (object 4 + 2n) and form n + 1, painted by Do or set as the
    // soft mask of an ExtGState by gs (a soft mask's group is a form).
    for (const bool soft_masks : {false, true}) {
        SCOPED_TRACE(soft_masks ? "soft masks" : "forms");
        const auto inner = [&](int form) {
            return soft_masks ? " >> /ExtGState << /GS << /SMask << /S /Luminosity /G " + ref(form) + " >> >>"
                              : " /Fm " + ref(form);
        };
        const std::string paint = soft_masks ? "/GS gs" : "/Fm Do";
        pdf_writer w;
        const int depth = 40;
        for (int n = 0; n < depth; ++n) {
            w.stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Im " + ref(4 + 2 * n) +
                         (n + 1 < depth ? inner(3 + 2 * (n + 1)) : "") + " >> >>",
                     "/Im Do " + paint);
            w.stream(image_entries(b, parms), g4);
        }
        w.page("<< /XObject <<" + inner(3) + " >> >>", paint);
        const pages::file_report r = report_of(w.build(), false);
        // Forms 1..32 are walked, 32 deep below the page's resources; the
        // other 8, and their images, are counted.
        EXPECT_EQ(r.clean, 32u);
        EXPECT_EQ(r.unsearched, 8u);
        EXPECT_EQ(r.text, "deed.pdf: note: page 1: 8 forms nested more than 32 deep are not searched (8 image XObjects in "
                          "them not checked)\n");
    }
}

TEST(pdf, damaged_content_is_damage_of_its_page_in_printable_words) {
    const bitmap &b = page_41x30();
    pdf_writer w;
    const int im = w.stream(image_entries(b, "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 41 >>"),
                            libtiff_strip(b, COMPRESSION_CCITTFAX4));
    // Hex digits, then a control byte that is none.
    const int content = w.stream("/Filter /ASCIIHexDecode", std::string("2F496D3020446F20\x1a>"));
    w.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 " + ref(im) +
          " >> >> /Contents " + ref(content) + " >>");
    w.kids(ref(content + 1));
    const pages::file_report r = report_of(w.build(), false);
    EXPECT_EQ(r.content_damaged, 1u);
    EXPECT_EQ(r.file_damaged, 1u);
    EXPECT_EQ(r.repaired, 0u);
    EXPECT_EQ(r.clean, 1u);
    EXPECT_EQ(r.text.rfind("deed.pdf: page 1: the content stream (object 4) is damaged: ", 0), 0u) << r.text;
    EXPECT_NE(r.text.find("\\x1A"), std::string::npos) << r.text;
    for (char c : r.text) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << r.text;
}

TEST(pdf, an_image_of_no_rows_is_damaged_to_check_and_the_command_alike) {
    // Group 4, Height 0, only an EOFB: nothing the page shows.
    bitmap none = blank_page(8, 0);
    const bytes file = one_image(none, "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 8 >>", bits("EOFB"));
    const pages::file_report r = report_of(file, false);
    EXPECT_EQ(r.damaged, 1u);
    EXPECT_EQ(r.text, "deed.pdf: page 1, image /Im0 (object 3): no row decoded (Rows 0, Height 0); 0 rows clean before it\n");
    const std::vector<seen> s = pages_of(file);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].record.verdict, pages::page_verdict::damaged);
}

TEST(pdf, an_absurd_predictor_is_said_and_costs_no_memory) {
    // 100,000,000 columns of 4 bytes behind a Flate stream of a few dozen
    // bytes: no row of it can be there.
    const bitmap &b = page_41x30();
    const bytes data = flate(libtiff_strip(b, COMPRESSION_CCITTFAX4));
    const bytes file = one_image(b,
                                 "/Filter [/FlateDecode /CCITTFaxDecode] /DecodeParms [<< /Predictor 15 /Columns "
                                 "100000000 /Colors 4 >> << /K -1 /Columns 41 >>]",
                                 data);
    const pages::file_report r = report_of(file, false);
    EXPECT_EQ(r.damaged, 1u);
    EXPECT_EQ(r.text, "deed.pdf: page 1, image /Im0 (object 3): the predictor's rows of FlateDecode are absurd: Columns "
                      "100000000, Colors 4, BitsPerComponent 8 make rows of 400000000 bytes, more than its " +
                          std::to_string(data.size()) + " bytes of data can expand to; 0 rows clean before it\n");
}

TEST(pdf, an_image_on_two_pages_is_a_page_on_each_after_its_object_is_let_go) {
    // qpdf's object of an image is let go once its entry is made; the
    // second page finds the image all the same, and its rows come from the
    // file's bytes.
    const bitmap &b = page_41x30();
    pdf_writer w;
    const int im = w.stream(image_entries(b, "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 41 >>"),
                            libtiff_strip(b, COMPRESSION_CCITTFAX4));
    w.page("<< /XObject << /Im0 " + ref(im) + " >> >>", "/Im0 Do");
    w.page("<< /XObject << /Again " + ref(im) + " >> >>", "/Again Do");
    const std::vector<seen> s = pages_of(w.build());
    ASSERT_EQ(s.size(), 2u);
    for (const seen &p : s) {
        EXPECT_EQ(p.record.verdict, pages::page_verdict::clean);
        EXPECT_EQ(p.rows, b.data);
    }
    const pages::file_report r = report_of(w.build(), true);
    EXPECT_EQ(r.clean, 2u);
    EXPECT_NE(r.text.find("\"page\":2,"), std::string::npos);
    EXPECT_NE(r.text.find("\"image\":\"/Again\",\"object\":3"), std::string::npos) << r.text;
}

TEST(pdf, a_page_the_tree_lists_twice_is_two_pages_after_it_is_let_go) {
    // Each page is let go of qpdf's cache once walked; a tree that lists
    // one twice (qpdf's own walk copies it) has its images on both.
    const bitmap &b = page_41x30();
    pdf_writer w;
    const int im = w.stream(image_entries(b, "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 41 >>"),
                            libtiff_strip(b, COMPRESSION_CCITTFAX4));
    const int page = w.page("<< /XObject << /Im0 " + ref(im) + " >> >>", "/Im0 Do");
    w.kids(ref(page) + " " + ref(page));
    const std::vector<seen> s = pages_of(w.build());
    ASSERT_EQ(s.size(), 2u);
    for (const seen &p : s) EXPECT_EQ(p.rows, b.data);
    EXPECT_EQ(s[1].info.pdf_page, 2u);
}

TEST(pdf, a_content_stream_pages_share_paints_each_page_s_own_images_once_let_go) {
    // A page's content stream of nothing but its data is let go of qpdf's
    // cache once the page is walked, and read again from the file's bytes
    // when a later page lists it.  Each page names its own image by the
    // same name, and each must find its own: after its /Contents alone, as
    // an array's item, under byte filters, and with its inline image.
    const bitmap &b = page_41x30();
    bitmap w_on_b = b;
    w_on_b.data = inverted(b);
    const std::string paint = "q 41 0 0 30 0 0 cm /Im0 Do Q";
    const bytes g4 = libtiff_strip(b, COMPRESSION_CCITTFAX4);
    const std::string inline_g4 = "\nBI /W 41 /H 30 /BPC 1 /IM true /F /CCF /DP << /K -1 /Columns 41 >> ID " +
                                  std::string(g4.begin(), g4.end()) + "\nEI";
    const bytes plain(paint.begin(), paint.end()), with_inline = [&] {
        const std::string c = paint + inline_g4;
        return bytes(c.begin(), c.end());
    }();
    struct content_case {
        const char *what;
        std::string entries;  // of the shared stream
        bytes data;
        bool as_array;
        size_t inline_images;  // a page
    };
    const content_case cases[] = {
        {"no filter", "", plain, false, 0},
        {"an item of /Contents arrays", "", plain, true, 0},
        {"Flate", "/Filter /FlateDecode", flate(plain), false, 0},
        {"ASCIIHex then Flate", "/Filter [/ASCIIHexDecode /FlateDecode]",
         [&] {
             const std::string h = ascii_hex(flate(plain)) + ">";
             return bytes(h.begin(), h.end());
         }(),
         true, 0},
        {"with an inline image", "/Filter /FlateDecode", flate(with_inline), false, 1},
        {"a dictionary of more than its data (kept)", "/Foo 1", plain, false, 0},
    };
    for (const content_case &c : cases) {
        SCOPED_TRACE(c.what);
        pdf_writer w;
        const int content = w.stream(c.entries, c.data);
        const int im[2] = {w.stream(image_entries(b, g4_41), g4),
                           w.stream(image_entries(b, g4_41), libtiff_strip(w_on_b, COMPRESSION_CCITTFAX4))};
        std::string kids;
        for (int p = 0; p < 2; ++p) {
            const std::string contents = c.as_array ? "[" + ref(content) + "]" : ref(content);
            kids += ref(w.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << "
                              "/Im0 " + ref(im[p]) + " >> >> /Contents " + contents + " >>")) + " ";
        }
        w.kids(kids);
        const std::vector<seen> s = pages_of(w.build());
        ASSERT_EQ(s.size(), 2 * (1 + c.inline_images));
        for (size_t i = 0; i < s.size(); ++i) {
            SCOPED_TRACE(i);
            const size_t page = i / (1 + c.inline_images);
            const bool xobject = i % (1 + c.inline_images) == 0;
            EXPECT_EQ(s[i].info.pdf_page, uint32_t(page + 1));
            EXPECT_EQ(s[i].record.painted, true);
            EXPECT_EQ(s[i].record.verdict, pages::page_verdict::clean);
            if (xobject) {
                EXPECT_EQ(s[i].record.object, im[page]);
                EXPECT_EQ(s[i].rows, page == 0 ? b.data : w_on_b.data);
            } else {
                EXPECT_EQ(s[i].record.object, -1);
                EXPECT_EQ(s[i].rows, b.data);
            }
        }
    }
}

TEST(pdf, a_file_read_in_blocks_is_listed_and_read_as_its_bytes_in_memory) {
    // A PDF opened by its path is read in blocks of 64 KiB, 32 of them
    // kept, as qpdf asks; its bytes in memory are read directly.  Both
    // must list the same images, notes and warnings and give the same data:
    // over many blocks (each evicted and read again), where qpdf repairs
    // the cross-reference table (its search of the whole file for objects),
    // and for images whose data qpdf reads again (Flate before CCITT).
    const bitmap &b = page_41x30();
    const bytes g4 = libtiff_strip(b, COMPRESSION_CCITTFAX4);
    const auto many_pages = [&](int pages, long shift) {
        pdf_writer w;
        const int shared = w.stream(image_entries(b, g4_41), g4);
        for (int p = 0; p < pages; ++p) {
            // 8 KiB of comment in each content: 2.4 MiB in all.
            const std::string padding = "% " + std::string(8 << 10, char('a' + p % 26)) + "\n";
            const int own = p % 3 == 0 ? w.stream(image_entries(b, "/Filter [/FlateDecode /CCITTFaxDecode] "
                                                                   "/DecodeParms [null << /K -1 /Columns 41 >>]"),
                                                  flate(g4))
                                       : w.stream(image_entries(b, g4_41), g4);
            w.page("<< /XObject << /Im0 " + ref(own) + " /S " + ref(shared) + " >> >>", padding + "/Im0 Do /S Do");
        }
        return w.build(shift);
    };
    struct file_case {
        const char *what;
        bytes pdf;
    };
    const file_case cases[] = {
        {"300 pages over 38 blocks", many_pages(300, 0)},
        {"its cross-reference table 9 bytes off, repaired", many_pages(300, 9)},
        {"one page in one block, repaired", many_pages(1, 5)},
    };
    for (const file_case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = temp_path("pdf-blocks.pdf");
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        ASSERT_EQ(fwrite(c.pdf.data(), 1, c.pdf.size(), f), c.pdf.size());
        fclose(f);
        pages::pdf_input from_file, from_memory;
        ASSERT_TRUE(from_file.open(path)) << from_file.error();
        ASSERT_TRUE(from_memory.open_memory(c.pdf.data(), c.pdf.size(), path)) << from_memory.error();
        EXPECT_EQ(from_file.warnings(), from_memory.warnings());
        EXPECT_EQ(from_file.pdf_pages(), from_memory.pdf_pages());
        ASSERT_EQ(from_file.notes().size(), from_memory.notes().size());
        for (size_t i = 0; i < from_file.notes().size(); ++i)
            EXPECT_EQ(from_file.notes()[i].text, from_memory.notes()[i].text);
        ASSERT_EQ(from_file.images().size(), from_memory.images().size());
        EXPECT_GE(from_file.images().size(), 2u);
        for (size_t i = 0; i < from_file.images().size(); ++i) {
            SCOPED_TRACE(i);
            const pages::pdf_image &x = from_file.images()[i], &y = from_memory.images()[i];
            EXPECT_EQ(x.page, y.page);
            EXPECT_EQ(x.name, y.name);
            EXPECT_EQ(x.object, y.object);
            EXPECT_EQ(x.filters, y.filters);
            EXPECT_EQ(x.refusal, y.refusal);
            EXPECT_EQ(x.painted, y.painted);
            EXPECT_EQ(x.bytes, y.bytes);
            bytes fx, fy;
            std::string why;
            ASSERT_TRUE(from_file.read_data(i, &fx, &why)) << why;
            ASSERT_TRUE(from_memory.read_data(i, &fy, &why)) << why;
            EXPECT_EQ(fx, fy);
            EXPECT_EQ(fx, g4);
        }
        remove(path.c_str());
    }
    // A file cut short after it was opened: its first page's block was
    // read, and let go for later ones, before the cut; its images' data
    // cannot be had again, and is refused with the reason, no crash, no
    // stale bytes: the Flate image's by qpdf, the stored one's here.
    const std::string path = temp_path("pdf-blocks-cut.pdf");
    const bytes pdf = many_pages(300, 0);
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(fwrite(pdf.data(), 1, pdf.size(), f), pdf.size());
    fclose(f);
    pages::pdf_input cut;
    ASSERT_TRUE(cut.open(path)) << cut.error();
    f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(fwrite(pdf.data(), 1, 300, f), 300u);
    fclose(f);
    ASSERT_GE(cut.images().size(), 2u);
    ASSERT_EQ(cut.images()[0].filters.size(), 2u);
    ASSERT_EQ(cut.images()[1].filters.size(), 1u);
    const char *const reasons[] = {"qpdf cannot read the image's data",
                                   "the file cannot be read again (changed or cut short since it was opened)"};
    for (size_t i = 0; i < 2; ++i) {
        bytes data;
        std::string why;
        EXPECT_FALSE(cut.read_data(i, &data, &why));
        EXPECT_EQ(why, reasons[i]);
        EXPECT_TRUE(data.empty());
    }
    remove(path.c_str());
}

TEST(pdf, an_image_pages_share_keeps_its_colours_mask_and_painting_once_let_go) {
    // Each image's object is let go once its record is made: the pages
    // after the first meet a null where the image was.  Its colour space
    // (a palette of white then black: the coding's black shown white), its
    // CCITT /Mask and whether the page paints it must hold on each page.
    const bitmap &b = page_41x30();
    const bytes g4 = libtiff_strip(b, COMPRESSION_CCITTFAX4);
    pdf_writer w;
    const int mask = w.stream("/Type /XObject /Subtype /Image /Width 41 /Height 30 /BitsPerComponent 1 "
                              "/ImageMask true " + g4_41,
                              g4);
    const int im = w.stream("/Type /XObject /Subtype /Image /Width 41 /Height 30 /BitsPerComponent 1 "
                            "/ColorSpace [/Indexed /DeviceRGB 1 <ffffff000000>] /Mask " + ref(mask) + " " + g4_41,
                            g4);
    const std::string resources = "<< /XObject << /Im0 " + ref(im) + " >> >>";
    w.page(resources, "/Im0 Do");
    w.page(resources, "q /Im0 Do Q");
    w.page(resources, "");  // lists it, paints nothing
    const std::vector<seen> s = pages_of(w.build());
    ASSERT_EQ(s.size(), 6u);
    for (size_t i = 0; i < s.size(); ++i) {
        SCOPED_TRACE(i);
        const bool is_mask = i % 2 == 1;
        EXPECT_EQ(s[i].info.pdf_page, uint32_t(i / 2 + 1));
        EXPECT_EQ(s[i].record.image, is_mask ? "/Mask of /Im0" : "/Im0");
        EXPECT_EQ(s[i].record.mask_of, is_mask ? im : -1);
        EXPECT_EQ(s[i].record.painted, i < 4);
        EXPECT_EQ(s[i].rows, is_mask ? b.data : inverted(b));
    }
}
