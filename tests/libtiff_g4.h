// The reference encoder of the tests, the benchmark and the sample page:
// libtiff's Group 4 coding of a packed bi-level page (1 = black, first
// pixel in the top bit), written as a one-strip TIFF with
// COMPRESSION_CCITTFAX4 and read back bare with TIFFReadRawStrip; and the
// same for Group 3 and CCITT RLE.
#ifndef MORVANE_LIBTIFF_G4_H
#define MORVANE_LIBTIFF_G4_H

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <vector>

// The fields of a one-strip, bi-level CCITT page, 1 for black, first
// pixel in the top bit: Group 4, Group 3 with its T4Options, or CCITT RLE.
inline void set_ccitt_fields(TIFF *tif, int width, int height, uint16_t compression, uint32_t t4_options) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (compression == COMPRESSION_CCITTFAX4) TIFFSetField(tif, TIFFTAG_GROUP4OPTIONS, 0);
    if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, t4_options);
}

// The strip that libtiff codes the page into, read back raw into *stream;
// false if libtiff failed.  The TIFF goes through `scratch`, removed
// afterwards.  A resolution of 0 is left out.
inline bool libtiff_ccitt_encode(int width, int height, const std::vector<uint8_t> &rows, uint16_t compression,
                                 uint32_t t4_options, const char *scratch, std::vector<uint8_t> *stream,
                                 double x_dpi = 0, double y_dpi = 0) {
    TIFF *tif = TIFFOpen(scratch, "w");
    if (!tif) return false;
    set_ccitt_fields(tif, width, height, compression, t4_options);
    if (x_dpi > 0 && y_dpi > 0) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, x_dpi);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, y_dpi);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    std::vector<uint8_t> copy = rows;  // the encoder may scribble on its input
    const bool encoded = TIFFWriteEncodedStrip(tif, 0, copy.data(), tmsize_t(copy.size())) >= 0;
    TIFFClose(tif);
    if (!encoded) return false;

    tif = TIFFOpen(scratch, "r");
    if (!tif) return false;
    uint64_t *sizes = nullptr;
    bool read = TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &sizes) == 1;
    if (read) {
        stream->assign(static_cast<size_t>(sizes[0]), 0);
        read = TIFFReadRawStrip(tif, 0, stream->data(), tmsize_t(stream->size())) ==
               tmsize_t(stream->size());
    }
    TIFFClose(tif);
    remove(scratch);
    return read;
}

// The T.6 stream of the page into *stream, as above.
inline bool libtiff_g4_encode(int width, int height, const std::vector<uint8_t> &rows,
                              const char *scratch, std::vector<uint8_t> *stream,
                              double x_dpi = 0, double y_dpi = 0) {
    return libtiff_ccitt_encode(width, height, rows, COMPRESSION_CCITTFAX4, 0, scratch, stream, x_dpi, y_dpi);
}

// libtiff's Group 4 decoding of a bare stream of `height` rows: a one-strip
// TIFF written raw through `scratch` (removed afterwards) and read back
// decoded into *rows; false if libtiff refused the stream.
inline bool libtiff_g4_decode(const std::vector<uint8_t> &stream, int width, int height,
                              const char *scratch, std::vector<uint8_t> *rows) {
    TIFFErrorHandler quiet_errors = TIFFSetErrorHandler(nullptr);
    TIFFErrorHandler quiet_warnings = TIFFSetWarningHandler(nullptr);
    bool ok = false;
    if (TIFF *tif = TIFFOpen(scratch, "w")) {
        set_ccitt_fields(tif, width, height, COMPRESSION_CCITTFAX4, 0);
        std::vector<uint8_t> copy = stream;
        ok = TIFFWriteRawStrip(tif, 0, copy.data(), tmsize_t(copy.size())) == tmsize_t(copy.size());
        TIFFClose(tif);
    }
    if (ok) {
        ok = false;
        if (TIFF *tif = TIFFOpen(scratch, "r")) {
            rows->assign(size_t(TIFFStripSize(tif)), 0);
            ok = TIFFReadEncodedStrip(tif, 0, rows->data(), tmsize_t(rows->size())) == tmsize_t(rows->size());
            TIFFClose(tif);
        }
    }
    remove(scratch);
    TIFFSetErrorHandler(quiet_errors);
    TIFFSetWarningHandler(quiet_warnings);
    return ok;
}

#endif
