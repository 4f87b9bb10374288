// TIFF input.  For CCITT pages libtiff is a container parser only: it
// reads the directories' tags and hands over each strip's or tile's coded
// bytes (TIFFReadRawStrip, TIFFReadRawTile), which morvane's decoder
// (Group 4) or the Group 3 codec (Compression 2, 3, 32771) decodes.  Pages
// in other compressions (uncompressed, LZW, Deflate, JPEG ...) are checked
// by libtiff's own codecs.
//
// Classic TIFF and BigTIFF, either byte order.  A page is one directory;
// every strip (or tile) of it is a coded stream of its own.
#ifndef MORVANE_TIFF_INPUT_H
#define MORVANE_TIFF_INPUT_H

#include <cstdint>
#include <string>
#include <memory>
#include <vector>

struct tiff;

namespace pages {

struct tiff_client;

// Whether the first bytes of a file are a TIFF header: "II" or "MM", then
// 42 (classic) or 43 (BigTIFF) in that byte order.
bool looks_like_tiff(const unsigned char *head, size_t size);
// Whether the file at `path` starts so; errno when it cannot be read, else 0.
int file_is_tiff(const std::string &path, bool *tiff);

// One page's layout, as its tags give it.
struct tiff_page {
    uint32_t width = 0;    // ImageWidth
    uint32_t length = 0;   // ImageLength: the rows of the page
    bool tiled = false;
    // The blocks the page is cut into: strips (block_width = width,
    // block_length = RowsPerStrip, one across) or tiles (TileWidth by
    // TileLength, every tile full size, edge tiles padded).
    uint32_t block_width = 0, block_length = 0;
    uint32_t across = 1, down = 0;
    bool reverse_bits = false;  // FillOrder 2: the first bit is the least significant
    bool black_is_zero = false; // PhotometricInterpretation 1, or a palette whose entry 0 is the darker
    // PhotometricInterpretation 3: two colormap entries, shown as black
    // (the darker) and white, as libtiff's RGBA reading shows them.
    bool palette = false;
    // Orientation (274): how the stored rows are to be shown, 1 to 8; 1
    // where the file has none.  A value outside 1 to 8 is kept as given,
    // and shown as 1.
    uint16_t orientation = 1;
    uint64_t coded_bytes = 0;   // the sum of the blocks' byte counts
    // Why the decoder cannot take the page, or empty.  `group4` is false
    // for a page of another compression, which libtiff's own codecs check
    // when `libtiff_codec` (its codec is in the build) and `refusal` is
    // empty.
    std::string refusal;
    bool group4 = true;
    uint16_t compression = 1;
    bool libtiff_codec = false;
    // Why the decoder does not take a page of another compression, for
    // the decode command, which decodes Group 4 only.
    std::string not_group4;
    // Compression 2, 3 or 32771, which the Group 3 codec decodes (group4
    // is false for them).
    bool group3 = false;
    uint32_t t4_options = 0;  // T4Options of Compression 3: bit 0 2D, bit 2 fill bits
    // TIFF Class F's own record of the page's damage; -1 where the file has
    // no such tag.
    long bad_fax_lines = -1, consecutive_bad_fax_lines = -1;
    int clean_fax_data = -1;
    // A compression that morvane decodes itself.
    bool morvane_codec() const { return group4 || group3; }
    // libtiff could not read the directory: the walk ends there.
    bool unreadable_directory = false;
    // The directory's own warnings, from libtiff (an unknown tag): notes.
    std::vector<std::string> notes;
    // NewSubfileType bit 0: a reduced-resolution copy (a thumbnail or a
    // preview) of another image, no page of its own.
    bool reduced = false;
    // XResolution and YResolution (0 where the file has none) and their
    // ResolutionUnit (1 none, 2 inch, 3 centimetre).
    double x_resolution = 0, y_resolution = 0;
    uint16_t resolution_unit = 2;

    uint32_t blocks() const { return across * down; }
    // The rows block b holds: RowsPerStrip, the last strip fewer; a tile
    // always holds TileLength rows.
    uint32_t block_rows(uint32_t b) const;
    // The page's first row in block b.
    uint32_t block_top(uint32_t b) const { return (b / across) * block_length; }
};

// Where a TIFF's bytes come from: the caller's memory, or an open file.
class tiff_source {
  public:
    virtual ~tiff_source() = default;
    virtual uint64_t size() const = 0;
    // n bytes at `offset` into `to`; false when they are not all there.
    virtual bool read_at(uint64_t offset, void *to, size_t n) = 0;
};

// An open TIFF file.  Nothing here throws or aborts on a damaged file: a
// failure leaves a message in error().
//
// The chain of directories is walked once, by the page layer itself, when
// the file is opened: each directory's place is kept, so page p is read
// straight from its offset, whatever p is.  A chain that loops back, an
// offset past the end of the file or a directory that runs past it ends
// the walk; the pages before it are there, and error() names the fault.
class tiff_input {
  public:
    tiff_input() = default;
    ~tiff_input();
    tiff_input(const tiff_input &) = delete;
    tiff_input &operator=(const tiff_input &) = delete;

    // Opens the file and walks its chain of directories; false with error()
    // set when libtiff cannot read its header.
    bool open(const std::string &path);
    // The same on `size` bytes in memory, which must outlive this object;
    // `name` names the file in libtiff's messages.
    bool open_memory(const unsigned char *bytes, size_t size, const std::string &name);
#if defined(_WIN32)
    // The same on a file open for reading (a HANDLE), which it closes.
    bool open_handle(void *handle, const std::string &name);
#endif
    // The number of directories the walk found.
    uint32_t pages() const { return uint32_t(offsets_.size()); }
    // Page p (0-based): its layout, or a refusal in its `refusal`.
    tiff_page page(uint32_t p);
    // Block b of the page last given by page(): its coded bytes into *bytes,
    // bits reversed for FillOrder 2.  False, with error() set, when they
    // cannot be read.
    bool read_block(const tiff_page &page, uint32_t b, std::vector<unsigned char> *bytes);
    // The same, without a copy where it can: when the page's blocks lie
    // back to back in the file, all are read in one go at the first call,
    // and *data points into them (valid until the next page()); else the
    // block is read into *scratch as read_block reads it.
    bool block_bytes(const tiff_page &page, uint32_t b, std::vector<unsigned char> *scratch,
                     const unsigned char **data, size_t *size);
    // Block b of the page last given by page(), decoded by libtiff's own
    // codec (a page in another compression): false with *error set to
    // libtiff's error or its codec's warning.  `buffer` is reused.
    bool decode_block_with_libtiff(const tiff_page &page, uint32_t b, std::vector<unsigned char> *buffer,
                                   std::string *error);

    // Why the walk of the directories ended before the chain's end, else "".
    const std::string &error() const { return error_; }
    // A chain that ends without its last link: the last directory ends at
    // the file's end, its 4-byte (8 in BigTIFF) link to the next one cut
    // off.  libtiff reads such a directory, and so does the layer; the note
    // is a note of the last page, no fault.  Else "".
    const std::string &walk_note() const { return walk_note_; }
    uint64_t file_size() const { return file_size_; }
    // libtiff's texts, for the handlers: errors and the codecs' warnings
    // end a block; the directory's warnings are notes of the page.
    void note_libtiff(const char *text, bool warning);

  private:
    bool open_source(const std::string &name);
    void walk_directories();
    void check_places(tiff_page *page, uint32_t blocks);

    ::tiff *tif_ = nullptr;
    std::unique_ptr<tiff_source> source_;
    struct client_deleter {
        void operator()(tiff_client *c) const;
    };
    std::unique_ptr<tiff_client, client_deleter> client_;  // libtiff's handle on source_
    std::vector<uint64_t> offsets_;  // each directory's place, in chain order
    struct block_place {
        uint64_t offset, count;
    };
    std::vector<block_place> places_;  // the blocks of the page last given by page(), once checked
    // Whether places_ lie back to back, and then all their bytes, once read
    // (bits reversed for FillOrder 2); a failed read leaves the blocks to
    // read_block.
    bool back_to_back_ = false, span_tried_ = false;
    std::vector<unsigned char> span_;
    std::vector<std::string> unreadable_;  // why libtiff could not read page p, once it could not
    uint64_t file_size_ = 0;
    std::string error_;
    std::string walk_note_;
    std::string libtiff_text_;
    std::vector<std::string> warnings_;
    bool reading_data_ = false;
};

}  // namespace pages

#endif
