// PDF input through qpdf; see pdf_input.h.
//
// Limits, so that a hostile file costs bounded time and memory:
//   - the data of one image, after the byte filters, 256 MiB at most;
//   - a content stream looked into for inline images, 64 MiB at most;
//   - Form XObjects (and patterns, glyphs, soft-mask groups) nested 32
//     deep at most (and each form once a page); the forms below are
//     counted, not searched;
//   - a page tree 4096 levels deep at most, walked without recursion;
//   - form fields 256 deep, walked without recursion; those below counted;
//   - Columns within the decoder's range (Group 4's or Group 3's), Rows
//     0..2^31.
// Each stream is expanded through a pipeline that breaks off at its limit,
// so that a Flate bomb costs the limit, not its whole size.
#include "pdf_input.h"

#include <qpdf/InputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <stdexcept>

#include "morvane.h"
#include "g4_stream.h"
#include "pdf_colour.h"
#include "g3_width.h"
#include "platform.h"

namespace pages {

namespace {

constexpr size_t MOST_IMAGE_DATA = size_t(256) << 20;
constexpr size_t MOST_CONTENT = size_t(64) << 20;
constexpr int MOST_FORM_DEPTH = 32;
constexpr int MOST_PAGE_TREE_DEPTH = 4096;
constexpr int MOST_FIELD_DEPTH = 256;  // the form fields' tree, /Fields and each field's /Kids
constexpr long MOST_ROWS = 0x7FFFFFFF;
// Warnings kept of a repaired file; the rest are counted.
constexpr size_t KEPT_WARNINGS = 20;

// One step of a walk: what qpdf cannot read in it (an exception) ends
// that step alone, and the images found before stand.  Memory running
// out ends the file.  False: the step was cut short.
template <class Step>
bool walked(Step &&step) {
    try {
        step();
        return true;
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &) {
        return false;
    }
}

// A transformation matrix [a b c d e f]: a point (x, y) goes to
// (a x + c y + e, b x + d y + f).  `placed` false: unknown (a pattern's, a
// glyph's, an appearance's content, or after the Q of a q past the limit).
struct placement {
    double m[6] = {1, 0, 0, 1, 0, 0};
    bool placed = true;
};

// m then t: the matrix that cm m makes of the current t.
placement concat(const double *m, const placement &t) {
    placement r;
    r.placed = t.placed;
    const double *c = t.m;
    r.m[0] = m[0] * c[0] + m[1] * c[2];
    r.m[1] = m[0] * c[1] + m[1] * c[3];
    r.m[2] = m[2] * c[0] + m[3] * c[2];
    r.m[3] = m[2] * c[1] + m[3] * c[3];
    r.m[4] = m[4] * c[0] + m[5] * c[2] + c[4];
    r.m[5] = m[4] * c[1] + m[5] * c[3] + c[5];
    return r;
}

// Six numbers (a cm's operands, a form's /Matrix), or false.
bool six_numbers(QPDFObjectHandle *o, double *m) {
    for (int i = 0; i < 6; ++i) {
        if (!o[i].isNumber()) return false;
        m[i] = o[i].getNumericValue();
    }
    return true;
}

// Pixels an inch of `pixels` along a side that the matrix maps to the
// vector (x, y) in points; 0 when it is zero-sized or not finite.
double pixels_an_inch(long pixels, double x, double y) {
    const double points = std::sqrt(x * x + y * y);
    if (pixels <= 0 || !std::isfinite(points) || points <= 0) return 0;
    const double dpi = std::round(double(pixels) * 72 / points * 100) / 100;
    return std::isfinite(dpi) && dpi > 0 ? dpi : 0;
}

// The bytes a stream pipes, up to a bound; past it the pipe is broken off.
class capped_sink : public Pipeline {
  public:
    capped_sink(std::string *out, size_t most) : Pipeline("morvane", nullptr), out_(out), most_(most) {}
    void write(unsigned char const *data, size_t len) override {
        if (len > most_ - out_->size()) {
            over = true;
            throw std::length_error("more data than morvane takes");
        }
        out_->append(reinterpret_cast<const char *>(data), len);
    }
    void finish() override {}
    bool over = false;

  private:
    std::string *out_;
    size_t most_;
};

// Inline images' abbreviations, and the full names.
std::string full_filter(const std::string &f) {
    static const char *const names[][2] = {{"/AHx", "/ASCIIHexDecode"}, {"/A85", "/ASCII85Decode"},
                                           {"/LZW", "/LZWDecode"},      {"/Fl", "/FlateDecode"},
                                           {"/RL", "/RunLengthDecode"}, {"/CCF", "/CCITTFaxDecode"},
                                           {"/DCT", "/DCTDecode"}};
    for (const auto &n : names)
        if (f == n[0]) return n[1];
    return f;
}

bool byte_filter(const std::string &f) {
    return f == "/FlateDecode" || f == "/LZWDecode" || f == "/ASCII85Decode" || f == "/ASCIIHexDecode" ||
           f == "/RunLengthDecode";
}

// The codec of an image that is not CCITT, as check names it.
std::string codec_name(const std::vector<std::string> &filters) {
    if (filters.empty()) return "uncompressed pixels";
    const std::string &last = filters.back();
    if (last == "/JBIG2Decode") return "JBIG2";
    if (last == "/DCTDecode") return "DCT (JPEG)";
    if (last == "/JPXDecode") return "JPX (JPEG 2000)";
    if (last == "/FlateDecode") return "Flate pixels";
    if (last == "/LZWDecode") return "LZW pixels";
    if (last == "/RunLengthDecode") return "RunLength pixels";
    if (last == "/ASCIIHexDecode" || last == "/ASCII85Decode") return "ASCII-coded pixels";
    return "the filter " + last;
}

// A key of a dictionary, or of its inline abbreviation.
QPDFObjectHandle key_of(QPDFObjectHandle dict, const char *key, const char *abbreviation) {
    if (!dict.isDictionary()) return QPDFObjectHandle::newNull();
    QPDFObjectHandle v = dict.getKey(key);
    if (v.isNull() && abbreviation) v = dict.getKey(abbreviation);
    return v;
}

// The transparency group of an ExtGState's soft mask (/SMask << /S
// /Luminosity /G group >>), a Form XObject; else a null (/SMask /None).
QPDFObjectHandle soft_mask_group(QPDFObjectHandle state) {
    if (!state.isDictionary()) return QPDFObjectHandle::newNull();
    QPDFObjectHandle mask = state.getKey("/SMask");
    if (!mask.isDictionary()) return QPDFObjectHandle::newNull();
    QPDFObjectHandle group = mask.getKey("/G");
    return group.isStream() ? group : QPDFObjectHandle::newNull();
}

bool integer_of(QPDFObjectHandle v, long *out) {
    if (v.isInteger()) {
        const long long n = v.getIntValue();
        *out = n < -MOST_ROWS ? -MOST_ROWS : n > MOST_ROWS ? MOST_ROWS : long(n);
        return true;
    }
    if (v.isReal()) {
        const double d = v.getNumericValue();
        if (!(d == d)) return false;
        *out = d < -MOST_ROWS ? -MOST_ROWS : d > MOST_ROWS ? MOST_ROWS : long(d);
        return true;
    }
    return false;
}

// qpdf's text, without the file's name in front, which the record has.
std::string qpdf_text(const std::exception &e, const std::string &name) {
    std::string t = e.what();
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
    if (!name.empty() && t.compare(0, name.size(), name) == 0) {
        t.erase(0, name.size());
        if (t.compare(0, 2, ": ") == 0 || t.compare(0, 2, ", ") == 0) t.erase(0, 2);
        else if (t.compare(0, 2, " (") == 0) t.erase(0, 1);
    }
    // A message of no file's name may begin with the ", " that followed it.
    if (t.compare(0, 2, ", ") == 0) t.erase(0, 2);
    // A message may quote the file's bytes (a bad hex digit, say).
    return printable(t);
}

// Why the predictor of a Flate or LZW filter is absurd, or "": qpdf's
// predictor stage holds two of its rows, and a row longer than the filter's
// input can expand to (Flate 1032 times, LZW 4096 times at the most; 256
// MiB, the image's limit, in any case) holds no whole row, so nothing that
// size is spent on it.  `in` is the filter's input, when it is known.
std::string absurd_predictor(const std::string &filter, QPDFObjectHandle parms, size_t in) {
    if (filter != "/FlateDecode" && filter != "/LZWDecode") return std::string();
    long predictor = 1, colors = 1, bits = 8, columns = 1;
    integer_of(key_of(parms, "/Predictor", nullptr), &predictor);
    if (predictor < 2) return std::string();
    integer_of(key_of(parms, "/Colors", nullptr), &colors);
    integer_of(key_of(parms, "/BitsPerComponent", nullptr), &bits);
    integer_of(key_of(parms, "/Columns", nullptr), &columns);
    if (colors < 1 || bits < 1 || columns < 1) return std::string();  // qpdf refuses these itself
    const uint64_t row = (uint64_t(columns) * uint64_t(colors) * uint64_t(bits) + 7) / 8;
    const uint64_t ratio = filter == "/FlateDecode" ? 1032 : 4096;
    uint64_t most = MOST_IMAGE_DATA;
    if (in > 0 && uint64_t(in) * ratio < most) most = uint64_t(in) * ratio;
    if (row <= most) return std::string();
    return "the predictor's rows of " + filter.substr(1) + " are absurd: Columns " + std::to_string(columns) +
           ", Colors " + std::to_string(colors) + ", BitsPerComponent " + std::to_string(bits) + " make rows of " +
           std::to_string(row) + " bytes, more than its " + (in > 0 ? std::to_string(in) + " bytes of " : "") +
           "data can expand to";
}

// Whether qpdf's warning is a failed allocation that its decoding caught.
bool ran_out(const std::exception &e) { return strstr(e.what(), "std::bad_alloc") != nullptr; }

}  // namespace

std::string printable(const std::string &text) {
    std::string out;
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        size_t len = c < 0x80 ? 1 : c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        bool ok = len > 0 && i + len <= n && c >= 0x20 && c != 0x7F;
        for (size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
        if (ok && len == 3) ok = !(c == 0xE0 && s[i + 1] < 0xA0) && !(c == 0xED && s[i + 1] >= 0xA0);
        if (ok && len == 4) ok = !(c == 0xF0 && s[i + 1] < 0x90) && !(c == 0xF4 && s[i + 1] >= 0x90);
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02X", unsigned(c));
            out += esc;
            ++i;
        }
    }
    return out;
}

std::string columns_refusal(int k, long long columns) {
    // The Group 4 codec's rows are at most G4_MOST_COLUMNS wide, the
    // Group 3 codec's as wide as the page layer grows its lists.
    const long long most = k < 0 ? G4_MOST_COLUMNS : G3_MOST_COLUMNS;
    if (columns < 1) return "Columns " + std::to_string(columns) + " is below 1";
    if (columns > most) return "Columns " + std::to_string(columns) + " is above " + std::to_string(most);
    return std::string();
}

// The file as qpdf reads it: blocks of it kept in a few slots, each read
// of qpdf's served from them; a block is read at one seek.  The file's
// bytes are not all held in memory (a file of 100,000 pages would cost its
// whole size), and qpdf's own file source seeks before every read.
class block_file : public InputSource {
  public:
    block_file(FILE *f, uint64_t size, const std::string &name) : f_(f), size_(size), name_(name) {}
    ~block_file() override { fclose(f_); }
    block_file(const block_file &) = delete;
    block_file &operator=(const block_file &) = delete;
    uint64_t size() const { return size_; }
    // n bytes at `at` into `to`; false when the file cannot give them
    // (shorter than when it was opened, or a read error).
    bool read_at(uint64_t at, size_t n, unsigned char *to) {
        if (at > size_ || n > size_ - at) return false;
        while (n) {
            const slot *b = block(at / BLOCK);
            if (!b) return false;
            const size_t from = size_t(at % BLOCK);
            if (from >= b->bytes.size()) return false;
            const size_t take = std::min(n, b->bytes.size() - from);
            memcpy(to, b->bytes.data() + from, take);
            to += take;
            at += take;
            n -= take;
        }
        return true;
    }

    qpdf_offset_t findAndSkipNextEOL() override {
        unsigned char c = 0;
        while (at_ < size_) {
            if (!read_at(at_, 1, &c)) failed();
            if (c == '\r' || c == '\n') break;
            ++at_;
        }
        if (at_ >= size_) {
            at_ = size_;
            return qpdf_offset_t(size_);
        }
        const qpdf_offset_t eol = qpdf_offset_t(at_++);
        while (at_ < size_) {
            if (!read_at(at_, 1, &c)) failed();
            if (c != '\r' && c != '\n') break;
            ++at_;
        }
        return eol;
    }
    std::string const &getName() const override { return name_; }
    qpdf_offset_t tell() override { return qpdf_offset_t(at_); }
    void seek(qpdf_offset_t offset, int whence) override {
        const long long base = whence == SEEK_SET ? 0 : whence == SEEK_END ? (long long)size_ : (long long)at_;
        if ((offset > 0 && base > LLONG_MAX - offset) || base + offset < 0)
            throw std::runtime_error(name_ + ": seek before the beginning of the file");
        at_ = uint64_t(base + offset);
    }
    void rewind() override { at_ = 0; }
    size_t read(char *buffer, size_t length) override {
        if (at_ >= size_) {
            last_offset = qpdf_offset_t(size_);
            return 0;
        }
        last_offset = qpdf_offset_t(at_);
        const size_t n = size_t(std::min<uint64_t>(length, size_ - at_));
        if (!read_at(at_, n, reinterpret_cast<unsigned char *>(buffer))) failed();
        at_ += n;
        return n;
    }
    void unreadCh(char) override {
        if (at_ > 0) --at_;
    }

  private:
    static constexpr uint64_t BLOCK = 64 << 10;
    static constexpr size_t SLOTS = 32;  // 2 MiB of the file at most
    struct slot {
        uint64_t number = UINT64_MAX;
        std::vector<unsigned char> bytes;
    };
    // Block `number`, read into its slot unless it is there; null when the
    // file cannot give it.
    const slot *block(uint64_t number) {
        slot &s = slots_[number % SLOTS];
        if (s.number == number) return &s;
        s.number = UINT64_MAX;
        const uint64_t at = number * BLOCK;
        s.bytes.resize(size_t(std::min(BLOCK, size_ - at)));
#if defined(_WIN32)
        if (_fseeki64(f_, (long long)at, SEEK_SET) != 0) return nullptr;
#else
        if (fseeko(f_, off_t(at), SEEK_SET) != 0) return nullptr;
#endif
        if (fread(s.bytes.data(), 1, s.bytes.size(), f_) != s.bytes.size()) return nullptr;
        s.number = number;
        return &s;
    }
    [[noreturn]] void failed() { throw std::runtime_error(name_ + ": the file cannot be read (changed or cut short since it was opened)"); }
    FILE *f_;
    uint64_t size_;
    std::string name_;
    uint64_t at_ = 0;
    slot slots_[SLOTS];
};

struct pdf_input::impl {
    QPDF qpdf;
    // Content to parse is a stream of this empty document's, not of the
    // file's: a new stream of the file's makes qpdf read every object of it
    // at once (and keep the data there until the end).
    QPDF scratch;
    bool scratch_made = false;
    // Each image's dictionary, and its data: the stream, or an inline
    // image's bytes.
    std::vector<QPDFObjectHandle> dicts, streams;
    // One null for every entry that keeps no object: a null of its own
    // each would cost some 150 bytes an image.
    const QPDFObjectHandle none = QPDFObjectHandle::newNull();
    std::vector<std::string> inline_data;
    std::vector<pdf_image> *images = nullptr;

    // Where a content stream stands: the resources its names name, what
    // paints it, whether anything does.
    struct scope {
        QPDFObjectHandle resources;
        std::string via = "page";  // "page", "pattern", "glyph", "soft mask", "annotation"
        std::string within;        // "pattern /P0", ...; "" for the page
        bool painted = true;
        int depth = 0;
        placement ctm;  // the matrix its content starts with
    };
    // What a page's walk leaves for after its painted images: resources
    // whose unpainted images, forms, patterns and glyphs are listed then,
    // or an appearance that no viewer shows by default.
    struct later {
        QPDFObjectHandle resources;
        QPDFObjectHandle form;
        scope where;
    };

    // One page's walk.
    uint32_t page = 0;
    std::set<QPDFObjGen> seen_images, seen_forms, seen_patterns, seen_glyphs, seen_resources;
    long inline_count = 0;  // the page's CCITT inline images so far
    // The matrix at the painting being followed: add() takes its image's
    // resolution from it.
    placement painting;
    std::vector<placement> saved_ctm;  // plain_matrix()'s q stack, kept for its capacity
    void place(pdf_image *im, const scope &where) const;
    std::vector<later> unpainted;

    void add(const std::string &name, QPDFObjectHandle dict, QPDFObjectHandle stream, std::string data,
             const scope &where);
    void walk_page(QPDFPageObjectHelper &page_helper, QPDFObjectHandle page_object);
    void walk_content(const std::string &content, const scope &where);
    void parse(const std::string &content, QPDFObjectHandle::ParserCallbacks *walker);
    void paint_xobject(const std::string &name, const scope &where);
    void add_image(const std::string &name, QPDFObjectHandle image, const scope &where);
    void add_inline(QPDFObjectHandle dict, std::string data, const scope &where);
    void walk_form(const std::string &name, QPDFObjectHandle form, const scope &where);
    void walk_pattern(const std::string &name, QPDFObjectHandle pattern, const scope &where);
    void walk_soft_mask(const std::string &name, QPDFObjectHandle state, const scope &where);
    void show_glyphs(const std::string &font_name, QPDFObjectHandle font, const std::string &codes,
                     const scope &where);
    void walk_glyph(const std::string &font_name, QPDFObjectHandle font, const std::string &glyph,
                    QPDFObjectHandle proc, const scope &where);
    void walk_annotations(QPDFObjectHandle page_object);
    void walk_appearances(QPDFObjectHandle annotation, const std::string &label, bool listed);
    // For the form fields' widgets that no page's /Annots lists, walked
    // after the pages: the annotations the pages list, and each page
    // object's first number, kept when the file has fields.
    bool has_fields = false;
    std::set<QPDFObjGen> listed_annotations;
    std::map<QPDFObjGen, uint32_t> page_numbers;
    void walk_orphan_widgets(uint32_t pages);
    void start_page();
    void walk_unpainted(const later &l);
    bool content_of(QPDFObjectHandle stream, const std::string &what, std::string *out);

    // The notes of the file, and qpdf's warnings on its structure.
    std::string name;  // the file, in qpdf's texts
    std::vector<pdf_note> *notes = nullptr;
    std::vector<std::string> structure;
    unsigned long structure_warnings = 0;
    bool out_of_memory = false;  // a warning of a failed allocation

    // The file's bytes when it is parsed from memory, or the file read in
    // blocks, when it is not encrypted: an image's stored data is read
    // there again, not kept, and its object is let go of qpdf's cache once
    // its entry is made (qpdf keeps every object it has read: some 4 KB an
    // image).  What a later step needs of
    // the image's dictionary (colours, masks, Decode) is so read by add().
    const unsigned char *source = nullptr;
    size_t source_size = 0;
    // Or the file, read in blocks as qpdf reads it.
    std::shared_ptr<block_file> file;
    bool has_source() const { return source || file; }
    // n bytes of the file at `at`; false when they cannot be had.
    bool source_bytes(uint64_t at, size_t n, unsigned char *to) const {
        if (file) return file->read_at(at, n, to);
        if (at > source_size || n > source_size - at) return false;
        memcpy(to, source + at, n);
        return true;
    }
    struct stored {
        uint64_t at = 0;          // the image's data in the file's bytes
        size_t size = 0;          // 0: none kept
        size_t entry = 0;         // its first entry in `images`
    };
    std::map<QPDFObjGen, stored> let_go;
    std::vector<stored> stored_at;  // each image's data in the file, or size 0
    bool let_go_image(QPDFObjectHandle stream, const pdf_image &im);
    bool stored_in_source(QPDFObjectHandle stream, uint64_t *at, size_t *size);
    // A page's content stream that holds nothing but its data (a /Length,
    // byte filters by name): let go once the page is walked, its data read
    // again from the file should another page list it too.
    struct kept_content {
        uint64_t at = 0;
        size_t size = 0;
        std::vector<std::string> filters;
    };
    std::map<QPDFObjGen, kept_content> contents_let_go;
    std::vector<std::pair<QPDFObjGen, kept_content>> contents_walked;  // the page's, to let go after it
    bool plain_content(QPDFObjectHandle stream, kept_content *k);
    bool seen_let_go(const std::string &key, QPDFObjectHandle x, const scope &where);
    void repeat(size_t first, size_t last);

    enum class piped { whole, over, damaged };
    void drain_warnings();
    piped pipe_capped(QPDFObjectHandle stream, std::string *out, size_t most, std::string *damage);
    piped page_content(QPDFObjectHandle page, std::string *content);
    piped content_again(const kept_content &k, std::string *out, std::string *damage);
    void let_go_contents();
    void count_beyond(QPDFObjectHandle stream);
    std::set<QPDFObjGen> counted_beyond;  // the page's streams cut at the depth limit, noted
    void note(pdf_note::kind what, unsigned long unsearched, const std::string &text);
};

// qpdf's warnings so far, of the file's structure (the reading of objects,
// the cross-reference table): those of a stream's data are taken apart,
// by pipe_capped.
void pdf_input::impl::drain_warnings() {
    const std::vector<QPDFExc> w = qpdf.getWarnings();
    for (const QPDFExc &e : w) {
        if (structure.size() < KEPT_WARNINGS) structure.push_back(qpdf_text(e, name));
        if (ran_out(e)) out_of_memory = true;
    }
    structure_warnings += w.size();
}

void pdf_input::impl::note(pdf_note::kind what, unsigned long unsearched, const std::string &text) {
    pdf_note n;
    n.what = what;
    n.page = page;
    n.unsearched = unsearched;
    n.text = "page " + std::to_string(page) + ": " + text;
    notes->push_back(n);
}

// A stream's data, its filters undone, appended to *out through a pipeline
// that breaks off when *out would pass `most` bytes: the expansion stops
// there.  qpdf's warnings of the stream are its damage, save those of the
// break itself.
pdf_input::impl::piped pdf_input::impl::pipe_capped(QPDFObjectHandle stream, std::string *out, size_t most,
                                                    std::string *damage) {
    drain_warnings();
    capped_sink sink(out, most);
    bool ok = false;
    std::string thrown;
    try {
        ok = stream.pipeStreamData(&sink, nullptr, 0, qpdf_dl_generalized, false, false);
    } catch (const std::exception &e) {
        thrown = qpdf_text(e, name);
    }
    const std::vector<QPDFExc> w = qpdf.getWarnings();
    for (const QPDFExc &e : w)
        if (ran_out(e)) out_of_memory = true;
    if (sink.over) return piped::over;
    if (ok && thrown.empty() && w.empty()) return piped::whole;
    *damage = !w.empty() ? qpdf_text(w.front(), name) : !thrown.empty() ? "qpdf: " + thrown : "qpdf cannot decode it";
    return piped::damaged;
}

// The page's content streams, one after the other, into *content; past
// MOST_CONTENT the rest is not searched, a note, and so is a damaged one.
pdf_input::impl::piped pdf_input::impl::page_content(QPDFObjectHandle page_dict, std::string *content) {
    QPDFObjectHandle contents = page_dict.getKey("/Contents");
    std::vector<QPDFObjectHandle> streams;
    // A stream let go on an earlier page is a null now: its place is kept.
    const auto let_go_before = [&](QPDFObjectHandle c) {
        return c.isIndirect() && contents_let_go.count(c.getObjGen()) != 0;
    };
    if (let_go_before(contents) || contents.isStream()) streams.push_back(contents);
    if (contents.isArray())
        for (int i = 0; i < contents.getArrayNItems(); ++i) {
            QPDFObjectHandle c = contents.getArrayItem(i);
            if (let_go_before(c) || c.isStream()) streams.push_back(c);
        }
    std::string damage;
    piped all = piped::whole;
    for (size_t i = 0; i < streams.size(); ++i) {
        if (i) *content += '\n';
        const auto again = streams[i].isIndirect() ? contents_let_go.find(streams[i].getObjGen()) : contents_let_go.end();
        const size_t before = content->size();
        const piped got = again != contents_let_go.end() ? content_again(again->second, content, &damage)
                                                         : pipe_capped(streams[i], content, MOST_CONTENT, &damage);
        kept_content k;
        if (got == piped::whole && again == contents_let_go.end() && plain_content(streams[i], &k) &&
            (k.filters.size() || k.size == content->size() - before))
            contents_walked.emplace_back(streams[i].getObjGen(), std::move(k));
        if (got == piped::over) {
            note(pdf_note::kind::limit, 1,
                 "the content is more than 64 MiB and is not searched for inline images (its image XObjects are "
                 "checked)");
            return piped::over;
        }
        if (got == piped::damaged) {
            note(pdf_note::kind::damaged, 0,
                 "the content stream (object " + std::to_string(streams[i].getObjectID()) + ") is damaged: " + damage);
            all = piped::damaged;
        }
    }
    return all;
}

// A content stream (a form's, a pattern's, a glyph's) past the depth limit:
// it and the forms below it counted, with their image XObjects, without
// recursion, for the note of what the limit leaves unsearched.
void pdf_input::impl::count_beyond(QPDFObjectHandle top) {
    if (top.isIndirect() && !counted_beyond.insert(top.getObjGen()).second) return;
    std::vector<QPDFObjectHandle> todo{top};
    std::set<QPDFObjGen> seen;
    unsigned long forms = 0, images_below = 0;
    while (!todo.empty()) {
        QPDFObjectHandle form = todo.back();
        todo.pop_back();
        if (!form.isStream() || !seen.insert(form.getObjGen()).second) continue;
        ++forms;
        QPDFObjectHandle resources = form.getDict().getKey("/Resources");
        QPDFObjectHandle states = resources.isDictionary() ? resources.getKey("/ExtGState") : resources;
        if (states.isDictionary())
            for (const auto &item : states.getDictAsMap()) {
                QPDFObjectHandle group = soft_mask_group(item.second);
                if (group.isStream() && !seen_forms.count(group.getObjGen())) todo.push_back(group);
            }
        QPDFObjectHandle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : resources;
        if (!xobjects.isDictionary()) continue;
        for (const std::string &key : xobjects.getKeys()) {
            QPDFObjectHandle x = xobjects.getKey(key);
            if (!x.isStream()) continue;
            QPDFObjectHandle subtype = x.getDict().getKey("/Subtype");
            if (!subtype.isName()) continue;
            if (subtype.getName() == "/Image" && !seen_images.count(x.getObjGen())) ++images_below;
            if (subtype.getName() == "/Form" && !seen_forms.count(x.getObjGen())) todo.push_back(x);
        }
    }
    note(pdf_note::kind::limit, forms,
         std::to_string(forms) + (forms == 1 ? " form" : " forms") + " nested more than " +
             std::to_string(MOST_FORM_DEPTH) + " deep " + (forms == 1 ? "is" : "are") + " not searched (" +
             std::to_string(images_below) + (images_below == 1 ? " image XObject" : " image XObjects") +
             " in them not checked)");
}

// An image's entry: its filters and parameters read.
void pdf_input::impl::add(const std::string &name, QPDFObjectHandle dict, QPDFObjectHandle stream, std::string data,
                          const scope &where) {
    pdf_image im;
    im.page = page;
    im.name = printable(name);
    im.painted = where.painted;
    im.via = where.via;
    im.within = printable(where.within);
    im.object = stream.isStream() ? long(stream.getObjectID()) : -1;
    const bool inline_image = !stream.isStream();
    const char *abbr_w = inline_image ? "/W" : nullptr, *abbr_h = inline_image ? "/H" : nullptr;
    integer_of(key_of(dict, "/Width", abbr_w), &im.width);
    integer_of(key_of(dict, "/Height", abbr_h), &im.height);
    im.bytes = inline_image ? data.size() : 0;
    if (!inline_image) {
        long length = 0;
        if (integer_of(dict.getKey("/Length"), &length) && length > 0) im.bytes = uint64_t(length);
    }
    QPDFObjectHandle filter = key_of(dict, "/Filter", inline_image ? "/F" : nullptr);
    QPDFObjectHandle parms = key_of(dict, "/DecodeParms", inline_image ? "/DP" : nullptr);
    std::vector<QPDFObjectHandle> parm_list;
    if (filter.isName()) {
        im.filters.push_back(full_filter(filter.getName()));
        parm_list.push_back(parms.isArray() && parms.getArrayNItems() > 0 ? parms.getArrayItem(0) : parms);
    } else if (filter.isArray()) {
        for (int i = 0; i < filter.getArrayNItems(); ++i) {
            QPDFObjectHandle f = filter.getArrayItem(i);
            im.filters.push_back(f.isName() ? full_filter(f.getName()) : "(not a name)");
            parm_list.push_back(parms.isArray() && i < parms.getArrayNItems() ? parms.getArrayItem(i)
                                                                              : QPDFObjectHandle::newNull());
        }
    }
    size_t c = im.filters.size();
    for (size_t i = 0; i < im.filters.size(); ++i)
        if (im.filters[i] == "/CCITTFaxDecode") c = i;
    im.ccitt = c + 1 == im.filters.size();
    if (!im.ccitt) {
        im.codec = c < im.filters.size() ? "CCITTFaxDecode then " + im.filters.back().substr(1) : codec_name(im.filters);
    } else {
        for (size_t i = 0; i < c; ++i)
            if (!byte_filter(im.filters[i]) && im.refusal.empty())
                im.refusal = "the filter " + im.filters[i] + " before CCITTFaxDecode";
        QPDFObjectHandle p = parm_list[c];
        long v = 0;
        // K's sign is the coding: any negative K is Group 4, -0.5 too.
        QPDFObjectHandle k = key_of(p, "/K", nullptr);
        if (k.isNumber()) {
            const double d = k.getNumericValue();
            im.k = d < 0 ? -1 : d > 0 ? 1 : 0;
        }
        long long columns = im.columns;
        QPDFObjectHandle cols = key_of(p, "/Columns", nullptr);
        if (cols.isInteger()) columns = cols.getIntValue();
        else if (cols.isReal() && integer_of(cols, &v)) columns = v;
        im.columns = columns < 0 ? -1 : columns > MOST_ROWS ? MOST_ROWS : long(columns);
        if (integer_of(key_of(p, "/Rows", nullptr), &v)) im.rows = v;
        if (integer_of(key_of(p, "/DamagedRowsBeforeError", nullptr), &v)) im.damaged_rows_before_error = v;
        const auto flag = [&](const char *key, bool *to) {
            QPDFObjectHandle b = key_of(p, key, nullptr);
            if (b.isBool()) *to = b.getBoolValue();
        };
        flag("/BlackIs1", &im.black_is_1);
        flag("/EncodedByteAlign", &im.encoded_byte_align);
        flag("/EndOfLine", &im.end_of_line);
        flag("/EndOfBlock", &im.end_of_block);
        if (im.refusal.empty()) im.refusal = columns_refusal(im.k, columns);
        if (im.refusal.empty() && im.rows < 0) im.refusal = "Rows " + std::to_string(im.rows) + " is negative";
    }
    QPDFObjectHandle mask = key_of(dict, "/ImageMask", inline_image ? "/IM" : nullptr);
    im.image_mask = mask.isBool() && mask.getBoolValue();
    QPDFObjectHandle decode = key_of(dict, "/Decode", inline_image ? "/D" : nullptr);
    if (decode.isArray() && decode.getArrayNItems() >= 2 && decode.getArrayItem(0).isNumber() &&
        decode.getArrayItem(1).isNumber())
        im.decode_inverted = decode.getArrayItem(0).getNumericValue() > decode.getArrayItem(1).getNumericValue();
    if (im.ccitt) {
        const sample_look look = look_of_samples(dict, where.resources, inline_image);
        im.black_sample[0] = look.black[0];
        im.black_sample[1] = look.black[1];
        im.colour_note = look.note;
    }
    place(&im, where);
    images->push_back(im);
    if (!inline_image && let_go_image(stream, im)) {
        dicts.push_back(none);
        streams.push_back(none);
    } else {
        dicts.push_back(dict);
        streams.push_back(stream);
        stored_at.push_back(stored());
    }
    inline_data.push_back(std::move(data));
}

namespace {

// Operands kept before an operator: an inline image's dictionary is the
// most any operator here takes.
constexpr size_t MOST_OPERANDS = 256;
// q nesting kept for the font of the text state.
constexpr size_t MOST_SAVED_STATES = 256;
// Entries of a font's /Differences looked through.
constexpr int MOST_DIFFERENCES = 4096;

bool type3_font(QPDFObjectHandle font) {
    if (!font.isDictionary()) return false;
    QPDFObjectHandle subtype = font.getKey("/Subtype");
    return subtype.isName() && subtype.getName() == "/Type3" && font.getKey("/CharProcs").isDictionary();
}

bool has_type3_font(QPDFObjectHandle resources) {
    if (!resources.isDictionary()) return false;
    QPDFObjectHandle fonts = resources.getKey("/Font");
    if (!fonts.isDictionary()) return false;
    for (const std::string &key : fonts.getKeys())
        if (type3_font(fonts.getKey(key))) return true;
    return false;
}

bool has_entries(QPDFObjectHandle resources, const char *key) {
    if (!resources.isDictionary()) return false;
    // As a map: getKeys() reads every object (to leave out the nulls), and
    // an image let go on an earlier page is a null now.
    QPDFObjectHandle d = resources.getKey(key);
    return d.isDictionary() && !d.getDictAsMap().empty();
}

bool has_soft_mask(QPDFObjectHandle resources) {
    if (!resources.isDictionary()) return false;
    QPDFObjectHandle states = resources.getKey("/ExtGState");
    if (!states.isDictionary()) return false;
    for (const auto &item : states.getDictAsMap())
        if (soft_mask_group(item.second).isStream()) return true;
    return false;
}

// Whether a filter chain (of a stream or an inline image) holds CCITTFaxDecode.
bool ccitt_filter(QPDFObjectHandle dict, bool inline_image) {
    QPDFObjectHandle filter = key_of(dict, "/Filter", inline_image ? "/F" : nullptr);
    if (filter.isName()) return full_filter(filter.getName()) == "/CCITTFaxDecode";
    if (filter.isArray())
        for (int i = 0; i < filter.getArrayNItems(); ++i)
            if (filter.getArrayItem(i).isName() && full_filter(filter.getArrayItem(i).getName()) == "/CCITTFaxDecode")
                return true;
    return false;
}

// The glyph names of codes 32..126 in StandardEncoding, for a Type 3 font
// whose /Differences do not name a code.
const char *const standard_names[95] = {
    "space",      "exclam",       "quotedbl",    "numbersign", "dollar",    "percent",    "ampersand", "quoteright",
    "parenleft",  "parenright",   "asterisk",    "plus",       "comma",     "hyphen",     "period",    "slash",
    "zero",       "one",          "two",         "three",      "four",      "five",       "six",       "seven",
    "eight",      "nine",         "colon",       "semicolon",  "less",      "equal",      "greater",   "question",
    "at",         "A",            "B",           "C",          "D",         "E",          "F",         "G",
    "H",          "I",            "J",           "K",          "L",         "M",          "N",         "O",
    "P",          "Q",            "R",           "S",          "T",         "U",          "V",         "W",
    "X",          "Y",            "Z",           "bracketleft", "backslash", "bracketright", "asciicircum", "underscore",
    "quoteleft",  "a",            "b",           "c",          "d",         "e",          "f",         "g",
    "h",          "i",            "j",           "k",          "l",         "m",          "n",         "o",
    "p",          "q",            "r",           "s",          "t",         "u",          "v",         "w",
    "x",          "y",            "z",           "braceleft",  "bar",       "braceright", "asciitilde"};

// The glyph a code names in a Type 3 font: its /Differences, else
// StandardEncoding's name; "" for none.
std::string glyph_name(QPDFObjectHandle font, unsigned code) {
    QPDFObjectHandle encoding = font.getKey("/Encoding");
    if (encoding.isDictionary()) {
        QPDFObjectHandle differences = encoding.getKey("/Differences");
        if (differences.isArray()) {
            long at = -1;
            const int n = differences.getArrayNItems();
            for (int i = 0; i < n && i < MOST_DIFFERENCES; ++i) {
                QPDFObjectHandle d = differences.getArrayItem(i);
                if (d.isInteger()) {
                    at = long(d.getIntValue() < 0 || d.getIntValue() > 255 ? -1 : d.getIntValue());
                } else if (d.isName()) {
                    if (at >= 0 && unsigned(at) == code) return d.getName();
                    if (at >= 0) ++at;
                }
            }
        }
    }
    if (code >= 32 && code <= 126) return std::string("/") + standard_names[code - 32];
    return "";
}

bool delimiter_or_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0' || c == '/' || c == '[' ||
           c == ']' || c == '(' || c == ')' || c == '<' || c == '>' || c == '{' || c == '}' || c == '%';
}

// Where the name (as "/Im0") first stands in the content followed by the
// operator Do, white space between: the end of the Do, or npos.
size_t name_then_do(const std::string &content, const std::string &name) {
    for (size_t at = content.find(name); at != std::string::npos; at = content.find(name, at + 1)) {
        size_t i = at + name.size();
        if (i < content.size() && !delimiter_or_space(content[i])) continue;
        while (i < content.size() && (content[i] == ' ' || content[i] == '\n' || content[i] == '\r' ||
                                      content[i] == '\t' || content[i] == '\f' || content[i] == '\0'))
            ++i;
        if (content.compare(i, 2, "Do") == 0 && (i + 2 == content.size() || delimiter_or_space(content[i + 2])))
            return i + 2;
    }
    return std::string::npos;
}

// The matrix after content[0, end) of numbers, names and operators only
// (no string, array, dictionary, comment or inline image: else false, for
// the parser), from *ctm: q, Q and cm as content_walker takes them.
bool plain_matrix(const std::string &content, size_t end, std::vector<placement> *saved, placement *ctm) {
    static const char special[] = "()<>[]{}%";
    if (std::find_first_of(content.begin(), content.begin() + long(end), special, special + 9) !=
        content.begin() + long(end))
        return false;
    saved->clear();
    size_t unsaved = 0;
    double operand[6];  // the last six operands, a ring; NaN: not a number
    size_t operands = 0;
    for (size_t i = 0; i < end;) {
        if (delimiter_or_space(content[i]) && content[i] != '/') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < end && !delimiter_or_space(content[j])) ++j;
        const char *t = content.data() + i;
        const size_t n = j - i;
        i = j;
        if (*t == '/') {
            operand[operands++ % 6] = std::nan("");
            continue;
        }
        // A number: a sign, digits, one point, digits; at least one digit
        // (read here, not by strtod, which takes the locale's point).
        size_t k = *t == '+' || *t == '-' ? 1 : 0, digits = 0;
        double whole = 0, part = 0, scale = 1;
        bool point = false;
        for (; k < n; ++k) {
            if (t[k] >= '0' && t[k] <= '9') {
                ++digits;
                if (point) {
                    part = part * 10 + (t[k] - '0');
                    scale *= 10;
                } else {
                    whole = whole * 10 + (t[k] - '0');
                }
            } else if (t[k] == '.' && !point) {
                point = true;
            } else {
                break;
            }
        }
        if (k == n && digits) {
            const double v = whole + part / scale;
            operand[operands++ % 6] = *t == '-' ? -v : v;
            continue;
        }
        if (n == 1 && *t == 'q') {
            if (saved->size() < MOST_SAVED_STATES) saved->push_back(*ctm);
            else ++unsaved;
        } else if (n == 1 && *t == 'Q') {
            if (unsaved) {
                --unsaved;
                ctm->placed = false;  // the matrix of its q is not kept
            } else if (!saved->empty()) {
                *ctm = saved->back();
                saved->pop_back();
            }
        } else if (n == 2 && t[0] == 'c' && t[1] == 'm') {
            double m[6];
            bool numbers = operands >= 6;
            for (size_t a = 0; numbers && a < 6; ++a) {
                m[a] = operand[(operands - 6 + a) % 6];
                numbers = !std::isnan(m[a]);
            }
            if (numbers) {
                *ctm = concat(m, *ctm);
            } else {
                ctm->placed = false;
            }
        }
        operands = 0;
    }
    return true;
}

// A content stream's operators that place images, in content order.
struct content_event {
    enum kind_t { xobject, inline_image, pattern, text, graphics_state } kind;
    std::string name;         // the XObject's, pattern's, font's or ExtGState's name
    QPDFObjectHandle object;  // an inline image's dictionary; a text's font
    std::string data;         // an inline image's bytes; a text's new character codes
    placement ctm;            // the matrix at an XObject's first Do, an inline image's BI
};

// Content tokens through qpdf's parser: Do, scn and SCN with a pattern's
// name, gs with an ExtGState's, BI ... ID ... EI, and the text shown in a
// Type 3 font (Tf, q, Q keep the font of the text state).
class content_walker : public QPDFObjectHandle::ParserCallbacks {
  public:
    content_walker(QPDFObjectHandle resources, std::vector<content_event> *events, const placement &ctm)
        : resources_(resources), events_(events) {
        font_.ctm = ctm;
        // The names as the dictionaries hold them, no object read (an image
        // let go on an earlier page is a null now, and still painted here).
        static const char *const kinds[3] = {"/XObject", "/Pattern", "/ExtGState"};
        for (int i = 0; i < 3 && resources_.isDictionary(); ++i) {
            QPDFObjectHandle d = resources_.getKey(kinds[i]);
            if (d.isDictionary())
                for (const auto &item : d.getDictAsMap()) names_[i].insert(item.first);
        }
    }
    void handleObject(QPDFObjectHandle o) override {
        if (o.isOperator()) {
            op(o.getOperatorValue());
            operands_.clear();
            return;
        }
        if (o.isInlineImage()) {
            // Only a CCITT image's bytes are kept.
            if (in_image_ && ccitt_filter(dict_, true))
                events_->push_back({content_event::inline_image, "", dict_, o.getInlineImageValue(), font_.ctm});
            in_image_ = false;
            operands_.clear();
            return;
        }
        if (operands_.size() < MOST_OPERANDS) operands_.push_back(o);
    }
    void handleEOF() override {}

  private:
    // What q saves and Q restores: the matrix, and the text state's font.
    struct font_state {
        std::string name;
        QPDFObjectHandle font;
        bool type3 = false;
        placement ctm;
    };

    void op(const std::string &op) {
        if (op == "BI") {
            in_image_ = true;
            dict_ = QPDFObjectHandle::newDictionary();
            return;
        }
        if (op == "ID") {
            if (in_image_)
                for (size_t i = 0; i + 1 < operands_.size(); i += 2)
                    if (operands_[i].isName()) dict_.replaceKey(operands_[i].getName(), operands_[i + 1]);
            return;
        }
        in_image_ = false;
        if (op == "Do" || op == "scn" || op == "SCN") {
            // Each name once, and only one the resources hold: a content
            // of millions of Do costs no more events than its resources.
            const bool xobject = op == "Do";
            if (operands_.empty() || !operands_.back().isName()) return;
            const std::string name = operands_.back().getName();
            if (!names_[xobject ? 0 : 1].count(name)) return;
            if (!(xobject ? painted_ : selected_).insert(name).second) return;
            events_->push_back({xobject ? content_event::xobject : content_event::pattern, name, QPDFObjectHandle(), "",
                                font_.ctm});
        } else if (op == "gs") {
            // A soft mask the state sets takes part in all painted after it.
            if (operands_.empty() || !operands_.back().isName()) return;
            const std::string name = operands_.back().getName();
            if (!names_[2].count(name) || !states_.insert(name).second) return;
            events_->push_back({content_event::graphics_state, name, QPDFObjectHandle(), "", font_.ctm});
        } else if (op == "cm") {
            double m[6];
            if (operands_.size() >= 6 && six_numbers(&operands_[operands_.size() - 6], m)) {
                font_.ctm = concat(m, font_.ctm);
            } else {
                font_.ctm.placed = false;
            }
        } else if (op == "q") {
            if (saved_.size() < MOST_SAVED_STATES) saved_.push_back(font_);
            else ++unsaved_;
        } else if (op == "Q") {
            if (unsaved_) {
                // The font stays; the matrix of its q is not kept.
                --unsaved_;
                font_.ctm.placed = false;
            } else if (!saved_.empty()) {
                font_ = saved_.back();
                saved_.pop_back();
            }
        } else if (op == "Tf") {
            const placement ctm = font_.ctm;
            font_ = font_state();
            font_.ctm = ctm;
            if (!operands_.empty() && operands_[0].isName() && resources_.isDictionary()) {
                QPDFObjectHandle fonts = resources_.getKey("/Font");
                font_.name = operands_[0].getName();
                if (fonts.isDictionary()) font_.font = fonts.getKey(font_.name);
                font_.type3 = type3_font(font_.font);
            }
        } else if (font_.type3 && (op == "Tj" || op == "'" || op == "\"" || op == "TJ")) {
            std::string codes;
            const auto take = [&](QPDFObjectHandle s) {
                if (!s.isString()) return;
                std::vector<bool> &shown = shown_[font_.name];
                if (shown.empty()) shown.assign(256, false);
                for (unsigned char c : s.getStringValue())
                    if (!shown[c]) {
                        shown[c] = true;
                        codes += char(c);
                    }
            };
            if (!operands_.empty()) {
                QPDFObjectHandle last = operands_.back();
                if (op == "TJ" && last.isArray()) {
                    for (int i = 0; i < last.getArrayNItems(); ++i) take(last.getArrayItem(i));
                } else {
                    take(last);
                }
            }
            if (!codes.empty()) events_->push_back({content_event::text, font_.name, font_.font, codes, font_.ctm});
        }
    }

    QPDFObjectHandle resources_;
    std::vector<content_event> *events_;
    std::vector<QPDFObjectHandle> operands_;
    bool in_image_ = false;
    QPDFObjectHandle dict_;
    font_state font_;
    std::vector<font_state> saved_;
    size_t unsaved_ = 0;
    std::map<std::string, std::vector<bool>> shown_;  // the codes of each font already shown
    std::set<std::string> painted_, selected_, states_;  // the XObjects, patterns and ExtGStates named so far
    std::set<std::string> names_[3];                     // the resources' XObjects, patterns and ExtGStates
};

}  // namespace

// A page: its content in paint order, its annotations' appearances, then
// what its resources hold that nothing paints.
void pdf_input::impl::start_page() {
    seen_images.clear();
    seen_forms.clear();
    seen_patterns.clear();
    seen_glyphs.clear();
    seen_resources.clear();
    counted_beyond.clear();
    unpainted.clear();
    inline_count = 0;
}

void pdf_input::impl::walk_page(QPDFPageObjectHelper &page_helper, QPDFObjectHandle page_object) {
    start_page();
    scope top;
    top.resources = page_helper.getAttribute("/Resources", false);
    // Content past the limit is not searched; damaged content is searched
    // as far as it reads, and may paint what its resources hold.
    std::string content;
    piped got = piped::damaged;
    walked([&] { got = page_content(page_object, &content); });
    // Each step on its own: what one cannot read leaves the others' images.
    bool searched = got == piped::whole;
    if (!walked([&] {
            if (got != piped::over) walk_content(content, top);
        }))
        searched = false;
    content.clear();
    walked([&] { walk_annotations(page_object); });
    // Content that could not be searched may paint what its resources
    // hold: those images are not said to be unpainted.
    scope rest = top;
    rest.painted = !searched;
    walked([&] { walk_unpainted({top.resources, QPDFObjectHandle(), rest}); });
    for (size_t i = 0; i < unpainted.size(); ++i) {
        const later l = unpainted[i];
        walked([&] { walk_unpainted(l); });
    }
}

void pdf_input::impl::walk_content(const std::string &content, const scope &where) {
    // Most content paints no image: no parse then.
    const bool inline_image = content.find("BI") != std::string::npos && content.find("ID") != std::string::npos;
    const bool xobject = content.find("Do") != std::string::npos && has_entries(where.resources, "/XObject");
    const bool pattern = (content.find("scn") != std::string::npos || content.find("SCN") != std::string::npos) &&
                         has_entries(where.resources, "/Pattern");
    const bool type3 = has_type3_font(where.resources);
    const bool soft_mask = content.find("gs") != std::string::npos && has_soft_mask(where.resources);
    if (!inline_image && !xobject && !pattern && !type3 && !soft_mask) return;
    // A scanned page's common case, one image XObject and nothing else to
    // find, under a text layer maybe megabytes long: whether the image is
    // painted is whether "/Name Do" stands in the content, with no parse
    // (a name written with # escapes goes to the parser).
    if (xobject && !inline_image && !pattern && !type3 && !soft_mask && content.find('#') == std::string::npos) {
        QPDFObjectHandle resources = where.resources;
        QPDFObjectHandle xobjects = resources.getKey("/XObject");
        const std::map<std::string, QPDFObjectHandle> keys = xobjects.getDictAsMap();
        QPDFObjectHandle x = keys.size() == 1 ? keys.begin()->second : QPDFObjectHandle();
        QPDFObjectHandle subtype = x.isStream() ? x.getDict().getKey("/Subtype") : QPDFObjectHandle();
        const bool let_go_before = x.isIndirect() && let_go.count(x.getObjGen());
        if (let_go_before || (subtype.isName() && subtype.getName() == "/Image")) {
            const size_t end = name_then_do(content, keys.begin()->first);
            if (end == std::string::npos) return;
            // Its placement: the content before the Do parsed only when it
            // changes the matrix.
            painting = where.ctm;
            if (content.rfind("cm", end) != std::string::npos && !plain_matrix(content, end, &saved_ctm, &painting)) {
                painting = where.ctm;
                std::vector<content_event> events;
                content_walker walker(where.resources, &events, where.ctm);
                parse(content.substr(0, end), &walker);
                painting.placed = false;
                for (const content_event &e : events)
                    if (e.kind == content_event::xobject) painting = e.ctm;
            }
            paint_xobject(keys.begin()->first, where);
            return;
        }
    }
    std::vector<content_event> events;
    content_walker walker(where.resources, &events, where.ctm);
    parse(content, &walker);
    for (content_event &e : events) {
        switch (e.kind) {
        case content_event::xobject:
            painting = e.ctm;
            paint_xobject(e.name, where);
            break;
        case content_event::inline_image:
            painting = e.ctm;
            add_inline(e.object, std::move(e.data), where);
            break;
        case content_event::pattern: {
            QPDFObjectHandle resources = where.resources;
            QPDFObjectHandle patterns = resources.isDictionary() ? resources.getKey("/Pattern") : QPDFObjectHandle();
            if (patterns.isDictionary()) walk_pattern(e.name, patterns.getKey(e.name), where);
            break;
        }
        case content_event::text:
            show_glyphs(e.name, e.object, e.data, where);
            break;
        case content_event::graphics_state: {
            QPDFObjectHandle resources = where.resources;
            QPDFObjectHandle states = resources.isDictionary() ? resources.getKey("/ExtGState") : QPDFObjectHandle();
            if (states.isDictionary()) walk_soft_mask(e.name, states.getKey(e.name), where);
            break;
        }
        }
    }
}

// Content through qpdf's parser, as a stream of the scratch document.
void pdf_input::impl::parse(const std::string &content, QPDFObjectHandle::ParserCallbacks *walker) {
    try {
        if (!scratch_made) {
            scratch.setSuppressWarnings(true);
            scratch.emptyPDF();
            scratch_made = true;
        }
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&scratch, content);
        try {
            QPDFObjectHandle::parseContentStream(stream, walker);
        } catch (const std::bad_alloc &) {
            throw;
        } catch (const std::exception &) {
            // Content qpdf cannot parse: what was found before it stands.
        }
        scratch.replaceObject(stream.getObjGen(), QPDFObjectHandle::newNull());
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &) {
    }
}

// An image's resolution from the matrix of its painting, on the page's
// content and the forms it paints only.
void pdf_input::impl::place(pdf_image *im, const scope &where) const {
    if (!where.painted || where.via != "page" || !where.ctm.placed || !painting.placed) return;
    const double *m = painting.m;
    im->dpi_x = pixels_an_inch(im->width, m[0], m[1]);
    im->dpi_y = pixels_an_inch(im->height, m[2], m[3]);
    if (im->dpi_x == 0 || im->dpi_y == 0) im->dpi_x = im->dpi_y = 0;
}

void pdf_input::impl::paint_xobject(const std::string &name, const scope &where) {
    QPDFObjectHandle resources = where.resources;
    if (!resources.isDictionary()) return;
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    if (!xobjects.isDictionary()) return;
    QPDFObjectHandle x = xobjects.getKey(name);
    if (seen_let_go(name, x, where)) return;
    if (!x.isStream()) return;
    QPDFObjectHandle subtype = x.getDict().getKey("/Subtype");
    if (!subtype.isName()) return;
    if (subtype.getName() == "/Image") add_image(name, x, where);
    else if (subtype.getName() == "/Form") walk_form(name, x, where);
}

// An image XObject, once a page, and right after it its CCITT masks.
void pdf_input::impl::add_image(const std::string &name, QPDFObjectHandle image, const scope &where) {
    if (!seen_images.insert(image.getObjGen()).second) return;
    QPDFObjectHandle dict = image.getDict();
    // The masks and the object's number taken before the image's entry is
    // made: its object may be let go then.
    const long id = long(image.getObjectID());
    std::vector<std::pair<std::string, QPDFObjectHandle>> masks;
    for (const char *key : {"/Mask", "/SMask"}) masks.emplace_back(key, dict.getKey(key));
    add(name, dict, image, std::string(), where);
    for (const auto &m : masks) {
        const std::string mask_name = m.first + " of " + name;
        QPDFObjectHandle mask = m.second;
        const size_t before = images->size();
        if (seen_let_go(mask_name, mask, where)) {
            if (images->size() > before) (*images)[before].mask_of = id;
            continue;
        }
        if (!mask.isStream() || !ccitt_filter(mask.getDict(), false)) continue;
        if (!seen_images.insert(mask.getObjGen()).second) continue;
        add(mask_name, mask.getDict(), mask, std::string(), where);
        images->back().mask_of = id;
    }
}

void pdf_input::impl::add_inline(QPDFObjectHandle dict, std::string data, const scope &where) {
    if (!ccitt_filter(dict, true)) return;
    ++inline_count;
    add("inline image " + std::to_string(inline_count), dict, QPDFObjectHandle::newNull(), std::move(data), where);
}

// A Form XObject's content, once a page, with its own resources (a form
// without them takes those of what paints it).
void pdf_input::impl::walk_form(const std::string &name, QPDFObjectHandle form, const scope &where) {
    if (!form.isStream()) return;
    if (where.depth >= MOST_FORM_DEPTH) {
        if (!seen_forms.count(form.getObjGen())) count_beyond(form);
        return;
    }
    if (!seen_forms.insert(form.getObjGen()).second) return;
    scope inner = where;
    ++inner.depth;
    // Its content starts with the form's /Matrix then the matrix of its Do.
    inner.ctm = painting;
    inner.ctm.placed = painting.placed && where.ctm.placed;
    QPDFObjectHandle matrix = form.getDict().getKey("/Matrix");
    if (matrix.isArray()) {
        double m[6];
        QPDFObjectHandle items[6];
        const bool six = matrix.getArrayNItems() == 6;
        for (int i = 0; six && i < 6; ++i) items[i] = matrix.getArrayItem(i);
        if (six && six_numbers(items, m)) inner.ctm = concat(m, inner.ctm);
        else inner.ctm.placed = false;
    }
    QPDFObjectHandle resources = form.getDict().getKey("/Resources");
    if (resources.isDictionary()) inner.resources = resources;
    std::string content;
    // An appearance's name is what it is; a form's is its resource name.
    const bool searched = content_of(form, name == where.within ? name : "form " + name, &content);
    if (searched) walk_content(content, inner);
    scope rest = inner;
    rest.painted = inner.painted && !searched;
    unpainted.push_back({inner.resources, QPDFObjectHandle(), rest});
}

// A tiling pattern's cell, once a page (a shading pattern holds no image).
void pdf_input::impl::walk_pattern(const std::string &name, QPDFObjectHandle pattern, const scope &where) {
    if (!pattern.isStream()) return;
    if (where.depth >= MOST_FORM_DEPTH) {
        if (!seen_patterns.count(pattern.getObjGen())) count_beyond(pattern);
        return;
    }
    if (!seen_patterns.insert(pattern.getObjGen()).second) return;
    scope inner = where;
    ++inner.depth;
    inner.via = "pattern";
    inner.within = "pattern " + name;
    inner.ctm.placed = false;
    QPDFObjectHandle resources = pattern.getDict().getKey("/Resources");
    inner.resources = resources.isDictionary() ? resources : QPDFObjectHandle::newDictionary();
    std::string content;
    const bool searched = content_of(pattern, "pattern " + name, &content);
    if (searched) walk_content(content, inner);
    scope rest = inner;
    rest.painted = inner.painted && !searched;
    unpainted.push_back({inner.resources, QPDFObjectHandle(), rest});
}

// The transparency group of the soft mask an ExtGState sets, walked as a
// form (once a page, 32 deep at most, its own resources or else those of
// what selects it): the mask takes part in all that is painted under it.
void pdf_input::impl::walk_soft_mask(const std::string &name, QPDFObjectHandle state, const scope &where) {
    QPDFObjectHandle group = soft_mask_group(state);
    if (!group.isStream()) return;
    scope s = where;
    s.via = "soft mask";
    s.within = "soft mask of ExtGState " + name;
    s.ctm.placed = false;
    painting.placed = false;
    walk_form(s.within, group, s);
}

void pdf_input::impl::show_glyphs(const std::string &font_name, QPDFObjectHandle font, const std::string &codes,
                                  const scope &where) {
    QPDFObjectHandle procs = font.getKey("/CharProcs");
    if (!procs.isDictionary()) return;
    for (unsigned char code : codes) {
        const std::string glyph = glyph_name(font, code);
        if (glyph.empty()) continue;
        QPDFObjectHandle proc = procs.getKey(glyph);
        if (proc.isStream()) walk_glyph(font_name, font, glyph, proc, where);
    }
}

// A Type 3 glyph's procedure, once a page, with the font's resources (or
// those of the content that shows it).
void pdf_input::impl::walk_glyph(const std::string &font_name, QPDFObjectHandle font, const std::string &glyph,
                                 QPDFObjectHandle proc, const scope &where) {
    if (where.depth >= MOST_FORM_DEPTH) {
        if (!seen_glyphs.count(proc.getObjGen())) count_beyond(proc);
        return;
    }
    if (!seen_glyphs.insert(proc.getObjGen()).second) return;
    scope inner = where;
    ++inner.depth;
    inner.via = "glyph";
    inner.within = "glyph " + glyph + " of font " + font_name;
    inner.ctm.placed = false;
    QPDFObjectHandle resources = font.getKey("/Resources");
    if (resources.isDictionary()) inner.resources = resources;
    std::string content;
    const bool searched = content_of(proc, "glyph " + glyph + " of font " + font_name, &content);
    if (searched) walk_content(content, inner);
    scope rest = inner;
    rest.painted = inner.painted && !searched;
    unpainted.push_back({inner.resources, QPDFObjectHandle(), rest});
}

// The appearance streams of the page's annotations (form fields' widgets
// among them): /N, /R and /D, each a stream or a dictionary of states.  A
// viewer paints the normal appearance of the annotation's state (/AS),
// unless the annotation is hidden; the others are listed with what nothing
// paints.
void pdf_input::impl::walk_annotations(QPDFObjectHandle page_object) {
    QPDFObjectHandle annotations = page_object.getKey("/Annots");
    if (!annotations.isArray()) return;
    const int n = annotations.getArrayNItems();
    if (has_fields)
        for (int i = 0; i < n; ++i) {
            QPDFObjectHandle a = annotations.getArrayItem(i);
            if (a.isIndirect()) listed_annotations.insert(a.getObjGen());
        }
    for (int i = 0; i < n; ++i)
        walk_appearances(annotations.getArrayItem(i), "annotation " + std::to_string(i + 1) + "'s ", true);
}

// An annotation's appearances; `listed` false for a widget that no page's
// /Annots lists, which no viewer shows.
void pdf_input::impl::walk_appearances(QPDFObjectHandle a, const std::string &label, bool listed) {
    if (!a.isDictionary()) return;
    QPDFObjectHandle ap = a.getKey("/AP");
    if (!ap.isDictionary()) return;
    QPDFObjectHandle flags = a.getKey("/F");
    const bool hidden = !listed || (flags.isInteger() && (flags.getIntValue() & (2 | 32)) != 0);  // Hidden, NoView
    QPDFObjectHandle as = a.getKey("/AS");
    const std::string state = as.isName() ? as.getName() : "";
    for (const char *key : {"/N", "/R", "/D"}) {
        QPDFObjectHandle v = ap.getKey(key);
        const bool normal = std::string(key) == "/N";
        const auto appearance = [&](QPDFObjectHandle stream, bool shown, const std::string &within) {
            scope s;
            s.resources = QPDFObjectHandle::newDictionary();
            s.via = "annotation";
            s.within = within;
            s.painted = shown;
            s.ctm.placed = false;
            if (shown) walk_form(within, stream, s);
            else unpainted.push_back({QPDFObjectHandle(), stream, s});
        };
        if (v.isStream()) {
            appearance(v, normal && !hidden, label + key + " appearance");
        } else if (v.isDictionary()) {
            for (const std::string &s : v.getKeys()) {
                QPDFObjectHandle st = v.getKey(s);
                if (st.isStream()) appearance(st, normal && !hidden && s == state, label + key + " " + s + " appearance");
            }
        }
    }
}

// What a scope's resources hold that its content did not paint; or an
// appearance no viewer shows by default.
void pdf_input::impl::walk_unpainted(const later &l) {
    painting.placed = false;
    QPDFObjectHandle form = l.form;
    if (form.isStream()) {
        walk_form(l.where.within, form, l.where);
        return;
    }
    QPDFObjectHandle r = l.resources;
    if (!r.isDictionary()) return;
    if (r.isIndirect() && !seen_resources.insert(r.getObjGen()).second) return;
    const scope &s = l.where;
    QPDFObjectHandle xobjects = r.getKey("/XObject");
    if (xobjects.isDictionary()) {
        // As a map, which reads no object yet (getKeys() reads them all, to
        // leave out the nulls): each is read, and let go, in its turn.
        for (const auto &item : xobjects.getDictAsMap()) {
            const std::string &key = item.first;
            QPDFObjectHandle x = item.second;
            if (seen_let_go(key, x, s)) continue;
            if (!x.isStream()) continue;
            QPDFObjectHandle subtype = x.getDict().getKey("/Subtype");
            if (!subtype.isName()) continue;
            if (subtype.getName() == "/Image") add_image(key, x, s);
            else if (subtype.getName() == "/Form") walk_form(key, x, s);
        }
    }
    QPDFObjectHandle patterns = r.getKey("/Pattern");
    if (patterns.isDictionary())
        for (const std::string &key : patterns.getKeys()) walk_pattern(key, patterns.getKey(key), s);
    QPDFObjectHandle fonts = r.getKey("/Font");
    if (fonts.isDictionary())
        for (const std::string &key : fonts.getKeys()) {
            QPDFObjectHandle font = fonts.getKey(key);
            if (!type3_font(font)) continue;
            QPDFObjectHandle procs = font.getKey("/CharProcs");
            for (const std::string &glyph : procs.getKeys()) {
                QPDFObjectHandle proc = procs.getKey(glyph);
                if (proc.isStream()) walk_glyph(key, font, glyph, proc, s);
            }
        }
    QPDFObjectHandle states = r.getKey("/ExtGState");
    if (states.isDictionary())
        for (const std::string &key : states.getKeys()) walk_soft_mask(key, states.getKey(key), s);
}

// A content stream's data (a form's, a pattern's, a glyph's), its filters
// undone, up to MOST_CONTENT; one past the limit, or damaged, is noted.
// `what` names it: "form /Fm0", "pattern /P0", ...
bool pdf_input::impl::content_of(QPDFObjectHandle stream, const std::string &what, std::string *out) {
    std::string damage;
    const piped got = pipe_capped(stream, out, MOST_CONTENT, &damage);
    const std::string form = "the content of " + printable(what) + " (object " +
                             std::to_string(stream.getObjectID()) + ")";
    if (got == piped::over)
        note(pdf_note::kind::limit, 1, form + " is more than 64 MiB and is not searched for inline images");
    if (got == piped::damaged) note(pdf_note::kind::damaged, 0, form + " is damaged: " + damage);
    return got != piped::over;
}

// An image XObject whose data is stored as it is in the file (a lone
// CCITTFaxDecode filter, or an image in another codec, whose data is never
// read): its place is kept and qpdf's object let go.  False when it stays.
bool pdf_input::impl::let_go_image(QPDFObjectHandle stream, const pdf_image &im) {
    if (!has_source()) return false;
    stored s;
    s.entry = images->size() - 1;
    if (im.ccitt) {
        if (im.filters.size() != 1 || !im.refusal.empty()) return false;
        if (!stored_in_source(stream, &s.at, &s.size)) return false;
    }
    try {
        qpdf.replaceObject(stream.getObjGen(), QPDFObjectHandle::newNull());
    } catch (const std::exception &) {
        return false;
    }
    stored_at.push_back(s);
    let_go[stream.getObjGen()] = s;
    return true;
}

// Where a stream's data, as it is stored (decrypted, no filter undone),
// stands in the file: it follows the dictionary's "stream" and its line
// end.  False when it is not found there, or is empty.
bool pdf_input::impl::stored_in_source(QPDFObjectHandle stream, uint64_t *at, size_t *size) {
    if (!has_source()) return false;
    std::string raw;
    capped_sink sink(&raw, MOST_IMAGE_DATA);
    try {
        if (!stream.pipeStreamData(&sink, nullptr, 0, qpdf_dl_none, true)) return false;
    } catch (const std::exception &) {
        return false;
    }
    const qpdf_offset_t dict_at = stream.getDict().getParsedOffset();
    static const char keyword[] = "stream";
    if (file) {
        // The keyword within the first 1 KiB from the dictionary, else the
        // first 64 KiB; then the data compared a block at a time.
        const uint64_t total = file->size();
        if (dict_at < 0 || uint64_t(dict_at) >= total || raw.empty()) return false;
        std::vector<unsigned char> head;
        auto k = head.end();
        for (const size_t look : {size_t(1) << 10, size_t(64) << 10}) {
            head.resize(size_t(std::min<uint64_t>(total - uint64_t(dict_at), look)));
            if (!file->read_at(uint64_t(dict_at), head.size(), head.data())) return false;
            k = std::search(head.begin(), head.end(), keyword, keyword + 6);
            // The keyword and its line end whole within what was read.
            if (k != head.end() && (head.end() - k > 7 || head.size() < look)) break;
            k = head.end();
        }
        if (k == head.end()) return false;
        k += 6;
        if (k < head.end() && *k == '\r') ++k;
        if (k < head.end() && *k == '\n') ++k;
        const uint64_t data_at = uint64_t(dict_at) + uint64_t(k - head.begin());
        if (data_at > total || raw.size() > total - data_at) return false;
        std::vector<unsigned char> part;
        for (size_t done = 0; done < raw.size();) {
            part.resize(std::min(raw.size() - done, size_t(64) << 10));
            if (!file->read_at(data_at + done, part.size(), part.data()) ||
                memcmp(part.data(), raw.data() + done, part.size()) != 0)
                return false;
            done += part.size();
        }
        *at = data_at;
        *size = raw.size();
        return true;
    }
    if (dict_at < 0 || size_t(dict_at) >= source_size || raw.empty()) return false;
    const unsigned char *from = source + dict_at, *end = source + source_size;
    const unsigned char *k = std::search(from, end, keyword, keyword + 6);
    if (k == end) return false;
    k += 6;
    if (k < end && *k == '\r') ++k;
    if (k < end && *k == '\n') ++k;
    if (size_t(end - k) < raw.size() || memcmp(k, raw.data(), raw.size()) != 0) return false;
    *at = size_t(k - source);
    *size = raw.size();
    return true;
}

// A page's content stream that no other use could read more of: a
// dictionary of /Length and /Filter alone (no form, image or glyph has so
// little), the filters byte filters named directly, its data found in
// the file.  Its filters and place into *k.
bool pdf_input::impl::plain_content(QPDFObjectHandle stream, kept_content *k) {
    if (!has_source() || !stream.isIndirect() || !stream.isStream()) return false;
    try {
        QPDFObjectHandle dict = stream.getDict();
        for (const auto &item : dict.getDictAsMap())
            if (item.first != "/Length" && item.first != "/Filter") return false;
        QPDFObjectHandle f = dict.getKey("/Filter");
        if (f.isIndirect()) return false;
        std::vector<QPDFObjectHandle> names;
        if (f.isName()) names.push_back(f);
        else if (f.isArray()) names = f.getArrayAsVector();
        else if (!f.isNull()) return false;
        for (QPDFObjectHandle &n : names) {
            if (n.isIndirect() || !n.isName() || !byte_filter(n.getName())) return false;
            k->filters.push_back(n.getName());
        }
        return stored_in_source(stream, &k->at, &k->size);
    } catch (const std::exception &) {
        return false;
    }
}

// A let-go content stream's data again, from the file, its filters undone
// by qpdf on a stream of the scratch document; appended to *out up to
// MOST_CONTENT, as pipe_capped() does.
pdf_input::impl::piped pdf_input::impl::content_again(const kept_content &k, std::string *out, std::string *damage) {
    std::string raw(k.size, '\0');
    if (!source_bytes(k.at, k.size, reinterpret_cast<unsigned char *>(&raw[0]))) {
        *damage = "the file cannot be read again";
        return piped::damaged;
    }
    if (k.filters.empty()) {
        if (raw.size() > MOST_CONTENT - out->size()) return piped::over;
        out->append(raw);
        return piped::whole;
    }
    capped_sink sink(out, MOST_CONTENT);
    bool ok = false;
    try {
        if (!scratch_made) {
            scratch.setSuppressWarnings(true);
            scratch.emptyPDF();
            scratch_made = true;
        }
        QPDFObjectHandle filters = QPDFObjectHandle::newArray();
        for (const std::string &f : k.filters) filters.appendItem(QPDFObjectHandle::newName(f));
        QPDFObjectHandle s = QPDFObjectHandle::newStream(&scratch);
        s.replaceStreamData(raw, filters, QPDFObjectHandle::newNull());
        try {
            ok = s.pipeStreamData(&sink, nullptr, 0, qpdf_dl_generalized, false, false);
        } catch (const std::length_error &) {
        }
        scratch.replaceObject(s.getObjGen(), QPDFObjectHandle::newNull());
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &) {
        ok = false;
    }
    if (sink.over) return piped::over;
    if (ok) return piped::whole;
    *damage = "qpdf cannot decode it";
    return piped::damaged;
}

// The page's plain content streams let go of qpdf's cache, once the page
// is walked.
void pdf_input::impl::let_go_contents() {
    for (auto &c : contents_walked) {
        try {
            qpdf.replaceObject(c.first, QPDFObjectHandle::newNull());
        } catch (const std::exception &) {
            continue;
        }
        contents_let_go[c.first] = std::move(c.second);
    }
    contents_walked.clear();
}

// A page the tree lists again, let go when it was walked: the records of
// its images again, for this page.
void pdf_input::impl::repeat(size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
        pdf_image im = (*images)[i];
        im.page = page;
        images->push_back(im);
        dicts.push_back(dicts[i]);
        streams.push_back(streams[i]);
        stored_at.push_back(stored_at[i]);
        inline_data.push_back(inline_data[i]);
    }
}

// An image let go on an earlier page: its entry again, for this page and
// where it stands, and the entries of its masks that followed it.
bool pdf_input::impl::seen_let_go(const std::string &key, QPDFObjectHandle x, const scope &where) {
    if (!x.isIndirect()) return false;
    const auto found = let_go.find(x.getObjGen());
    if (found == let_go.end()) return false;
    if (!seen_images.insert(x.getObjGen()).second) return true;
    const size_t first = found->second.entry;
    const long object = (*images)[first].object;
    size_t last = first + 1;
    while (last < images->size() && (*images)[last].mask_of == object) ++last;
    for (size_t i = first; i < last; ++i) {
        pdf_image im = (*images)[i];
        im.page = page;
        const std::string was = im.name;
        im.name = i == first ? printable(key) : was.substr(0, was.find(" of ")) + " of " + printable(key);
        im.painted = where.painted;
        im.via = where.via;
        im.within = printable(where.within);
        im.dpi_x = im.dpi_y = 0;
        place(&im, where);
        images->push_back(im);
        dicts.push_back(dicts[i]);
        streams.push_back(streams[i]);
        stored_at.push_back(stored_at[i]);
        inline_data.push_back(std::string());
    }
    return true;
}

namespace {

// The pages in order, the tree walked with a stack of its own (qpdf's walk
// recurses, and a hostile tree thousands of levels deep overflows the
// stack).  A node with /Kids is a node of the tree, any other dictionary a
// page; a node met twice (a loop) is not walked again.  False with *why
// set for a tree deeper than MOST_PAGE_TREE_DEPTH.
bool list_pages(QPDF &q, const std::function<void(QPDFObjectHandle)> &visit, std::string *why) {
    QPDFObjectHandle root = q.getRoot().getKey("/Pages");
    if (!root.isDictionary()) return true;
    struct level {
        QPDFObjectHandle kids;
        int next;
    };
    std::vector<level> stack;
    std::set<QPDFObjGen> seen, leaves;
    const auto enter = [&](QPDFObjectHandle node) -> bool {
        // A page met again may have been let go since: the visit knows it.
        if (node.isIndirect() && leaves.count(node.getObjGen())) {
            visit(node);
            return true;
        }
        if (!node.isDictionary()) return true;
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (!kids.isArray()) {
            if (node.isIndirect()) leaves.insert(node.getObjGen());
            visit(node);
            return true;
        }
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second) return true;
        if (stack.size() >= size_t(MOST_PAGE_TREE_DEPTH)) {
            *why = "the page tree is more than " + std::to_string(MOST_PAGE_TREE_DEPTH) +
                   " levels deep (a file made to exhaust its readers' stack)";
            return false;
        }
        stack.push_back({kids, 0});
        return true;
    };
    if (!enter(root)) return false;
    while (!stack.empty()) {
        level &top = stack.back();
        if (top.next >= top.kids.getArrayNItems()) {
            stack.pop_back();
            continue;
        }
        QPDFObjectHandle kid = top.kids.getArrayItem(top.next++);
        if (!enter(kid)) return false;
    }
    return true;
}

}  // namespace

// The widgets of the form fields (/AcroForm /Fields and each field's /Kids,
// walked with a stack of its own, each object once, 256 deep), after the
// pages: each one with appearances (/AP) that no page's /Annots lists goes
// with the page its /P names, or with the last page when /P names none of
// the tree's, after that page's own records.  A viewer shows none of them;
// they are checked all the same.
void pdf_input::impl::walk_orphan_widgets(uint32_t pages) {
    QPDFObjectHandle root = qpdf.getRoot();
    QPDFObjectHandle form = root.isDictionary() ? root.getKey("/AcroForm") : QPDFObjectHandle();
    QPDFObjectHandle fields = form.isDictionary() ? form.getKey("/Fields") : QPDFObjectHandle();
    if (!fields.isArray() || !pages) return;
    struct node {
        QPDFObjectHandle field;
        int depth;
        long object;  // the nearest indirect object: its own, or for a direct kid its parent's; 0 in /Fields
    };
    std::vector<node> todo;
    std::set<QPDFObjGen> seen;
    // The widgets of each page, and how their appearances are named.
    std::map<uint32_t, std::vector<std::pair<QPDFObjectHandle, std::string>>> orphans;
    unsigned long deeper = 0, widgets_deeper = 0;
    const auto push_kids = [&](QPDFObjectHandle kids, int depth, long object) {
        for (int i = kids.getArrayNItems() - 1; i >= 0; --i) todo.push_back({kids.getArrayItem(i), depth, object});
    };
    push_kids(fields, 1, 0);
    while (!todo.empty()) {
        node n = todo.back();
        todo.pop_back();
        if (n.field.isIndirect() && !seen.insert(n.field.getObjGen()).second) continue;
        if (!n.field.isDictionary()) continue;
        if (n.field.isIndirect()) n.object = long(n.field.getObjectID());
        const bool widget = n.field.getKey("/AP").isDictionary();
        QPDFObjectHandle kids = n.field.getKey("/Kids");
        if (kids.isArray()) push_kids(kids, n.depth + 1, n.object);
        // Past the limit the fields are only counted, for the note.
        if (n.depth > MOST_FIELD_DEPTH) {
            ++deeper;
            if (widget) ++widgets_deeper;
            continue;
        }
        if (!widget || (n.field.isIndirect() && listed_annotations.count(n.field.getObjGen()))) continue;
        QPDFObjectHandle p = n.field.getKey("/P");
        const auto on = p.isIndirect() ? page_numbers.find(p.getObjGen()) : page_numbers.end();
        const std::string object = std::to_string(n.object);
        const std::string name = n.field.isIndirect() ? "(object " + object + ")"
                                 : n.object      ? "in object " + object
                                                 : "in /Fields";
        orphans[on == page_numbers.end() ? pages : on->second].emplace_back(
            n.field, "field widget " + name + (on == page_numbers.end() ? " of no page" : "") + "'s ");
    }
    if (deeper) {
        pdf_note cut;
        cut.what = pdf_note::kind::limit;
        cut.unsearched = deeper;
        cut.text = std::to_string(deeper) + (deeper == 1 ? " form field" : " form fields") + " nested more than " +
                   std::to_string(MOST_FIELD_DEPTH) + " deep " + (deeper == 1 ? "is" : "are") + " not searched (" +
                   std::to_string(widgets_deeper) + (widgets_deeper == 1 ? " widget" : " widgets") +
                   " in them not checked)";
        notes->push_back(cut);
    }
    if (orphans.empty()) return;
    const size_t before = images->size();
    // Each image once a page: those the page's walk took are seen already
    // (an image let go is known by its number).
    std::map<long, QPDFObjGen> let_go_numbers;
    for (const auto &item : let_go) let_go_numbers.emplace(long(item.first.getObj()), item.first);
    for (const auto &widgets : orphans) {
        page = widgets.first;
        start_page();
        for (size_t i = 0; i < before; ++i) {
            if ((*images)[i].page != page) continue;
            if (streams[i].isStream()) {
                seen_images.insert(streams[i].getObjGen());
            } else {
                const auto found = let_go_numbers.find((*images)[i].object);
                if (found != let_go_numbers.end()) seen_images.insert(found->second);
            }
        }
        for (const auto &w : widgets.second) walked([&] { walk_appearances(w.first, w.second, false); });
        for (size_t i = 0; i < unpainted.size(); ++i) {
            const later l = unpainted[i];
            walked([&] { walk_unpainted(l); });
        }
    }
    // The records, and the notes, in page order again: each page's records
    // of widgets after its own.
    if (images->size() > before) {
        std::vector<size_t> order(images->size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t x, size_t y) { return (*images)[x].page < (*images)[y].page; });
        const auto reorder = [&](auto &v) {
            std::remove_reference_t<decltype(v)> sorted;
            sorted.reserve(v.size());
            for (size_t i : order) sorted.push_back(std::move(v[i]));
            v.swap(sorted);
        };
        reorder(*images);
        reorder(dicts);
        reorder(streams);
        reorder(inline_data);
        reorder(stored_at);
    }
    std::stable_sort(notes->begin(), notes->end(), [](const pdf_note &x, const pdf_note &y) { return x.page < y.page; });
}

pdf_input::pdf_input() = default;
pdf_input::~pdf_input() = default;

bool pdf_input::open(const std::string &path) {
    return process(path, nullptr, 0, path);
}

bool pdf_input::open_memory(const unsigned char *bytes, size_t size, const std::string &name) {
    return process(name, bytes, size, std::string());
}

bool pdf_input::process(const std::string &name, const unsigned char *bytes, size_t size, const std::string &path) {
    impl_ = {new impl, [](impl *i) { delete i; }};
    impl_->images = &images_;
    impl_->notes = &notes_;
    impl_->name = name;
    name_ = name;
    images_.clear();
    warnings_.clear();
    notes_.clear();
    error_.clear();
    out_of_memory_ = false;
    QPDF &q = impl_->qpdf;
    try {
        q.setSuppressWarnings(true);
        q.setAttemptRecovery(true);
        if (path.empty()) {
            q.processMemoryFile(name.c_str(), reinterpret_cast<const char *>(bytes), size);
            if (!q.isEncrypted()) {
                impl_->source = bytes;
                impl_->source_size = size;
            }
        } else {
            // The file read in blocks as qpdf asks for them, not whole: its
            // size would count in full, for a file of many small pages the
            // most of what its reading holds.
            long long size = 0;
            if (const int e = stat_error(path, nullptr, nullptr, &size)) {
                error_ = strerror(e);
                return false;
            }
            FILE *f = open_read(path);
            if (!f) {
                error_ = strerror(errno);
                return false;
            }
            auto file = std::make_shared<block_file>(f, uint64_t(size < 0 ? 0 : size), name);
            q.processInputSource(file);
            if (!q.isEncrypted()) impl_->file = file;
        }
        // Each page walked as the tree's walk finds it, and let go after
        // (qpdf would keep every page's objects), its images' records
        // kept for a page that the tree lists twice.
        try {
            QPDFObjectHandle root = q.getRoot();
            QPDFObjectHandle form = root.isDictionary() ? root.getKey("/AcroForm") : QPDFObjectHandle();
            impl_->has_fields = form.isDictionary() && form.getKey("/Fields").isArray();
        } catch (const std::bad_alloc &) {
            throw;
        } catch (const std::exception &) {
        }
        std::map<QPDFObjGen, std::pair<size_t, size_t>> walked;
        std::string why;
        const bool listed = list_pages(q, [&](QPDFObjectHandle node) {
            impl_->page = ++pdf_pages_;
            if (impl_->has_fields && node.isIndirect()) impl_->page_numbers.emplace(node.getObjGen(), impl_->page);
            const auto again = node.isIndirect() ? walked.find(node.getObjGen()) : walked.end();
            if (again != walked.end()) {
                impl_->repeat(again->second.first, again->second.second);
                return;
            }
            const size_t first = images_.size();
            try {
                QPDFPageObjectHelper page(node);
                impl_->walk_page(page, node);
            } catch (const std::bad_alloc &) {
                throw;
            } catch (const std::exception &) {
                // A page qpdf cannot walk: its images found so far stand.
            }
            impl_->let_go_contents();
            if (impl_->has_source() && node.isIndirect()) {
                walked[node.getObjGen()] = {first, images_.size()};
                q.replaceObject(node.getObjGen(), QPDFObjectHandle::newNull());
            }
        }, &why);
        if (!listed) {
            error_ = why;
            return false;
        }
        try {
            if (impl_->has_fields) impl_->walk_orphan_widgets(pdf_pages_);
        } catch (const std::bad_alloc &) {
            throw;
        } catch (const std::exception &) {
            // Fields qpdf cannot read: the pages' own records stand.
        }
    } catch (const std::bad_alloc &) {
        impl_->out_of_memory = true;
    } catch (const QPDFExc &e) {
        error_ = e.getErrorCode() == qpdf_e_password ? "the file needs a password (qpdf: " + qpdf_text(e, name_) + ")"
                                                      : "qpdf: " + qpdf_text(e, name_);
    } catch (const std::exception &e) {
        error_ = "qpdf: " + qpdf_text(e, name_);
    }
    try {
        impl_->drain_warnings();
    } catch (const std::exception &) {
    }
    // Out of memory, the file is unreadable whatever else qpdf said: what
    // was read of it may be any part of it.
    if (impl_->out_of_memory) {
        out_of_memory_ = true;
        error_ = "the file needs more memory than morvane may take";
        return false;
    }
    if (!error_.empty()) return false;
    warnings_ = impl_->structure;
    if (impl_->structure_warnings > KEPT_WARNINGS)
        warnings_.push_back("and " + std::to_string(impl_->structure_warnings - KEPT_WARNINGS) + " more warnings");
    if (!warnings_.empty()) {
        // The repair of the structure, first of the notes.
        pdf_note n;
        n.what = pdf_note::kind::repaired;
        n.text = "the file's structure was repaired by qpdf: " + warnings_.front();
        notes_.insert(notes_.begin(), n);
    }
    return true;
}

bool pdf_input::read_data(size_t i, std::vector<unsigned char> *data, std::string *why) {
    data->clear();
    if (!impl_ || i >= images_.size()) {
        *why = "no such image";
        return false;
    }
    const pdf_image &im = images_[i];
    std::string bytes;
    const impl::stored &at = impl_->stored_at[i];
    if (at.size) {
        // Stored as it is in the file's bytes: the data is read there.
        data->resize(at.size);
        if (impl_->source_bytes(at.at, at.size, data->data())) return true;
        data->clear();
        *why = "the file cannot be read again (changed or cut short since it was opened)";
        return false;
    }
    try {
        if (impl_->streams[i].isStream()) {
            // Decrypted, no filter undone.
            capped_sink sink(&bytes, MOST_IMAGE_DATA);
            const bool ok = impl_->streams[i].pipeStreamData(&sink, nullptr, 0, qpdf_dl_none, true);
            if (sink.over) {
                *why = "the image's data is more than 256 MiB";
                return false;
            }
            if (!ok) {
                *why = "qpdf cannot read the image's data";
                return false;
            }
        } else {
            bytes = impl_->inline_data[i];
        }
        const size_t head = im.filters.empty() ? 0 : im.filters.size() - 1;
        if (head > 0) {
            // The byte filters before CCITTFaxDecode, by qpdf's own
            // decoders, on a stream that holds those filters only.
            QPDFObjectHandle f = QPDFObjectHandle::newArray(), p = QPDFObjectHandle::newArray();
            QPDFObjectHandle parms =
                key_of(impl_->dicts[i], "/DecodeParms", impl_->streams[i].isStream() ? nullptr : "/DP");
            for (size_t n = 0; n < head; ++n) {
                f.appendItem(QPDFObjectHandle::newName(im.filters[n]));
                p.appendItem(parms.isArray() && int(n) < parms.getArrayNItems() ? parms.getArrayItem(int(n))
                                                                                 : QPDFObjectHandle::newNull());
                const std::string absurd =
                    absurd_predictor(im.filters[n], p.getArrayItem(int(n)), n == 0 ? bytes.size() : 0);
                if (!absurd.empty()) {
                    *why = absurd;
                    return false;
                }
            }
            QPDFObjectHandle s = QPDFObjectHandle::newStream(&impl_->qpdf);
            s.replaceStreamData(bytes, f, p);
            std::string decoded;
            capped_sink sink(&decoded, MOST_IMAGE_DATA);
            bool ok = false;
            try {
                ok = s.pipeStreamData(&sink, nullptr, 0, qpdf_dl_specialized, true);
            } catch (const std::exception &e) {
                if (!sink.over) {
                    *why = "the data before CCITTFaxDecode cannot be decoded: " + qpdf_text(e, name_);
                    return false;
                }
            }
            if (sink.over) {
                *why = "the image's data is more than 256 MiB";
                return false;
            }
            if (!ok) {
                *why = "the data before CCITTFaxDecode cannot be decoded";
                return false;
            }
            bytes.swap(decoded);
        }
    } catch (const std::exception &e) {
        *why = "qpdf: " + qpdf_text(e, name_);
        return false;
    }
    data->assign(bytes.begin(), bytes.end());
    return true;
}

}  // namespace pages
