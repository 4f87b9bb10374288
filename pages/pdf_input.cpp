// PDF input through qpdf; see pdf_input.h.
//
// Limits, so that a hostile file costs bounded time and memory:
//   - the data of one image, after the byte filters, 256 MiB at most;
//   - a content stream looked into for inline images, 64 MiB at most;
//   - Form XObjects nested 32 deep at most (and each form once a page);
//     the forms below are counted, not searched;
//   - a page tree 4096 levels deep at most, walked without recursion;
//   - Columns within the decoder's range (Group 4's or Group 3's), Rows
//     0..2^31.
// Each stream is expanded through a pipeline that breaks off at its limit,
// so that a Flate bomb costs the limit, not its whole size.
#include "pdf_input.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <stdexcept>

#include "morvane.h"
#include "platform.h"
#include "t4_decode.h"

namespace pages {

namespace {

constexpr size_t MOST_IMAGE_DATA = size_t(256) << 20;
constexpr size_t MOST_CONTENT = size_t(64) << 20;
constexpr int MOST_FORM_DEPTH = 32;
constexpr int MOST_PAGE_TREE_DEPTH = 4096;
constexpr long MOST_ROWS = 0x7FFFFFFF;
// Warnings kept of a repaired file; the rest are counted.
constexpr size_t KEPT_WARNINGS = 20;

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
    // The Group 4 decoder's rows are at most MORVANE_MAX_WIDTH wide, the
    // Group 3 codec's T4_MOST_COLUMNS.
    const long long most = k < 0 ? MORVANE_MAX_WIDTH : T4_MOST_COLUMNS;
    if (columns < 1) return "Columns " + std::to_string(columns) + " is below 1";
    if (columns > most) return "Columns " + std::to_string(columns) + " is above " + std::to_string(most);
    return std::string();
}

bool looks_like_pdf(const unsigned char *head, size_t size) {
    const size_t n = size < 1024 ? size : 1024;
    for (size_t i = 0; i + 5 <= n; ++i)
        if (head[i] == '%' && memcmp(head + i, "%PDF-", 5) == 0) return true;
    return false;
}

int file_is_pdf(const std::string &path, bool *pdf) {
    unsigned char head[1024];
    *pdf = false;
    FILE *f = open_read(path);
    if (!f) return errno;
    const size_t got = fread(head, 1, sizeof head, f);
    const int error = ferror(f) ? (errno ? errno : EIO) : 0;
    fclose(f);
    *pdf = looks_like_pdf(head, got);
    return error;
}

struct pdf_input::impl {
    QPDF qpdf;
    // Each image's dictionary, and its data: the stream, or an inline
    // image's bytes.
    std::vector<QPDFObjectHandle> dicts, streams;
    std::vector<std::string> inline_data;
    std::vector<pdf_image> *images = nullptr;

    // One page's walk.
    uint32_t page = 0;
    std::set<QPDFObjGen> seen_images, seen_forms;
    long inline_count = 0;

    // The notes of the file, and qpdf's warnings on its structure.
    std::string name;  // the file, in qpdf's texts
    std::vector<pdf_note> *notes = nullptr;
    std::vector<std::string> structure;
    unsigned long structure_warnings = 0;
    bool out_of_memory = false;  // a warning of a failed allocation

    // The file's bytes when it is parsed from memory and not encrypted: an
    // image's stored data is read there again, not kept, and its object is
    // let go of qpdf's cache once its entry is made (qpdf keeps every
    // object it has read: some 4 KB an image).
    const unsigned char *source = nullptr;
    size_t source_size = 0;
    struct stored {
        size_t at = 0, size = 0;  // the image's data in `source`; size 0: none kept
        size_t entry = 0;         // its first entry in `images`
    };
    std::map<QPDFObjGen, stored> let_go;
    std::vector<stored> where;  // each image's data in `source`, or size 0
    bool let_go_image(QPDFObjectHandle stream, const pdf_image &im);
    bool seen_let_go(const std::string &key, QPDFObjectHandle x);
    void repeat(size_t first, size_t last);

    void add(const std::string &name, QPDFObjectHandle dict, QPDFObjectHandle stream, std::string data);
    void walk_resources(QPDFObjectHandle resources, int depth);
    void find_inline(const std::string &content);
    bool content_of(QPDFObjectHandle stream, const std::string &key, std::string *out);

    enum class piped { whole, over, damaged };
    void drain_warnings();
    piped pipe_capped(QPDFObjectHandle stream, std::string *out, size_t most, std::string *damage);
    void page_content(QPDFObjectHandle page);
    void count_beyond(const std::vector<std::pair<std::string, QPDFObjectHandle>> &forms);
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

// The page's content streams, one after the other, searched for inline
// images; past MOST_CONTENT the rest is not searched, a note.
void pdf_input::impl::page_content(QPDFObjectHandle page_dict) {
    QPDFObjectHandle contents = page_dict.getKey("/Contents");
    std::vector<QPDFObjectHandle> streams;
    if (contents.isStream()) streams.push_back(contents);
    if (contents.isArray())
        for (int i = 0; i < contents.getArrayNItems(); ++i)
            if (contents.getArrayItem(i).isStream()) streams.push_back(contents.getArrayItem(i));
    std::string content, damage;
    for (size_t i = 0; i < streams.size(); ++i) {
        if (i) content += '\n';
        const piped got = pipe_capped(streams[i], &content, MOST_CONTENT, &damage);
        if (got == piped::over) {
            note(pdf_note::kind::limit, 1,
                 "the content is more than 64 MiB and is not searched for inline images (its image XObjects are "
                 "checked)");
            return;
        }
        if (got == piped::damaged)
            note(pdf_note::kind::damaged, 0,
                 "the content stream (object " + std::to_string(streams[i].getObjectID()) + ") is damaged: " + damage);
    }
    find_inline(content);
}

// Forms past the depth limit: counted, with their image XObjects, without
// recursion, for the note of what the limit leaves unsearched.
void pdf_input::impl::count_beyond(const std::vector<std::pair<std::string, QPDFObjectHandle>> &top) {
    std::vector<QPDFObjectHandle> todo;
    for (const auto &f : top) todo.push_back(f.second);
    std::set<QPDFObjGen> seen;
    unsigned long forms = 0, images_below = 0;
    while (!todo.empty()) {
        QPDFObjectHandle form = todo.back();
        todo.pop_back();
        if (!seen.insert(form.getObjGen()).second) continue;
        ++forms;
        QPDFObjectHandle resources = form.getDict().getKey("/Resources");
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
void pdf_input::impl::add(const std::string &name, QPDFObjectHandle dict, QPDFObjectHandle stream, std::string data) {
    pdf_image im;
    im.page = page;
    im.name = printable(name);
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
    images->push_back(im);
    if (!inline_image && let_go_image(stream, im)) {
        dicts.push_back(QPDFObjectHandle::newNull());
        streams.push_back(QPDFObjectHandle::newNull());
    } else {
        dicts.push_back(dict);
        streams.push_back(stream);
        where.push_back(stored());
    }
    inline_data.push_back(std::move(data));
}

// An image XObject whose data is stored as it is in `source` (a lone
// CCITTFaxDecode filter, or an image in another codec, whose data is never
// read): its place is kept and qpdf's object let go.  False when it stays.
bool pdf_input::impl::let_go_image(QPDFObjectHandle stream, const pdf_image &im) {
    if (!source) return false;
    stored s;
    s.entry = images->size() - 1;
    if (im.ccitt) {
        if (im.filters.size() != 1 || !im.refusal.empty()) return false;
        // The data follows the dictionary's "stream" and its line end.
        std::string raw;
        capped_sink sink(&raw, MOST_IMAGE_DATA);
        try {
            if (!stream.pipeStreamData(&sink, nullptr, 0, qpdf_dl_none, true)) return false;
        } catch (const std::exception &) {
            return false;
        }
        const qpdf_offset_t dict_at = stream.getDict().getParsedOffset();
        if (dict_at < 0 || size_t(dict_at) >= source_size || raw.empty()) return false;
        const unsigned char *from = source + dict_at, *end = source + source_size;
        static const char keyword[] = "stream";
        const unsigned char *k = std::search(from, end, keyword, keyword + 6);
        if (k == end) return false;
        k += 6;
        if (k < end && *k == '\r') ++k;
        if (k < end && *k == '\n') ++k;
        if (size_t(end - k) < raw.size() || memcmp(k, raw.data(), raw.size()) != 0) return false;
        s.at = size_t(k - source);
        s.size = raw.size();
    }
    try {
        qpdf.replaceObject(stream.getObjGen(), QPDFObjectHandle::newNull());
    } catch (const std::exception &) {
        return false;
    }
    where.push_back(s);
    let_go[stream.getObjGen()] = s;
    return true;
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
        where.push_back(where[i]);
        inline_data.push_back(inline_data[i]);
    }
}

// An image let go on an earlier page: its entry again, for this page.
bool pdf_input::impl::seen_let_go(const std::string &key, QPDFObjectHandle x) {
    if (!x.isIndirect()) return false;
    const auto found = let_go.find(x.getObjGen());
    if (found == let_go.end()) return false;
    if (!seen_images.insert(x.getObjGen()).second) return true;
    pdf_image im = (*images)[found->second.entry];
    im.page = page;
    im.name = printable(key);
    images->push_back(im);
    dicts.push_back(QPDFObjectHandle::newNull());
    streams.push_back(QPDFObjectHandle::newNull());
    where.push_back(found->second);
    inline_data.push_back(std::string());
    return true;
}

// The images of a resource dictionary, then of the forms it holds.
void pdf_input::impl::walk_resources(QPDFObjectHandle resources, int depth) {
    if (!resources.isDictionary()) return;
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    if (!xobjects.isDictionary()) return;
    std::vector<std::pair<std::string, QPDFObjectHandle>> forms;
    // As a map, which reads no object yet (getKeys() reads them all, to
    // leave out the nulls): each is read, and let go, in its turn.
    for (const auto &item : xobjects.getDictAsMap()) {
        const std::string &key = item.first;
        QPDFObjectHandle x = item.second;
        if (seen_let_go(key, x)) continue;
        if (!x.isStream()) continue;
        QPDFObjectHandle dict = x.getDict();
        QPDFObjectHandle subtype = dict.getKey("/Subtype");
        if (!subtype.isName()) continue;
        if (subtype.getName() == "/Image") {
            if (seen_images.insert(x.getObjGen()).second) add(key, dict, x, std::string());
        } else if (subtype.getName() == "/Form") {
            if (seen_forms.insert(x.getObjGen()).second) forms.emplace_back(key, x);
        }
    }
    if (depth >= MOST_FORM_DEPTH) {
        if (!forms.empty()) count_beyond(forms);
        return;
    }
    for (auto &f : forms) {
        walk_resources(f.second.getDict().getKey("/Resources"), depth + 1);
        std::string content;
        if (content_of(f.second, f.first, &content)) find_inline(content);
    }
}

// A form's content, its filters undone, when it may hold an inline image;
// one past the limit, or damaged, is noted.
bool pdf_input::impl::content_of(QPDFObjectHandle stream, const std::string &key, std::string *out) {
    std::string damage;
    const piped got = pipe_capped(stream, out, MOST_CONTENT, &damage);
    const std::string form = "the content of form " + printable(key) + " (object " +
                             std::to_string(stream.getObjectID()) + ")";
    if (got == piped::over)
        note(pdf_note::kind::limit, 1, form + " is more than 64 MiB and is not searched for inline images");
    if (got == piped::damaged) note(pdf_note::kind::damaged, 0, form + " is damaged: " + damage);
    return got != piped::over;
}

namespace {

// Content tokens through qpdf's parser: BI, its keys and values, ID, the
// image's bytes, EI.
class inline_finder : public QPDFObjectHandle::ParserCallbacks {
  public:
    explicit inline_finder(std::function<void(QPDFObjectHandle, std::string)> found) : found_(std::move(found)) {}
    void handleObject(QPDFObjectHandle o) override {
        if (o.isOperator()) {
            const std::string op = o.getOperatorValue();
            if (op == "BI") {
                in_image_ = true;
                dict_ = QPDFObjectHandle::newDictionary();
                pending_.clear();
            } else if (op == "ID" && in_image_) {
                for (size_t i = 0; i + 1 < pending_.size(); i += 2)
                    if (pending_[i].isName()) dict_.replaceKey(pending_[i].getName(), pending_[i + 1]);
                pending_.clear();
            } else {
                in_image_ = false;
            }
            return;
        }
        if (o.isInlineImage()) {
            if (in_image_) found_(dict_, o.getInlineImageValue());
            in_image_ = false;
            return;
        }
        if (in_image_) pending_.push_back(o);
    }
    void handleEOF() override {}

  private:
    std::function<void(QPDFObjectHandle, std::string)> found_;
    bool in_image_ = false;
    QPDFObjectHandle dict_;
    std::vector<QPDFObjectHandle> pending_;
};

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

void pdf_input::impl::find_inline(const std::string &content) {
    // Most content holds no inline image: no parse then.
    if (content.find("ID") == std::string::npos || content.find("BI") == std::string::npos) return;
    inline_finder finder([&](QPDFObjectHandle dict, std::string data) {
        QPDFObjectHandle filter = key_of(dict, "/Filter", "/F");
        bool ccitt = false;
        if (filter.isName()) ccitt = full_filter(filter.getName()) == "/CCITTFaxDecode";
        if (filter.isArray())
            for (int i = 0; i < filter.getArrayNItems(); ++i)
                if (filter.getArrayItem(i).isName() && full_filter(filter.getArrayItem(i).getName()) == "/CCITTFaxDecode")
                    ccitt = true;
        ++inline_count;
        if (ccitt) add("inline image " + std::to_string(inline_count), dict, QPDFObjectHandle::newNull(), std::move(data));
    });
    try {
        QPDFObjectHandle::parseContentStream(QPDFObjectHandle::newStream(&qpdf, content), &finder);
    } catch (const std::exception &) {
        // Content qpdf cannot parse: the images found before it stand.
    }
}

pdf_input::pdf_input() = default;
pdf_input::~pdf_input() = default;

// A file up to this size is read whole, once, and parsed from memory:
// qpdf's reads of a file seek before each one.
constexpr long long MOST_READ_WHOLE = 256LL << 20;

bool pdf_input::open(const std::string &path) {
    long long size = 0;
    if (stat_error(path, nullptr, nullptr, &size) == 0 && size > 0 && size <= MOST_READ_WHOLE) {
        FILE *f = open_read(path);
        if (!f) {
            error_ = strerror(errno);
            return false;
        }
        file_bytes_.resize(size_t(size));
        const size_t got = fread(file_bytes_.data(), 1, file_bytes_.size(), f);
        fclose(f);
        if (got == file_bytes_.size()) return process(path, file_bytes_.data(), file_bytes_.size(), std::string());
        file_bytes_.clear();
    }
    return process(path, nullptr, 0, path);
}

bool pdf_input::open_memory(const unsigned char *bytes, size_t size, const std::string &name) {
    return process(name, bytes, size, std::string());
}

bool pdf_input::process(const std::string &name, const unsigned char *bytes, size_t size, const std::string &path) {
    impl_.reset(new impl);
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
            FILE *f = open_read(path);
            if (!f) {
                error_ = strerror(errno);
                return false;
            }
            q.processFile(name.c_str(), f, true);
        }
        // Each page walked as the tree's walk finds it, and let go after
        // (qpdf would keep every page's objects), its images' records
        // kept for a page that the tree lists twice.
        std::map<QPDFObjGen, std::pair<size_t, size_t>> walked;
        std::string why;
        const bool listed = list_pages(q, [&](QPDFObjectHandle node) {
            impl_->page = ++pdf_pages_;
            const auto again = node.isIndirect() ? walked.find(node.getObjGen()) : walked.end();
            if (again != walked.end()) {
                impl_->repeat(again->second.first, again->second.second);
                return;
            }
            const size_t first = images_.size();
            impl_->seen_images.clear();
            impl_->seen_forms.clear();
            impl_->inline_count = 0;
            try {
                QPDFPageObjectHelper page(node);
                impl_->walk_resources(page.getAttribute("/Resources", false), 0);
                impl_->page_content(node);
            } catch (const std::bad_alloc &) {
                throw;
            } catch (const std::exception &) {
                // A page qpdf cannot walk: its images found so far stand.
            }
            if (impl_->source && node.isIndirect()) {
                walked[node.getObjGen()] = {first, images_.size()};
                q.replaceObject(node.getObjGen(), QPDFObjectHandle::newNull());
            }
        }, &why);
        if (!listed) {
            error_ = why;
            return false;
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
    const impl::stored &at = impl_->where[i];
    if (at.size) {
        // Stored as it is in the file's bytes: the data is read there.
        data->assign(impl_->source + at.at, impl_->source + at.at + at.size);
        return true;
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
