// TIFF input through libtiff's directory and raw-strip calls.
#include "tiff_input.h"

#include <tiffio.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "morvane.h"
#if defined(_WIN32)
#include "morvane_tool.h"
#endif

namespace {

// T6Options bit 1: uncompressed mode may occur in the data.
constexpr uint32_t T6_UNCOMPRESSED = 2;

int error_handler(TIFF *, void *user, const char *module, const char *format, va_list ap) {
    char text[512];
    vsnprintf(text, sizeof text, format, ap);
    (void)module;
    static_cast<tiff_input *>(user)->note_libtiff(text);
    return 1;  // handled: nothing reaches standard error
}

int warning_handler(TIFF *, void *, const char *, const char *, va_list) { return 1; }

// Bit reversal of a byte, for FillOrder 2.
struct reversed_bytes {
    unsigned char of[256];
    reversed_bytes() {
        for (int b = 0; b < 256; ++b) {
            int r = 0;
            for (int i = 0; i < 8; ++i)
                if (b & (1 << i)) r |= 0x80 >> i;
            of[b] = static_cast<unsigned char>(r);
        }
    }
};
const reversed_bytes reversed;

std::string number(uint64_t n) { return std::to_string(n); }

}  // namespace

bool looks_like_tiff(const unsigned char *h, size_t size) {
    if (size < 4) return false;
    if (h[0] == 'I' && h[1] == 'I') return (h[2] == 42 || h[2] == 43) && h[3] == 0;
    if (h[0] == 'M' && h[1] == 'M') return h[2] == 0 && (h[3] == 42 || h[3] == 43);
    return false;
}

uint32_t tiff_page::block_rows(uint32_t b) const {
    if (tiled) return block_length;
    const uint64_t top = uint64_t(b) * block_length;
    if (top >= length) return 0;
    const uint64_t left = length - top;
    return left < block_length ? uint32_t(left) : block_length;
}

void tiff_input::note_libtiff(const char *text) { libtiff_text_ = text; }

tiff_input::~tiff_input() {
    if (tif_) TIFFClose(tif_);
}

#if defined(_WIN32)
bool tiff_input::open(const std::string &path) {
    // Opened here by the wide name (libtiff's TIFFOpen takes ANSI names)
    // and handed over as the HANDLE that libtiff's Windows I/O reads.
    // libtiff's messages name the file as it was given, in UTF-8, as on
    // Linux.
    const int fd = _wopen(tool::widen(path).c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        error_ = strerror(errno);
        return false;
    }
    HANDLE handle = nullptr;
    const bool duplicated = DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(_get_osfhandle(fd)),
                                            GetCurrentProcess(), &handle, 0, FALSE, DUPLICATE_SAME_ACCESS) != 0;
    _close(fd);
    if (!duplicated) {
        error_ = strerror(EMFILE);
        return false;
    }
    return open_handle(handle, path);
}

bool tiff_input::open_handle(void *file, const std::string &name) {
    HANDLE handle = static_cast<HANDLE>(file);
    LARGE_INTEGER size;
    file_size_ = GetFileSizeEx(handle, &size) && size.QuadPart > 0 ? uint64_t(size.QuadPart) : 0;
#else
bool tiff_input::open(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        error_ = strerror(errno);
        return false;
    }
    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    fclose(f);
    file_size_ = size > 0 ? uint64_t(size) : 0;
#endif

    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, error_handler, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, warning_handler, this);
    // A directory's arrays are bounded by the file; no single allocation
    // beyond 256 MiB, whatever a count claims.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(256) << 20);
    // "m": read with read(), not a mapping, so a file cut while it is read
    // fails a read instead of faulting.
#if defined(_WIN32)
    // A handle is a 32-bit value also in a 64-bit process.
    tif_ = TIFFFdOpenExt(int(reinterpret_cast<intptr_t>(handle)), name.c_str(), "rm", options);
    if (!tif_) CloseHandle(handle);  // TIFFClose closes it, once open
#else
    tif_ = TIFFOpenExt(path.c_str(), "rm", options);
#endif
    TIFFOpenOptionsFree(options);
    if (!tif_) {
        error_ = libtiff_text_.empty() ? "not a readable TIFF file" : "not a readable TIFF file: " + libtiff_text_;
        return false;
    }
    // libtiff follows the chain of directories and stops at a loop or a
    // directory it cannot read.
    // The end of the chain is no error; anything else that stops it is.
    page_count_ = 1;
    libtiff_text_.clear();
    while (TIFFReadDirectory(tif_)) {
        ++page_count_;
        libtiff_text_.clear();
    }
    if (!libtiff_text_.empty())
        error_ = "the directories end after page " + number(page_count_) + ": " + libtiff_text_;
    return true;
}

tiff_page tiff_input::page(uint32_t p) {
    tiff_page page;
    libtiff_text_.clear();
    if (!TIFFSetDirectory(tif_, tdir_t(p))) {
        page.refusal = "its directory cannot be read" + (libtiff_text_.empty() ? "" : ": " + libtiff_text_);
        return page;
    }
    uint16_t compression = 1, samples = 1, bits = 1, fill = FILLORDER_MSB2LSB, photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &page.length);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_FILLORDER, &fill);
    // A fax page without the tag is WhiteIsZero, as T.4 and T.6 code it.
    TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric);
    uint32_t subfile = 0;
    TIFFGetField(tif_, TIFFTAG_SUBFILETYPE, &subfile);
    page.reduced = (subfile & FILETYPE_REDUCEDIMAGE) != 0;
    page.reverse_bits = fill == FILLORDER_LSB2MSB;
    page.black_is_zero = photometric == PHOTOMETRIC_MINISBLACK;

    page.tiled = TIFFIsTiled(tif_) != 0;
    if (page.tiled) {
        TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &page.block_width);
        TIFFGetField(tif_, TIFFTAG_TILELENGTH, &page.block_length);
        if (page.block_width > 0 && page.block_length > 0) {
            page.across = uint32_t((uint64_t(page.width) + page.block_width - 1) / page.block_width);
            page.down = uint32_t((uint64_t(page.length) + page.block_length - 1) / page.block_length);
        }
    } else {
        uint32_t rows_per_strip = UINT32_MAX;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
        page.block_width = page.width;
        page.block_length = rows_per_strip == 0 || rows_per_strip > page.length ? page.length : rows_per_strip;
        page.down = page.block_length ? uint32_t((uint64_t(page.length) + page.block_length - 1) / page.block_length) : 0;
    }

    // What the library cannot take, most fundamental first.
    std::string &why = page.refusal;
    if (compression != COMPRESSION_CCITTFAX4) {
        page.group4 = false;
        if (compression == COMPRESSION_CCITTFAX3)
            why = "Group 3 (Compression 3) is not Group 4";
        else if (compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW)
            why = "CCITT modified Huffman (Compression " + number(compression) + ") is not Group 4";
        else
            why = "Compression " + number(compression) + " is not Group 4 (Compression 4)";
        return page;
    }
    uint32_t t6_options = 0;
    TIFFGetField(tif_, TIFFTAG_GROUP4OPTIONS, &t6_options);
    const uint32_t blocks = page.tiled ? TIFFNumberOfTiles(tif_) : TIFFNumberOfStrips(tif_);
    if (samples != 1)
        why = number(samples) + " samples per pixel: a Group 4 page has 1";
    else if (bits != 1)
        why = number(bits) + " bits per sample: a Group 4 page has 1";
    else if (photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_MINISBLACK)
        why = "PhotometricInterpretation " + number(photometric) + " is not 0 or 1";
    else if (t6_options & T6_UNCOMPRESSED)
        why = "uncompressed mode (T6Options bit 1) is not supported";
    else if (page.width == 0)
        why = "its width is 0";
    else if (page.width > MORVANE_MAX_WIDTH)
        // Also a tiled page: its rows are as wide as the page.
        why = "width " + number(page.width) + " is above " + number(MORVANE_MAX_WIDTH);
    else if (page.block_width > MORVANE_MAX_WIDTH)
        why = (page.tiled ? "tile width " : "width ") + number(page.block_width) + " is above " +
              number(MORVANE_MAX_WIDTH);
    else if (page.tiled && (page.block_width == 0 || page.block_length == 0))
        why = "its tiles have no size";
    else if (uint64_t(blocks) != uint64_t(page.across) * page.down)
        why = "it has " + number(blocks) + (page.tiled ? " tiles" : " strips") + " where its size needs " +
              number(uint64_t(page.across) * page.down);
    // Each block has its place and its length in the file's arrays: more
    // blocks than the file has bytes is a directory that lies.
    else if (blocks > file_size_)
        why = number(blocks) + (page.tiled ? " tiles" : " strips") + " cannot be in a file of " + number(file_size_) +
              " bytes";
    if (!why.empty()) return page;
    for (uint32_t b = 0; b < blocks; ++b) {
        int error = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tif_, b, &error);
        const uint64_t count = error ? 0 : TIFFGetStrileByteCountWithErr(tif_, b, &error);
        const char *kind = page.tiled ? "tile " : "strip ";
        if (error) {
            why = std::string("the place of ") + kind + number(b + 1) + " cannot be read";
            return page;
        }
        if (offset > file_size_ || count > file_size_ - offset) {
            why = std::string(kind) + number(b + 1) + " (" + number(count) + " bytes at " + number(offset) +
                  ") runs past the end of the file (" + number(file_size_) + " bytes)";
            return page;
        }
        page.coded_bytes += count;
    }
    return page;
}

bool tiff_input::read_block(const tiff_page &page, uint32_t b, std::vector<unsigned char> *bytes) {
    libtiff_text_.clear();
    const uint64_t count = TIFFGetStrileByteCount(tif_, b);
    bytes->resize(size_t(count));
    if (count > 0) {
        const tmsize_t got = page.tiled ? TIFFReadRawTile(tif_, b, bytes->data(), tmsize_t(count))
                                        : TIFFReadRawStrip(tif_, b, bytes->data(), tmsize_t(count));
        if (got != tmsize_t(count)) {
            error_ = std::string(page.tiled ? "tile " : "strip ") + number(b + 1) + " cannot be read" +
                     (libtiff_text_.empty() ? "" : ": " + libtiff_text_);
            return false;
        }
    }
    if (page.reverse_bits)
        for (unsigned char &c : *bytes) c = reversed.of[c];
    return true;
}
