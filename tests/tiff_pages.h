// Group 4 TIFFs made by libtiff for the tests, the benchmark and the fuzz
// seeds, and libtiff's own decoding of them, the oracle.
//
// A page is given as PBM rows (1 = black, first pixel in the top bit); with
// BlackIsZero its samples are stored inverted, so that it shows the same.
#ifndef MORVANE_TIFF_PAGES_H
#define MORVANE_TIFF_PAGES_H

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

// Invariant: rows holds stride() * height bytes, and the bits past width in a row's last byte stay
// 0. Callers compare two pages with rows == rows, so a stray padding bit would make equal pictures
// differ.
struct tiff_sheet {
    int width = 0, height = 0;
    std::vector<uint8_t> rows;  // PBM rows, (width + 7) / 8 bytes each
    int stride() const { return (width + 7) / 8; }
    // Turns a pixel black and never back to white. Points off the page are ignored, which lets
    // draw_sheet run glyphs over an edge and keeps padding bits clear. Pixel x = 10 is byte 1 of
    // its row, mask 0x20.
    void set(int x, int y) {
        if (x >= 0 && x < width && y >= 0 && y < height) rows[size_t(y) * stride() + x / 8] |= uint8_t(0x80 >> (x % 8));
    }
};

// How a page is stored.
struct tiff_layout {
    uint32_t rows_per_strip = 0;      // 0: one strip
    uint32_t tile_width = 0, tile_length = 0;  // both set: tiled
    // Only the tag follows from this. The samples handed to libtiff keep their first pixel in the
    // top bit, and its encoder orders the coded bits.
    bool lsb_first = false;           // FillOrder 2
    bool black_is_zero = false;       // PhotometricInterpretation 1
    uint16_t compression = COMPRESSION_CCITTFAX4;
    uint32_t t6_options = 0;
    uint32_t t4_options = 0;          // Group 3: bit 0 2D, bit 2 fill bits
    uint16_t orientation = 0;         // the Orientation tag, 1 to 8; 0: none
};

// Sizes the rows and makes the page white. Start from this before calling set(), which writes into
// rows without growing it.
inline tiff_sheet blank_sheet(int width, int height) {
    tiff_sheet s;
    s.width = width;
    s.height = height;
    s.rows.assign(size_t(s.stride()) * size_t(height), 0);
    return s;
}

// A page of text-like blocks and rules ("fax"), of dithered grey with
// text ("scan"), or of random noise over a gradient ("photo").
enum class sheet_kind { fax, scan, photo };

// The same arguments give the same page on each run: mt19937's sequence is fixed by the C++
// standard, and its raw output is reduced with % instead of a library distribution. Adding,
// removing or reordering an rng() call changes what is drawn after it.
inline tiff_sheet draw_sheet(sheet_kind kind, int width, int height, uint32_t seed) {
    tiff_sheet s = blank_sheet(width, height);
    std::mt19937 rng(seed);
    // The chance of black rises from 200/1024 at the left edge to nearly 800/1024 at the right, so
    // neighbouring pixels seldom form long runs.
    if (kind == sheet_kind::photo) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (rng() % 1024 < uint32_t(200 + 600 * x / width)) s.set(x, y);
        return s;
    }
    if (kind == sheet_kind::scan) {
        // Ordered dither thresholds, 0 to 15 once each. Halfway across, 16 * x / width is 8, so
        // the 8 cells below 8 turn black, a half grey. The band covers the third quarter of the
        // height, and text is then drawn over it.
        static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
        for (int y = height / 2; y < height * 3 / 4; ++y)
            for (int x = width / 8; x < width * 7 / 8; ++x)
                if (bayer[y % 4][x % 4] < 16 * x / width) s.set(x, y);
    }
    // Pixels per glyph cell, by integer division: a width of 1728 gives 2, 2480 gives 3, and below
    // 1000 it is 1.
    const int scale = 1 + width / 1000;
    for (int y = height / 12; y + 8 * scale < height - height / 12; y += 12 * scale) {
        // About one line in seven is left out, so the page also has taller blank gaps.
        if (rng() % 7 == 0) continue;
        int x = width / 12;
        // A ragged right margin: at width 1000 the line ends between 667 and 917. The + 1 keeps
        // the modulus above zero on very narrow pages.
        const int end = width - width / 12 - int(rng() % uint32_t(width / 4 + 1));
        while (x < end) {
            const int letters = 1 + int(rng() % 8);
            for (int l = 0; l < letters && x < end; ++l, x += 6 * scale) {
                // One draw gives the whole 5 by 7 glyph. Its 35 cells use bits 0 to 30, and the
                // last four cells reuse bits 0 to 3, which keeps the shift below 32.
                const uint32_t glyph = rng();
                for (int r = 0; r < 7; ++r)
                    for (int c = 0; c < 5; ++c)
                        if (glyph >> ((r * 5 + c) % 31) & 1)
                            for (int dy = 0; dy < scale; ++dy)
                                for (int dx = 0; dx < scale; ++dx) s.set(x + c * scale + dx, y + r * scale + dy);
            }
            x += 4 * scale;
        }
    }
    return s;
}

// The samples as stored: PBM's rows, inverted for BlackIsZero.
inline std::vector<uint8_t> stored_samples(const tiff_sheet &s, const tiff_layout &l) {
    // A copy, so the sheet stays in PBM polarity. Inversion also sets the padding bits to 1;
    // libtiff_sheets clears them again after inverting back.
    std::vector<uint8_t> v = s.rows;
    if (l.black_is_zero)
        for (uint8_t &b : v) b = uint8_t(~b);
    return v;
}

// Call this before writing a page's strips or tiles, since libtiff needs the geometry and
// compression by then. A caller may still override or add tags between this call and the first
// write.
inline void set_page_fields(TIFF *tif, const tiff_sheet &s, const tiff_layout &l, uint16_t page, uint16_t pages) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(s.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(s.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    // Must come before the Group 3 and Group 4 options below: libtiff knows those tags only once
    // the matching codec has been selected.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.black_is_zero ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, l.lsb_first ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (l.compression == COMPRESSION_CCITTFAX4) TIFFSetField(tif, TIFFTAG_GROUP4OPTIONS, l.t6_options);
    if (l.compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, l.t4_options);
    if (l.orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, l.orientation);
    if (l.tile_width && l.tile_length) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.tile_width);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, l.tile_length);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.rows_per_strip ? l.rows_per_strip : uint32_t(s.height));
    }
    // A lone page gets neither tag. The page number is counted from 0, as write_tiff passes it.
    if (pages > 1) {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, page, pages);
    }
}

// Writes one page, encoded by libtiff (strip by strip, or tile by tile).
inline bool write_page(TIFF *tif, const tiff_sheet &s, const tiff_layout &l, uint16_t page, uint16_t pages) {
    set_page_fields(tif, s, l, page, pages);
    const std::vector<uint8_t> samples = stored_samples(s, l);
    const size_t stride = size_t(s.stride());
    bool ok = true;
    if (l.tile_width && l.tile_length) {
        const size_t tile_stride = (l.tile_width + 7) / 8;
        std::vector<uint8_t> tile;
        for (uint32_t ty = 0; ty < uint32_t(s.height); ty += l.tile_length)
            for (uint32_t tx = 0; tx < uint32_t(s.width); tx += l.tile_width) {
                // Cleared for each tile, because the copy below only sets bits and stops at the
                // page's edge. With 256-wide tiles on a 1000-wide page, the fourth column holds
                // 232 page pixels and 24 of zero filling.
                tile.assign(tile_stride * l.tile_length, 0);
                for (uint32_t y = 0; y < l.tile_length && ty + y < uint32_t(s.height); ++y)
                    for (uint32_t x = 0; x < l.tile_width && tx + x < uint32_t(s.width); ++x)
                        if (samples[(ty + y) * stride + (tx + x) / 8] & (0x80 >> ((tx + x) % 8)))
                            tile[y * tile_stride + x / 8] |= uint8_t(0x80 >> (x % 8));
                // After a failure, ok short-circuits the remaining writes while the loops run out;
                // the page then gets no directory.
                ok = ok && TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, 0), tile.data(),
                                                tmsize_t(tile.size())) >= 0;
            }
    } else {
        const uint32_t rps = l.rows_per_strip ? l.rows_per_strip : uint32_t(s.height);
        for (uint32_t y = 0, strip = 0; y < uint32_t(s.height); y += rps, ++strip) {
            // The last strip takes what is left: 600 rows at 64 a strip make nine full strips and
            // one of 24.
            const uint32_t n = std::min<uint32_t>(rps, uint32_t(s.height) - y);
            std::vector<uint8_t> part(samples.begin() + long(y * stride), samples.begin() + long((y + n) * stride));
            ok = ok && TIFFWriteEncodedStrip(tif, strip, part.data(), tmsize_t(part.size())) >= 0;
        }
    }
    // Writing the directory finishes this page and lets the next set_page_fields start a new one.
    return ok && TIFFWriteDirectory(tif) != 0;
}

// A file of pages; mode "w" (classic, little-endian on this machine), "w8"
// (BigTIFF), "wb" (big-endian), "w8b".
inline bool write_tiff(const std::string &path, const char *mode, const std::vector<tiff_sheet> &sheets,
                       const std::vector<tiff_layout> &layouts) {
    TIFF *tif = TIFFOpen(path.c_str(), mode);
    if (!tif) return false;
    bool ok = true;
    // Sheets and layouts are paired by index, so layouts needs at least as many entries as sheets.
    for (size_t p = 0; p < sheets.size(); ++p)
        ok = ok && write_page(tif, sheets[p], layouts[p], uint16_t(p), uint16_t(sheets.size()));
    TIFFClose(tif);
    return ok;
}

// libtiff's decoding of every page as PBM rows: strips or tiles through
// TIFFReadEncodedStrip and TIFFReadEncodedTile, BlackIsZero inverted.
// Empty pages where libtiff refuses one.
inline std::vector<tiff_sheet> libtiff_sheets(const std::string &path) {
    std::vector<tiff_sheet> pages;
    // These handlers are global to libtiff, so both are silenced only for this call and put back
    // before returning. A file that cannot be opened yields an empty list.
    TIFFErrorHandler e = TIFFSetErrorHandler(nullptr), w = TIFFSetWarningHandler(nullptr);
    if (TIFF *tif = TIFFOpen(path.c_str(), "r")) {
        // TIFFOpen has already read the first directory, so the body runs before TIFFReadDirectory
        // moves on.
        do {
            uint32_t width = 0, height = 0;
            uint16_t photometric = 0;
            TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
            TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
            tiff_sheet s = blank_sheet(int(width), int(height));
            const size_t stride = size_t(s.stride());
            if (TIFFIsTiled(tif)) {
                uint32_t tw = 0, tl = 0;
                TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
                TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
                std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
                const size_t tile_stride = (tw + 7) / 8;
                for (uint32_t ty = 0; ty < height; ty += tl)
                    for (uint32_t tx = 0; tx < width; tx += tw) {
                        TIFFReadEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, 0), tile.data(), tmsize_t(tile.size()));
                        for (uint32_t y = 0; y < tl && ty + y < height; ++y)
                            for (uint32_t x = 0; x < tw && tx + x < width; ++x)
                                if (tile[y * tile_stride + x / 8] & (0x80 >> (x % 8))) s.set(int(tx + x), int(ty + y));
                    }
            } else {
                // y follows the rows really decoded, not the strip number: 13824 bytes at a stride
                // of 216 move it on by 64 rows. The bound on the copy drops rows beyond the page's
                // height.
                for (uint32_t strip = 0, y = 0; strip < TIFFNumberOfStrips(tif); ++strip) {
                    std::vector<uint8_t> part(size_t(TIFFStripSize(tif)));
                    const tmsize_t got = TIFFReadEncodedStrip(tif, strip, part.data(), tmsize_t(part.size()));
                    for (size_t i = 0; got > 0 && i < size_t(got) && y * stride + i < s.rows.size(); ++i)
                        s.rows[y * stride + i] = part[i];
                    if (got > 0) y += uint32_t(size_t(got) / stride);
                }
            }
            if (photometric == PHOTOMETRIC_MINISBLACK) {
                for (uint8_t &b : s.rows) b = uint8_t(~b);
                // Inverting turned the padding bits to 1, and they must be 0 again for comparison
                // with a drawn page. At width 1001 one pixel is in the last byte, so the mask is
                // 0x80. At a multiple of 8 there is no padding, and the mask would wipe eight real
                // pixels.
                if (width % 8)
                    for (uint32_t y = 0; y < height; ++y) s.rows[y * stride + stride - 1] &= uint8_t(0xFF << (8 - width % 8));
            }
            pages.push_back(std::move(s));
        } while (TIFFReadDirectory(tif));
        TIFFClose(tif);
    }
    TIFFSetErrorHandler(e);
    TIFFSetWarningHandler(w);
    return pages;
}

// Rows already have the binary PBM layout, so they go out unchanged after the header.
inline bool write_pbm(const std::string &path, const tiff_sheet &s) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    fprintf(f, "P4\n%d %d\n", s.width, s.height);
    const bool ok = fwrite(s.rows.data(), 1, s.rows.size(), f) == s.rows.size();
    // fclose comes first in the test so that the file is closed even after a short write; it can
    // also report an error in flushing buffered data.
    return fclose(f) == 0 && ok;
}

// A file's bytes, for the fixtures that patch what libtiff wrote: empty
// where it cannot be read.
inline std::vector<uint8_t> file_bytes(const std::string &path) {
    // An empty file and an unreadable one give the same result, so callers cannot tell them apart
    // here.
    std::vector<uint8_t> v;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        uint8_t chunk[4096];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) v.insert(v.end(), chunk, chunk + n);
        fclose(f);
    }
    return v;
}

// Bytes written as a file; false where they were not all written.
inline bool write_bytes(const std::string &path, const std::vector<uint8_t> &v) {
    // Truncates an existing file, which lets a fixture be read with file_bytes, changed and
    // written back under its own name. An empty vector leaves an empty file and counts as success.
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(v.data(), 1, v.size(), f) == v.size();
    return fclose(f) == 0 && ok;
}

#endif
