// The page layer: documents and their pages, between the callers (the
// command, check's workers, the fuzz targets, the bench) and the decoder.
//
//   auto doc = pages::document::open("scan.tif", {}, &error);   // or open_bytes(...)
//   for (uint32_t p = 0; p < doc->page_count(); ++p) {
//       std::vector<unsigned char> rows;
//       pages::page_record r = doc->decode(p, &rows);   // or doc->check(p)
//   }
//   if (!doc->walk_fault().empty()) ...                 // the chain broke off
//
// A document is a bare stream (Group 4, or Group 3 or RLE through the
// Group 3 codec, with the width and coding it is given), a TIFF or a PDF
// (each told by its header).  A TIFF's pages are found once, when it
// is opened, by one walk of its chain of directories; each page is then
// reached by its own offset, so a page costs the same wherever it stands.
// A PDF's pages are its CCITT images, in the order of its pages and then
// of the images on each (pdf_input.h); its images in other codecs are no
// pages, but check_all() counts them as not checked.
//
// Ownership: open() reads the file through its own handle, closed with the
// document; open_bytes() takes the bytes and keeps them.  decode() writes
// the page's rows into the caller's vector: packed, (width + 7) / 8 bytes a
// row, first pixel in the top bit, 1 = black (PBM's sense, whatever the
// file's PhotometricInterpretation).  Records are plain values.
//
// Threads: a document is used by one thread at a time; documents on
// different threads decode at once.  Each document owns its decoders'
// records (the codecs share only their read-only tables), and no lock is
// taken, so a process may also fork while other threads decode.
#ifndef MORVANE_PAGES_H
#define MORVANE_PAGES_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "check_record.h"
#include "g4_stream.h"
#include "page_decode.h"
#include "tiff_input.h"
#if defined(MORVANE_WITH_PDF)
#include "pdf_input.h"
#endif

namespace pages {


using page_record = page_outcome;

enum class container { bare, tiff, pdf };

// How decode() gives a page's rows.  A TIFF page's Orientation says how
// its stored rows are meant to be seen (tifftopnm and image viewers show
// them so); `shown` applies it, `stored` keeps the rows as the file holds
// them.  Bare streams and PDF images have no Orientation: both are the same.
enum class row_order { stored, shown };

struct open_options {
    int width = 1728;  // the width of a bare stream's rows, 1..5000
    bare_coding coding = bare_coding::g4;  // the coding of a bare stream
    bool align = false;  // a bare stream's rows each from a byte boundary
};

// What a page is, before it is decoded.
struct page_info {
    uint32_t number = 1;        // 1-based
    uint32_t width = 0;
    long length = -1;           // rows; -1 for a bare stream, whose length is its data's
    uint16_t compression = 4;   // TIFF's Compression; for a bare stream its coding's (4, 3, or 2 for RLE)
    bool tiled = false;
    uint32_t blocks = 1;        // strips or tiles
    uint64_t bytes = 0;         // coded bytes
    bool reverse_bits = false;  // FillOrder 2
    bool black_is_zero = false; // PhotometricInterpretation 1 (or a palette whose entry 0 is the darker)
    bool palette = false;       // PhotometricInterpretation 3, two entries: the darker is black
    uint16_t orientation = 0;   // a TIFF page's Orientation, 1 to 8 (1 where it has none); 0 for others
    bool reduced = false;       // a reduced-resolution image (a thumbnail)
    double dpi_x = 0, dpi_y = 0;  // pixels an inch: a TIFF's resolution, a PDF image's placement; 0 where none
    std::string refusal;        // why morvane's decoder does not take it, or ""
    // A PDF's image: its PDF page (1-based), its name in the resources
    // ("/Im0", or "inline image 2") and object number (-1 inline).
    container kind = container::bare;
    uint32_t pdf_page = 0;
    std::string image;
    long object = -1;
};

class document {
  public:
    // nullptr with *error set when the file cannot be read, is neither a
    // TIFF nor (by `bare`) taken as a bare stream, or its TIFF header or
    // first directory cannot be read.
    static std::unique_ptr<document> open(const std::string &path, const open_options &options, std::string *error,
                                          bool bare = false);
    static std::unique_ptr<document> open_bytes(std::vector<unsigned char> bytes, const open_options &options,
                                                std::string *error, const std::string &name = "(memory)",
                                                bool bare = false);
    ~document();
    document(const document &) = delete;
    document &operator=(const document &) = delete;

    container kind() const { return kind_; }
    uint32_t page_count() const;
    // Why the walk of the pages ended before the chain's end, else "":
    // "page 7: the next directory points back to page 3".
    const std::string &walk_fault() const;

    page_info info(uint32_t p);
    // Page p (0-based) decoded into *rows (all of them when clean, else
    // those before the fault; a Group 3 page's all, damaged ones repeating
    // the row above); CCITT pages only, others are refused.  With
    // row_order::shown the rows are turned as the page's Orientation says
    // (5 to 8 swap width and length): the record's rows_width is their
    // width, and a page cut short is turned as the rows it has.
    page_record decode(uint32_t p, std::vector<unsigned char> *rows, row_order order = row_order::stored);
    // Page p checked: Group 4 and Group 3 pages by morvane's decoders,
    // others by libtiff's codecs; no rows kept.
    page_record check(uint32_t p);
    // Every page checked, as `morvane check` reports the file.
    file_report check_all(const check_options &options);

  private:
    document() = default;
    page_record run(uint32_t p, std::vector<unsigned char> *rows);
    static std::unique_ptr<document> take(std::unique_ptr<document> d, bool tiff, bool bare, std::string *error);
    static std::unique_ptr<document> take_pdf(std::unique_ptr<document> d, std::string *error);
    container kind_ = container::bare;
    std::string name_;
    int width_ = 1728;
    bare_coding coding_ = bare_coding::g4;
    bool align_ = false;
    std::vector<unsigned char> bytes_;
    std::string path_;
    std::unique_ptr<tiff_input> tiff_;
#if defined(MORVANE_WITH_PDF)
    std::unique_ptr<pdf_input> pdf_;
    std::vector<size_t> ccitt_;  // the image of each page
#endif
    block_decoder decoder_;
    std::string no_fault_;
};

}  // namespace pages

#endif
