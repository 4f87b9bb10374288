// TIFF input through libtiff's directory and raw-strip calls, over bytes
// in memory or a file, and the page layer's own walk of the directories.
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
#include <new>
#include <unordered_map>

#include "morvane.h"
#include "platform.h"
#include "g4_stream.h"
#include "g3_record.h"

namespace pages {

namespace {

// T6Options and T4Options bit 1: uncompressed mode may occur in the data.
constexpr uint32_t T6_UNCOMPRESSED = 2;
constexpr uint32_t T4_UNCOMPRESSED = 2;
// libtiff reads no more directories than this (TIFF_MAX_DIR_COUNT).
constexpr uint32_t MOST_DIRECTORIES = 1048576;
// A strip or tile decoded by libtiff's codec is held whole: none larger.
constexpr uint64_t MOST_DECODED_BLOCK = uint64_t(256) << 20;

// libtiff calls this with the tiff_input that open_source registered as user. The formatted text
// is cut to 511 characters and handed to note_libtiff as an error, so it can later explain a
// refusal or a failed read.
int error_handler(TIFF *, void *user, const char *, const char *format, va_list ap) {
    char text[512];
    vsnprintf(text, sizeof text, format, ap);
    static_cast<tiff_input *>(user)->note_libtiff(text, false);
    return 1;  // handled: nothing reaches standard error
}

// Takes the same path as error_handler, but marked as a warning: note_libtiff then decides by
// reading_data_ whether it becomes a page note or a reason to fail.
int warning_handler(TIFF *, void *user, const char *, const char *format, va_list ap) {
    char text[512];
    vsnprintf(text, sizeof text, format, ap);
    static_cast<tiff_input *>(user)->note_libtiff(text, true);
    return 1;
}

// Bit reversal of a byte, for FillOrder 2: made by the compiler, so that
// no start of the program runs a constructor for it.
struct reversed_bytes {
    unsigned char of[256];
    constexpr reversed_bytes() : of{} {
        for (int b = 0; b < 256; ++b) {
            int r = 0;
            for (int i = 0; i < 8; ++i)
                if (b & (1 << i)) r |= 0x80 >> i;
            of[b] = static_cast<unsigned char>(r);
        }
    }
};
constexpr reversed_bytes reversed;

std::string number(uint64_t n) { return std::to_string(n); }

// ============================================================================
//  Sources
// ============================================================================

class memory_source : public tiff_source {
  public:
    // The bytes are borrowed, not copied: they must stay valid as long as the tiff_input reads
    // from this source.
    memory_source(const unsigned char *bytes, size_t size) : bytes_(bytes), size_(size) {}
    uint64_t size() const override { return size_; }
    bool read_at(uint64_t offset, void *to, size_t n) override {
        // The offset is tested first so that size_ - offset cannot wrap, and no sum is formed that
        // could overflow. With 100 bytes, 20 bytes at offset 90 fail because 20 > 10; nothing is
        // copied on failure.
        if (offset > size_ || n > size_ - offset) return false;
        // memcpy must not be given a null pointer even for zero bytes, which an empty input or an
        // empty target may have.
        if (n) memcpy(to, bytes_ + offset, n);
        return true;
    }

  private:
    const unsigned char *bytes_;
    size_t size_;
};

class file_source : public tiff_source {
  public:
    // Takes over the stream, which the destructor closes. setvbuf has to come before any other
    // operation on the stream, hence before the size is measured. If the seek to the end fails,
    // size_ stays 0 and any read of one byte or more is refused.
    explicit file_source(FILE *f) : f_(f) {
        setvbuf(f_, nullptr, _IOFBF, 1 << 16);
#if defined(_WIN32)
        // The 64-bit calls are needed because long has 32 bits on Windows, too few for offsets
        // past 2 GiB.
        if (_fseeki64(f_, 0, SEEK_END) == 0) {
            const long long end = _ftelli64(f_);
            size_ = end > 0 ? uint64_t(end) : 0;
        }
#else
        if (fseeko(f_, 0, SEEK_END) == 0) {
            const off_t end = ftello(f_);
            size_ = end > 0 ? uint64_t(end) : 0;
        }
#endif
        // UINT64_MAX stands for an unknown position. The stream is now at its end, so the first
        // read must seek; no offset that passes the size test can equal this value.
        at_ = UINT64_MAX;
    }
    ~file_source() override { fclose(f_); }
    uint64_t size() const override { return size_; }
    bool read_at(uint64_t offset, void *to, size_t n) override {
        if (offset > size_ || n > size_ - offset) return false;
        // Reads that follow on from one another skip the seek, which lets the stdio buffer go on
        // serving them.
        if (offset != at_) {
#if defined(_WIN32)
            if (_fseeki64(f_, (long long)offset, SEEK_SET) != 0) return false;
#else
            if (fseeko(f_, off_t(offset), SEEK_SET) != 0) return false;
#endif
        }
        const size_t got = fread(to, 1, n, f_);
        // After a short read the stream's position is not relied on: at_ goes back to unknown and
        // the next read seeks again.
        at_ = got == n ? offset + n : UINT64_MAX;
        return got == n;
    }

  private:
    FILE *f_;
    uint64_t size_ = 0, at_;
};

}  // namespace

// libtiff's client calls over a source, with the position of its reads.
struct tiff_client {
    // Borrowed from the tiff_input's source_, which must therefore outlive this client and the
    // TIFF handle that uses it.
    tiff_source *source;
    uint64_t at = 0;
};

namespace {
using client = tiff_client;

// Cuts a request down to what is left, since read_at gives all the bytes or fails. With 100 bytes
// and the position at 90, a request for 32 returns 10 and moves to 100; the next one returns 0,
// the end of the file. A failed read returns -1 and leaves the position alone.
tmsize_t client_read(thandle_t h, void *to, tmsize_t n) {
    client *c = static_cast<client *>(h);
    if (n <= 0) return 0;
    const uint64_t size = c->source->size();
    const uint64_t left = c->at < size ? size - c->at : 0;
    const size_t take = size_t(uint64_t(n) < left ? uint64_t(n) : left);
    if (!c->source->read_at(c->at, to, take)) return -1;
    c->at += take;
    return tmsize_t(take);
}

// The file is opened for reading only, so a write reports failure.
tmsize_t client_write(thandle_t, void *, tmsize_t) { return -1; }

toff_t client_seek(thandle_t h, toff_t offset, int whence) {
    client *c = static_cast<client *>(h);
    // Any whence other than SEEK_CUR and SEEK_END counts from the start. A backward step arrives
    // as a huge unsigned offset, and the addition wraps to the right place: from 100, a step of
    // -20 gives 80.
    uint64_t base = whence == SEEK_CUR ? c->at : whence == SEEK_END ? c->source->size() : 0;
    c->at = base + offset;  // libtiff's offsets are unsigned; past the end a read gives nothing
    return c->at;
}

// The client belongs to the tiff_input, whatever libtiff does on a failed
// open.
int client_close(thandle_t) { return 0; }

toff_t client_size(thandle_t h) { return static_cast<client *>(h)->source->size(); }

// Returning 0 tells libtiff that the file cannot be mapped, so it fetches everything through
// client_read and client_unmap has nothing to undo.
int client_map(thandle_t, void **, toff_t *) { return 0; }
void client_unmap(thandle_t, void *, toff_t) {}

}  // namespace

// Accepts both byte orders, and both classic TIFF (42) and BigTIFF (43). The number is 16 bits in
// the file's own order, so its zero byte comes last after "II" and first after "MM": 'I' 'I' 42 0,
// but 'M' 'M' 0 42.
bool looks_like_tiff(const unsigned char *h, size_t size) {
    if (size < 4) return false;
    if (h[0] == 'I' && h[1] == 'I') return (h[2] == 42 || h[2] == 43) && h[3] == 0;
    if (h[0] == 'M' && h[1] == 'M') return h[2] == 0 && (h[3] == 42 || h[3] == 43);
    return false;
}

// Returns 0 or an errno value. When the file cannot be opened, *tiff is left untouched; a file of
// fewer than 4 bytes is no error, just not a TIFF.
int file_is_tiff(const std::string &path, bool *tiff) {
    unsigned char head[4] = {0, 0, 0, 0};
    FILE *f = open_read(path);
    if (!f) return errno;
    const size_t got = fread(head, 1, sizeof head, f);
    // Taken before fclose, which may change errno. EIO stands in when errno is 0, so a failed read
    // never returns 0.
    const int error = ferror(f) ? (errno ? errno : EIO) : 0;  // a folder opens, and reads as EISDIR
    fclose(f);
    *tiff = looks_like_tiff(head, got);
    return error;
}

// The rows that block b really holds. Tiles are stored at full size, padding included, but the
// last strip may be shorter: with 1000 rows in strips of 300, strip 3 starts at row 900 and has
// 100 rows, and strip 4 would start at 1200 and gets 0. The product is formed in 64 bits so that a
// large b cannot wrap.
uint32_t tiff_page::block_rows(uint32_t b) const {
    if (tiled) return block_length;
    const uint64_t top = uint64_t(b) * block_length;
    if (top >= length) return 0;
    const uint64_t left = length - top;
    return left < block_length ? uint32_t(left) : block_length;
}

void tiff_input::note_libtiff(const char *text, bool warning) {
    // While block data is being decoded a warning counts like an error, because it may mean
    // damaged pixels; decode_block_with_libtiff fails on any text stored here.
    if (!warning || reading_data_) {
        // Only the first text since the last clear is kept. Callers clear libtiff_text_ before the
        // libtiff call whose outcome they want explained.
        if (libtiff_text_.empty()) libtiff_text_ = text;
        return;
    }
    // The same warning for every directory is one note of each.
    if (warnings_.size() < 20) warnings_.push_back(text);
}

tiff_input::~tiff_input() {
    // Closed in the destructor's body, while client_ and source_ still exist: members are
    // destroyed only after it, and closing may still call back through the client.
    if (tif_) TIFFClose(tif_);
}

// Defined here because deleting needs the complete type, which this file gives.
void tiff_input::client_deleter::operator()(tiff_client *c) const { delete c; }

bool tiff_input::open(const std::string &path) {
    FILE *f = open_read(path);
    if (!f) {
        error_ = strerror(errno);
        return false;
    }
    // From here on the source owns the stream and closes it, also when open_source fails.
    source_.reset(new file_source(f));
    return open_source(path);
}

bool tiff_input::open_memory(const unsigned char *bytes, size_t size, const std::string &name) {
    source_.reset(new memory_source(bytes, size));
    return open_source(name);
}

#if defined(_WIN32)
// Takes over the handle in every case: it is closed on failure, and by the file_source otherwise.
bool tiff_input::open_handle(void *handle, const std::string &name) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    FILE *f = fd >= 0 ? _fdopen(fd, "rb") : nullptr;
    if (!f) {
        // Once _open_osfhandle succeeds the descriptor owns the handle, so closing the descriptor
        // closes both. Only when there is no descriptor must the handle be closed directly; doing
        // both would close it twice.
        if (fd >= 0) _close(fd); else CloseHandle(static_cast<HANDLE>(handle));
        error_ = strerror(EMFILE);
        return false;
    }
    source_.reset(new file_source(f));
    return open_source(name);
}
#endif

// The common end of the open calls, which must have set source_ first. libtiff checks the header
// and the page layer's own walk then lists the directories, so page() can later go straight to any
// of them by offset.
bool tiff_input::open_source(const std::string &name) {
    file_size_ = source_->size();
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    // libtiff keeps this pointer in the handle, so the object must stay at the same address for as
    // long as tif_ is open.
    TIFFOpenOptionsSetErrorHandlerExtR(options, error_handler, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, warning_handler, this);
    // A directory's arrays are bounded by the file; no single allocation
    // beyond 256 MiB, whatever a count claims.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(256) << 20);
    // Held by the object rather than on the stack, because libtiff goes on using the pointer for
    // every later read.
    client_.reset(new client{source_.get()});
    client *c = client_.get();
    // "h": the header only; each directory is read by its offset.
    tif_ = TIFFClientOpenExt(name.c_str(), "rh", c, client_read, client_write, client_seek, client_close,
                             client_size, client_map, client_unmap, options);
    TIFFOpenOptionsFree(options);
    if (!tif_) {
        // Any text here came through error_handler during the open, which is why the options carry
        // the handlers before the call.
        error_ = libtiff_text_.empty() ? "not a readable TIFF file" : "not a readable TIFF file: " + libtiff_text_;
        return false;
    }
    walk_directories();
    if (offsets_.empty() && error_.empty()) error_ = "not a readable TIFF file: it has no directory";
    if (offsets_.empty()) {
        error_ = "not a readable TIFF file: " + error_;
        return false;
    }
    // A chain that breaks after its first directory still opens: the pages found so far can be
    // read, and error_ says where the chain stopped.
    return true;
}

// The chain from the header: each directory's entry count, its entries
// (12 bytes each, 20 in BigTIFF) and the offset of the next (4 bytes, 8 in
// BigTIFF), 0 at the end.
void tiff_input::walk_directories() {
    unsigned char header[16];
    const bool big = file_size_ >= 16 && source_->read_at(0, header, 16) && (header[2] == 43 || header[3] == 43);
    if (!big && !source_->read_at(0, header, 8)) {
        error_ = "its header is cut short";
        return;
    }
    const bool little = header[0] == 'I';
    const auto get = [&](const unsigned char *p, int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= uint64_t(p[little ? i : n - 1 - i]) << (8 * i);
        return v;
    };
    const int count_bytes = big ? 8 : 2, entry_bytes = big ? 20 : 12, offset_bytes = big ? 8 : 4;
    uint64_t next = big ? get(header + 8, 8) : get(header + 4, 4);
    std::unordered_map<uint64_t, uint32_t> seen;
    const auto where = [&](uint32_t page) {
        return page == 0 ? std::string("the header") : "page " + number(page);
    };
    while (next != 0) {
        const uint32_t from = uint32_t(offsets_.size());  // the page whose link this is; 0: the header
        const std::string link = from == 0 ? "the header's first directory" : "the next directory";
        if (const auto loop = seen.find(next); loop != seen.end()) {
            error_ = where(from) + ": " + link + " points back to page " + number(loop->second + 1);
            return;
        }
        if (next >= file_size_) {
            error_ = where(from) + ": " + link + " is at byte " + number(next) + ", past the end of the file (" +
                     number(file_size_) + " bytes)";
            return;
        }
        unsigned char field[8];
        uint64_t entries = 0;
        if (source_->read_at(next, field, size_t(count_bytes))) entries = get(field, count_bytes);
        const uint64_t room = file_size_ - next;
        const uint64_t needed = uint64_t(count_bytes) + uint64_t(offset_bytes);
        // The entries must be there; the link after a directory of entries
        // may be cut off by the end of the file, which then ends the chain
        // (libtiff reads such a directory too).
        const uint64_t least = entries ? uint64_t(count_bytes) : needed;
        if (!source_->read_at(next, field, size_t(count_bytes)) || entries > room / uint64_t(entry_bytes) ||
            least + entries * uint64_t(entry_bytes) > room) {
            error_ = "page " + number(from + 1) + ": its directory at byte " + number(next) +
                     " runs past the end of the file (" + number(file_size_) + " bytes)";
            return;
        }
        if (offsets_.size() >= MOST_DIRECTORIES) {
            error_ = "page " + number(from + 1) + ": more than " + number(MOST_DIRECTORIES) + " directories";
            return;
        }
        seen.emplace(next, from);
        offsets_.push_back(next);
        const uint64_t link_at = next + uint64_t(count_bytes) + entries * uint64_t(entry_bytes);
        if (needed + entries * uint64_t(entry_bytes) > room) {
            walk_note_ = "page " + number(from + 1) + ": its directory ends at the end of the file, without the " +
                         number(uint64_t(offset_bytes)) + "-byte link to a next directory";
            return;
        }
        if (!source_->read_at(link_at, field, size_t(offset_bytes))) return;  // checked above
        next = get(field, offset_bytes);
    }
}

tiff_page tiff_input::page(uint32_t p) {
    tiff_page page;
    places_.clear();
    back_to_back_ = span_tried_ = false;
    span_.clear();
    libtiff_text_.clear();
    warnings_.clear();
    reading_data_ = false;
    // libtiff's text for a directory it cannot read depends on what it read
    // before; the first one stands, so a page reads the same every time.
    if (p < unreadable_.size() && !unreadable_[p].empty()) {
        page.refusal = unreadable_[p];
        page.unreadable_directory = true;
        return page;
    }
    if (p >= offsets_.size() || !TIFFSetSubDirectory(tif_, offsets_[p])) {
        page.refusal = "its directory cannot be read" + (libtiff_text_.empty() ? "" : ": " + libtiff_text_);
        page.unreadable_directory = true;
        if (p < offsets_.size()) {
            unreadable_.resize(offsets_.size());
            unreadable_[p] = page.refusal;
        }
        return page;
    }
    page.notes = warnings_;
    if (!walk_note_.empty() && p + 1 == offsets_.size()) page.notes.push_back(walk_note_);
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
    // Resolution: pixels a ResolutionUnit (2 inch by default, 3 cm, 1 none).
    float x_resolution = 0, y_resolution = 0;
    if (TIFFGetField(tif_, TIFFTAG_XRESOLUTION, &x_resolution) &&
        TIFFGetField(tif_, TIFFTAG_YRESOLUTION, &y_resolution)) {
        page.x_resolution = x_resolution;
        page.y_resolution = y_resolution;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_RESOLUTIONUNIT, &page.resolution_unit);
    }
    page.reverse_bits = fill == FILLORDER_LSB2MSB;
    page.black_is_zero = photometric == PHOTOMETRIC_MINISBLACK;
    TIFFGetField(tif_, TIFFTAG_ORIENTATION, &page.orientation);
    // A two-entry palette: the darker entry is black.  Brightness as
    // luma (ITU-R BT.601 weights) of the 16-bit entries; entries of equal
    // brightness read as WhiteIsZero, as a fax page codes them.
    bool no_colormap = false;
    if (photometric == PHOTOMETRIC_PALETTE && bits == 1 && samples == 1) {
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (TIFFGetField(tif_, TIFFTAG_COLORMAP, &red, &green, &blue) && red && green && blue) {
            const auto luma = [&](int i) {
                return 299 * uint32_t(red[i]) + 587 * uint32_t(green[i]) + 114 * uint32_t(blue[i]);
            };
            page.palette = true;
            page.black_is_zero = luma(0) < luma(1);
        } else {
            no_colormap = true;
        }
    }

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
    page.compression = compression;
    const uint32_t blocks = page.tiled ? TIFFNumberOfTiles(tif_) : TIFFNumberOfStrips(tif_);
    const bool group3 = compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTRLE ||
                        compression == COMPRESSION_CCITTRLEW;
    if (compression != COMPRESSION_CCITTFAX4 && !group3) {
        page.group4 = false;
        page.libtiff_codec = TIFFIsCODECConfigured(compression) != 0;
        page.not_group4 =
            "Compression " + number(compression) + " is not a CCITT fax coding (Group 4, Group 3, RLE)";
        if (!page.libtiff_codec) {
            const TIFFCodec *codec = TIFFFindCODEC(compression);
            why = "Compression " + number(compression) + (codec ? std::string(" (") + codec->name + ")" : "") +
                  " is not in this build's libtiff";
        } else if (blocks > file_size_) {
            why = number(blocks) + (page.tiled ? " tiles" : " strips") + " cannot be in a file of " +
                  number(file_size_) + " bytes";
        } else if (page.width == 0 || page.length == 0) {
            why = page.width == 0 ? "its width is 0" : "its length is 0";
        } else {
            check_places(&page, blocks);
        }
        return page;
    }
    uint32_t t6_options = 0;
    if (group3) {
        page.group4 = false;
        page.group3 = true;
        if (compression == COMPRESSION_CCITTFAX3) TIFFGetField(tif_, TIFFTAG_GROUP3OPTIONS, &page.t4_options);
        uint32_t lines = 0;
        uint16_t clean = 0;
        if (TIFFGetField(tif_, TIFFTAG_BADFAXLINES, &lines)) page.bad_fax_lines = long(lines);
        if (TIFFGetField(tif_, TIFFTAG_CONSECUTIVEBADFAXLINES, &lines)) page.consecutive_bad_fax_lines = long(lines);
        if (TIFFGetField(tif_, TIFFTAG_CLEANFAXDATA, &clean)) page.clean_fax_data = clean;
    } else {
        TIFFGetField(tif_, TIFFTAG_GROUP4OPTIONS, &t6_options);
    }
    const std::string coding = group3 ? "Group 3" : "Group 4";
    // The Group 4 codec's rows are at most G4_MOST_COLUMNS wide; the
    // Group 3 codec's as wide as the page layer grows its lists.
    const uint32_t widest = group3 ? uint32_t(G3_MOST_COLUMNS) : uint32_t(G4_MOST_COLUMNS);
    if (samples != 1)
        why = number(samples) + " samples per pixel: a " + coding + " page has 1";
    else if (bits != 1)
        why = number(bits) + " bits per sample: a " + coding + " page has 1";
    else if (no_colormap)
        why = "PhotometricInterpretation 3 (palette) without a Colormap";
    else if (photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_MINISBLACK && !page.palette)
        why = "PhotometricInterpretation " + number(photometric) + " is not 0, 1 or 3";
    else if (t6_options & T6_UNCOMPRESSED)
        why = "uncompressed mode (T6Options bit 1) is not supported";
    else if (page.t4_options & T4_UNCOMPRESSED)
        why = "uncompressed mode (T4Options bit 1) is not supported";
    else if (page.width == 0)
        why = "its width is 0";
    else if (page.width > widest)
        // Also a tiled page: its rows are as wide as the page.
        why = "width " + number(page.width) + " is above " + number(widest);
    else if (page.block_width > widest)
        why = (page.tiled ? "tile width " : "width ") + number(page.block_width) + " is above " + number(widest);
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
    check_places(&page, blocks);
    return page;
}

// Every block's place and length within the file, and their sum.  Kept
// for read_block when all are in the file (as libtiff keeps them: 16 bytes
// a block, and no more blocks than the file has bytes).
void tiff_input::check_places(tiff_page *page, uint32_t blocks) {
    try {
        places_.reserve(blocks);
    } catch (const std::bad_alloc &) {
        places_ = std::vector<block_place>();  // read through libtiff
    }
    const bool keep = places_.capacity() >= blocks;
    for (uint32_t b = 0; b < blocks; ++b) {
        int error = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tif_, b, &error);
        const uint64_t count = error ? 0 : TIFFGetStrileByteCountWithErr(tif_, b, &error);
        const char *kind = page->tiled ? "tile " : "strip ";
        if (error) {
            page->refusal = std::string("the place of ") + kind + number(b + 1) + " cannot be read";
            places_ = std::vector<block_place>();
            return;
        }
        if (offset > file_size_ || count > file_size_ - offset) {
            page->refusal = std::string(kind) + number(b + 1) + " (" + number(count) + " bytes at " + number(offset) +
                            ") runs past the end of the file (" + number(file_size_) + " bytes)";
            places_ = std::vector<block_place>();  // a refused page's blocks are not read
            return;
        }
        page->coded_bytes += count;
        if (keep) places_.push_back({offset, count});
    }
    back_to_back_ = keep && blocks > 1;
    for (uint32_t b = 1; back_to_back_ && b < blocks; ++b)
        back_to_back_ = places_[b].offset == places_[b - 1].offset + places_[b - 1].count;
}

bool tiff_input::block_bytes(const tiff_page &page, uint32_t b, std::vector<unsigned char> *scratch,
                             const unsigned char **data, size_t *size) {
    // One read for the page's blocks, where they lie back to back and take
    // a modest buffer: a page in many small strips costs no call a strip.
    constexpr uint64_t MOST_SPAN_BYTES = uint64_t(64) << 20;
    if (back_to_back_ && !span_tried_) {
        span_tried_ = true;
        const uint64_t total = places_.back().offset + places_.back().count - places_.front().offset;
        if (total > 0 && total <= MOST_SPAN_BYTES) {
            try {
                span_.resize(size_t(total));
            } catch (const std::bad_alloc &) {
                span_ = std::vector<unsigned char>();
            }
            if (!span_.empty() && source_->read_at(places_.front().offset, span_.data(), span_.size())) {
                if (page.reverse_bits)
                    for (unsigned char &c : span_) c = reversed.of[c];
            } else {
                span_ = std::vector<unsigned char>();
            }
        }
    }
    if (!span_.empty() && b < places_.size()) {
        libtiff_text_.clear();
        *data = span_.data() + (places_[b].offset - places_.front().offset);
        *size = size_t(places_[b].count);
        return true;
    }
    if (!read_block(page, b, scratch)) return false;
    *data = scratch->data();
    *size = scratch->size();
    return true;
}

bool tiff_input::read_block(const tiff_page &page, uint32_t b, std::vector<unsigned char> *bytes) {
    libtiff_text_.clear();
    // The block's place as check_places found it, read from the source
    // itself: the bytes that libtiff's raw read gives, without its calls a
    // block.  Should the source fail, libtiff reads it and says why.
    if (b < places_.size()) {
        const block_place &at = places_[b];
        bytes->resize(size_t(at.count));
        if (at.count == 0 || source_->read_at(at.offset, bytes->data(), size_t(at.count))) {
            if (page.reverse_bits)
                for (unsigned char &c : *bytes) c = reversed.of[c];
            return true;
        }
    }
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

// Gives decoded pixels, where read_block gives coded bytes, and reports through *error instead of
// error_. The buffer is sized for a full block; a shorter last strip fills only its beginning, and
// block_rows tells how many rows count.
bool tiff_input::decode_block_with_libtiff(const tiff_page &page, uint32_t b, std::vector<unsigned char> *buffer,
                                           std::string *error) {
    const tmsize_t size = page.tiled ? TIFFTileSize(tif_) : TIFFStripSize(tif_);
    // Tested before the resize, so a directory's claimed size cannot force a huge allocation.
    // Exactly 256 MiB still passes.
    if (size <= 0 || uint64_t(size) > MOST_DECODED_BLOCK) {
        *error = std::string(page.tiled ? "its tiles" : "its strips") + " decode to " +
                 (size <= 0 ? std::string("no bytes") : "more than " + number(MOST_DECODED_BLOCK >> 20) + " MiB");
        return false;
    }
    buffer->resize(size_t(size));
    libtiff_text_.clear();
    reading_data_ = true;
    const tmsize_t got = page.tiled ? TIFFReadEncodedTile(tif_, b, buffer->data(), size)
                                    : TIFFReadEncodedStrip(tif_, b, buffer->data(), size);
    // Reset at once, before either return, so that later directory warnings become page notes
    // again.
    reading_data_ = false;
    // A block that libtiff decoded in full still fails if any error or warning came with it.
    if (got < 0 || !libtiff_text_.empty()) {
        *error = libtiff_text_.empty() ? std::string("libtiff cannot decode it") : libtiff_text_;
        return false;
    }
    return true;
}

}  // namespace pages
