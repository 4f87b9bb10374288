// TIFF input: libtiff as a container parser only.  It walks the
// directories, reads the tags and hands over each strip's or tile's coded
// bytes (TIFFReadRawStrip, TIFFReadRawTile); the Group 4 data is decoded by
// the library, never by libtiff.
//
// Classic TIFF and BigTIFF, either byte order.  A page is one directory;
// every strip (or tile) of it is a T.6 stream of its own.
#ifndef MORVANE_TIFF_INPUT_H
#define MORVANE_TIFF_INPUT_H

#include <cstdint>
#include <string>
#include <vector>

// Whether the first bytes of a file are a TIFF header: "II" or "MM", then
// 42 (classic) or 43 (BigTIFF) in that byte order.
bool looks_like_tiff(const unsigned char *head, size_t size);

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
    bool black_is_zero = false; // PhotometricInterpretation 1: a 1 bit is white
    uint64_t coded_bytes = 0;   // the sum of the blocks' byte counts
    // Why the library cannot take the page, or empty.  `group4` is false
    // for a page of another compression.
    std::string refusal;
    bool group4 = true;
    // NewSubfileType bit 0: a reduced-resolution copy (a thumbnail or a
    // preview) of another image, no page of its own.
    bool reduced = false;

    uint32_t blocks() const { return across * down; }
    // The rows block b holds: RowsPerStrip, the last strip fewer; a tile
    // always holds TileLength rows.
    uint32_t block_rows(uint32_t b) const;
    // The page's first row in block b.
    uint32_t block_top(uint32_t b) const { return (b / across) * block_length; }
};

// An open TIFF file.  Nothing here throws or aborts on a damaged file: a
// failure leaves a message in error().
class tiff_input {
  public:
    tiff_input() = default;
    ~tiff_input();
    tiff_input(const tiff_input &) = delete;
    tiff_input &operator=(const tiff_input &) = delete;

    // Opens the file and counts its pages; false with error() set when
    // libtiff cannot read its header or first directory.
    bool open(const std::string &path);
#if defined(_WIN32)
    // The same on a file open for reading (a HANDLE), which it closes.
    bool open_handle(void *handle, const std::string &name);
#endif
    // The number of directories that could be read.  A broken chain of
    // directories ends the count; error() then says why.
    uint32_t pages() const { return page_count_; }
    // Page p (0-based): its layout, or a refusal in its `refusal`.
    tiff_page page(uint32_t p);
    // Block b of the page last given by page(): its coded bytes into *bytes,
    // bits reversed for FillOrder 2.  False, with error() set, when they
    // cannot be read.
    bool read_block(const tiff_page &page, uint32_t b, std::vector<unsigned char> *bytes);

    const std::string &error() const { return error_; }
    uint64_t file_size() const { return file_size_; }
    // libtiff's last error or warning text, for the handlers.
    void note_libtiff(const char *text);

  private:
    struct tiff *tif_ = nullptr;
    uint32_t page_count_ = 0;
    uint64_t file_size_ = 0;
    std::string error_;
    std::string libtiff_text_;
};

#endif
