// PDF input.  qpdf is the parser only, as libtiff is for TIFF: the
// cross-reference, object streams, encryption and the repair of a damaged
// file are qpdf's; the CCITT data of each image is decoded by morvane's
// decoders (Group 4) and the Group 3 codec (K >= 0).
//
// The images of a page, in the order the page paints them: its content
// (image XObjects by Do, inline images BI ... ID ... EI, Form XObjects,
// tiling patterns and the soft-mask groups that gs sets followed into
// their content, Type 3 glyphs into their procedures), then its
// annotations' shown appearances; each CCITT image XObject's CCITT /Mask
// and /SMask right after it.  Then what nothing paints: the images, forms,
// patterns, soft masks and glyphs of the resources that no content
// reached, the appearances no viewer shows by default, and those of the
// form fields' widgets that no page lists (with the page their /P names,
// else the last).
// One image is counted once a page, however often it is painted; inline
// images are numbered among the page's CCITT inline images.
// Images in other codecs (DCT, JPX, JBIG2, Flate pixels) are listed too,
// with the codec named, for check to count them.
//
// Nothing here throws: qpdf's exceptions are caught at this boundary and
// become error() or an image's refusal.
#ifndef MORVANE_PDF_INPUT_H
#define MORVANE_PDF_INPUT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf_header.h"

namespace pages {

// One image on a page, and its CCITTFaxDecode parameters (PDF's defaults
// where the dictionary has none).  The image's dictionary is read once,
// when the page is walked: what a later step needs of it is a field here.
// (An image whose data is stored as it is has its qpdf object let go
// then, and its data read again from the file, or from the bytes given to
// open_memory(): qpdf keeps every object it reads, some 4 KB an image.)
struct pdf_image {
    uint32_t page = 1;         // the PDF page, 1-based
    std::string name;          // "/Im0" in the resources, or "inline image 2"
    long object = -1;          // the image's object number; -1 inline
    long width = 0, height = 0;  // /Width, /Height
    uint64_t bytes = 0;        // coded bytes, as stored
    bool ccitt = false;        // the chain ends in CCITTFaxDecode
    std::string codec;         // for another image: "JBIG2", "DCT", "JPX", "Flate" ...
    std::string refusal;       // why a CCITT image is not decoded, or ""
    std::vector<std::string> filters;  // the whole chain, full names
    // CCITTFaxDecode
    int k = 0;                 // < 0 Group 4, 0 1D Group 3, > 0 mixed 1D/2D
    long columns = 1728;
    long rows = 0;             // 0: to the end of the data
    bool black_is_1 = false;
    bool encoded_byte_align = false;
    bool end_of_line = false;
    bool end_of_block = true;
    long damaged_rows_before_error = 0;
    bool decode_inverted = false;  // /Decode [1 0]
    bool image_mask = false;
    // How the page shows each sample value the filter gives (0, 1): black
    // or white, by the colour space and Decode (pdf_colour.h); and what is
    // to be said of it ("" when the image is plainly black and white).
    bool black_sample[2] = {true, false};
    std::string colour_note;
    // Where it stands: "page" (the page's content and the forms it
    // paints), "pattern", "glyph" (a Type 3 font's), "soft mask" (an
    // ExtGState's soft-mask group) or "annotation" (an appearance stream),
    // and which one ("pattern /P0", "glyph /a of font /T3", "soft mask of
    // ExtGState /GS1", "annotation 2's /N appearance", "field widget
    // (object 14)'s /N appearance"; "" on the page).  `painted`:
    // some content paints it (as far as the content could be searched);
    // false for an image of the resources that nothing paints.
    std::string via = "page";
    std::string within;
    bool painted = true;
    long mask_of = -1;  // a /Mask or /SMask image: the object of the image it masks
    // Its resolution as first painted on the page, in pixels an inch:
    // Width over the length its unit square's x side takes on the page (the
    // transformation matrix's first column, in points of 1/72 inch),
    // Height over its y side's; to 0.01.  0 where it is not placed: not
    // painted, painted zero-sized, or within a pattern, glyph, soft mask or
    // annotation.
    double dpi_x = 0, dpi_y = 0;
    // The rows the page shows: Rows, else Height; -1 when neither says.
    long expected_rows() const { return rows > 0 ? rows : height > 0 ? height : -1; }
    // Whether the page shows the two colours of the coding alike.
    bool flat() const { return black_sample[0] == black_sample[1]; }
    // Whether a decoded 1 (black in the coding) is to be flipped for the
    // page's look, 1 = black: the filter gives sample 1 for the coding's
    // black with BlackIs1, else sample 0, and the colour space says which
    // sample is shown black (DeviceGray: 0; Decode [1 0] flips it).
    bool inverted() const { return !black_sample[black_is_1 ? 1 : 0]; }
};

// What opening the file said of one page, or of the file (page 0), apart
// from its images.
struct pdf_note {
    enum class kind {
        repaired,   // qpdf repaired the file's structure (a broken cross-reference table, say)
        damaged,    // a page's content stream cannot be decoded: damage of that page
        limit,      // a limit of morvane's left something unsearched (`unsearched` of them)
    };
    kind what = kind::repaired;
    uint32_t page = 0;          // the PDF page, 1-based; 0 for the file
    unsigned long unsearched = 0;  // streams or forms a limit left unsearched
    std::string text;           // printable: no control byte of the file's
};

// Bytes of the file in a message: control bytes and bytes that are not
// UTF-8 written as \xNN, so that no text from a file reaches a terminal raw.
std::string printable(const std::string &text);

// The Columns of a CCITT image that a decoder takes: Group 4 (K < 0) and
// Group 3 each have their range.  "" when it is taken, else why not,
// "Columns 5100 is above 5000", with the value as the file gives it.
std::string columns_refusal(int k, long long columns);

class pdf_input {
  public:
    pdf_input();
    ~pdf_input();
    pdf_input(const pdf_input &) = delete;
    pdf_input &operator=(const pdf_input &) = delete;

    // Opens the file and lists its images; false with error() set when
    // qpdf cannot read it (a password it needs: "needs a password").  The
    // file is read in blocks as it is needed, and stays open until this
    // object is deleted.
    bool open(const std::string &path);
    // The same on bytes in memory, which must outlive this object.
    bool open_memory(const unsigned char *bytes, size_t size, const std::string &name);

    const std::string &error() const { return error_; }
    // Whether open() failed for want of memory: an allocation failed (under
    // the command's address-space limit, say), in qpdf or here.  qpdf turns
    // a failed allocation inside a stream's decoding into a warning; that
    // counts too.
    bool out_of_memory() const { return out_of_memory_; }
    // qpdf's warnings on the file's structure while opening: the file was
    // repaired (a note, not damage of a page).
    const std::vector<std::string> &warnings() const { return warnings_; }
    // The notes of the opening, in page order: the repair of the structure
    // (one, with qpdf's first warning), damaged content, the limits.
    const std::vector<pdf_note> &notes() const { return notes_; }
    uint32_t pdf_pages() const { return pdf_pages_; }
    const std::vector<pdf_image> &images() const { return images_; }
    // Image i's CCITT data, the byte filters before CCITTFaxDecode
    // undone, into *data; false with *why set when it cannot be had.
    bool read_data(size_t i, std::vector<unsigned char> *data, std::string *why);

  private:
    struct impl;
    bool process(const std::string &name, const unsigned char *bytes, size_t size, const std::string &path);
    // Deleted by the function that made it: where qpdf is a module that the
    // command loads (pdf_module.h), the command's code holds it unseen.
    std::unique_ptr<impl, void (*)(impl *)> impl_{nullptr, nullptr};
    std::vector<pdf_image> images_;
    std::vector<std::string> warnings_;
    std::vector<pdf_note> notes_;
    uint32_t pdf_pages_ = 0;
    std::string name_;  // the file, in qpdf's texts
    std::string error_;
    bool out_of_memory_ = false;
};

}  // namespace pages

#endif
