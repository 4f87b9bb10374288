// The records of `morvane check`; see check_record.h.
#include "check_record.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "pdf_header.h"
#include "platform.h"
#if defined(MORVANE_WITH_HTML)
#include "report_html.h"
#endif
#if defined(MORVANE_WITH_PDF)
#include "pdf_decode.h"
#endif

namespace pages {

namespace {


// A whole file into `bytes`: 0, or the errno.
int read_file(const std::string &path, std::vector<unsigned char> *bytes) {
    FILE *f = open_read(path);
    if (!f) return errno;
    unsigned char buffer[1 << 16];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) bytes->insert(bytes->end(), buffer, buffer + n);
    const int error = ferror(f) ? (errno ? errno : EIO) : 0;
    fclose(f);
    return error;
}

const char *verdict_word(page_verdict v) {
    return v == page_verdict::clean         ? "clean"
           : v == page_verdict::damaged     ? "damaged"
           : v == page_verdict::skipped     ? "skipped"
           : v == page_verdict::not_checked ? "not_checked"
                                            : "unreadable";
}

// A record of the file, not of a page: one that cannot be read
// ("unreadable"), or a chain of directories that breaks off ("damaged").
std::string file_json_line(const std::string &file, const char *result, const std::string &why) {
    return "{\"file\":" + json_string(file) + ",\"page\":null,\"result\":\"" + result +
           "\",\"decoder\":null,\"ending\":" + json_string(why) + ",\"messages\":[{\"strip\":null,\"text\":" +
           json_string(why) + "}]}\n";
}

// The first fault of a page of either coding, or null.
std::string first_fault_json(const fax_damage &f) {
    if (!f.has_fault) return "null";
    return "{\"row\":" + std::to_string(f.fault_row) + ",\"strip\":" + std::to_string(f.fault_block) +
           ",\"byte\":" + std::to_string(f.fault_byte) + ",\"text\":" + json_string(f.fault_text) + "}";
}

// A Group 3 page's damage as fax counts it, and the file's own count
// (TIFF Class F's tags) where it has one.
std::string fax_fields(const page_outcome &page) {
    const fax_damage &f = page.fax;
    const auto number_or_null = [](long n) { return n < 0 ? std::string("null") : std::to_string(n); };
    std::string j = ",\"damaged_rows\":" + std::to_string(f.damaged_rows) +
                    ",\"consecutive_damaged_rows\":" + std::to_string(f.consecutive_damaged_rows) +
                    ",\"missing_rows\":" + std::to_string(f.missing_rows) + ",\"first_fault\":" +
                    first_fault_json(f);
    j += ",\"fax_tags\":";
    if (page.bad_fax_lines < 0 && page.consecutive_bad_fax_lines < 0 && page.clean_fax_data < 0)
        j += "null";
    else
        j += "{\"BadFaxLines\":" + number_or_null(page.bad_fax_lines) +
             ",\"ConsecutiveBadFaxLines\":" + number_or_null(page.consecutive_bad_fax_lines) +
             ",\"CleanFaxData\":" + number_or_null(page.clean_fax_data) + "}";
    j += ",\"fax_tags_fault\":" + (page.fax_tags_fault.empty() ? std::string("null") : json_string(page.fax_tags_fault));
    return j;
}

std::string json_line(const std::string &file, const page_outcome &page) {
    std::string j = "{\"file\":" + json_string(file);
    char numbers[512];
    snprintf(numbers, sizeof numbers,
             ",\"page\":%" PRIu32 ",\"width\":%ld,\"length\":%s,\"tiled\":%s,\"strips\":%" PRIu32
             ",\"bytes\":%llu,\"compression\":%u,\"rows\":%ld,\"result\":\"%s\",\"library_result\":%s,\"fault_strip\":%s",
             page.page, page.width, page.length < 0 ? "null" : std::to_string(page.length).c_str(),
             page.tiled ? "true" : "false", page.blocks, static_cast<unsigned long long>(page.bytes),
             unsigned(page.compression), page.rows, verdict_word(page.verdict),
             page.decoder == "morvane" && !page.group3 ? std::to_string(page.result).c_str() : "null",
             page.fault_block ? std::to_string(page.fault_block).c_str() : "null");
    j += numbers;
    if (page.pdf)
        j += ",\"container\":\"pdf\",\"image\":" + json_string(page.image) +
             ",\"object\":" + (page.object >= 0 ? std::to_string(page.object) : std::string("null")) +
             ",\"painted\":" + (page.painted ? "true" : "false") + ",\"via\":" + json_string(page.via) +
             ",\"within\":" + (page.within.empty() ? std::string("null") : json_string(page.within)) +
             ",\"mask_of\":" + (page.mask_of >= 0 ? std::to_string(page.mask_of) : std::string("null"));
    // A TIFF page's Orientation, null for bare streams and PDF images.
    j += ",\"orientation\":" + (page.orientation ? std::to_string(page.orientation) : std::string("null"));
    if (page.group3) {
        j += fax_fields(page);
    } else if (page.decoder == "morvane") {
        j += ",\"first_fault\":" + first_fault_json(page.fax);
    }
    j += ",\"decoder\":" + (page.decoder.empty() ? std::string("null") : json_string(page.decoder));
    j += ",\"ending\":" + json_string(page.ending) + ",\"messages\":[";
    for (size_t i = 0; i < page.messages.size(); ++i) {
        const page_message &m = page.messages[i];
        j += i ? "," : "";
        j += "{\"strip\":" + (m.block ? std::to_string(m.block) : std::string("null")) +
             ",\"text\":" + json_string(m.text) + "}";
    }
    j += "],\"notes\":[";
    for (size_t i = 0; i < page.notes.size(); ++i) j += (i ? "," : "") + json_string(page.notes[i]);
    j += "]}\n";
    return j;
}

// The line of a damaged, unreadable or unchecked page.  A fault that
// libtiff's codec saw says so; morvane's own messages speak for themselves.
// A PDF's image: "image /Im0 (object 12)", or "inline image 2".
// Where it stands, when not on the page itself: "..., in pattern /P0";
// ", not painted" for one that no content paints.
std::string image_words(const page_outcome &page) {
    const std::string within =
        (page.within.empty() ? "" : " in " + page.within) + (page.painted ? "" : ", not painted");
    if (page.object < 0) return page.image + within;
    return "image " + page.image + " (object " + std::to_string(page.object) + ")" + within;
}

// The fault of a damaged page in words: morvane's message of the faulty
// block with how the page ended, or the ending alone (libtiff's text).
std::string fault_words(const page_outcome &page) {
    // A Group 4 page's first fault: a row judged off, or the first message.
    if (page.decoder == "morvane" && !page.group3 && page.fax.has_fault)
        return page.fax.fault_text + " (" + page.ending + ")";
    if (page.decoder == "morvane")
        for (const page_message &m : page.messages)
            if (m.block == page.fault_block) return m.text + " (" + page.ending + ")";
    return page.ending;
}

std::string text_line(const std::string &file, const page_outcome &page) {
    std::string where = shown_name(file) + ": page " + std::to_string(page.page);
    if (page.pdf) where += ", " + image_words(page);
    if (page.verdict == page_verdict::unreadable || page.verdict == page_verdict::not_checked)
        return where + ": not checked: " + page.ending + "\n";
    if (!page.pdf && page.length >= 0 && page.fault_block)
        where += std::string(", ") + page.block_word() + " " + std::to_string(page.fault_block);
    const std::string what = page.decoder == "libtiff" ? "libtiff: " + page.ending : fault_words(page);
    return where + ": " + what + "; " + std::to_string(page.rows) + (page.rows == 1 ? " row" : " rows") +
           " clean before it\n";
}

// The walk of the directories ended on a fault: the file is damaged, and
// says where in a record of its own.
void walk_failed(file_report *r, const std::string &file, const std::string &why, const check_options &options) {
    const bool json = options.json;
    if (options.views) {
        damage_view v;
        v.file = file;
        v.fault = why;
        r->views.push_back(v);
    }
    r->file_damaged = 1;
    r->text += json ? file_json_line(file, "damaged", why) : shown_name(file) + ": " + why + "\n";
}

// The view of a damaged page: its place and fault, and for a page of
// morvane's decoder its rows as decoded, drawn small.
damage_view view_of(const std::string &file, const page_outcome &page, const std::vector<unsigned char> *rows) {
    damage_view v;
    v.file = file;
    v.page = page.page;
    if (page.pdf)
        v.where = image_words(page);
    else if (page.length >= 0 && page.fault_block)
        v.where = std::string(page.block_word()) + " " + std::to_string(page.fault_block);
    v.fault = fault_words(page);
    v.decoder = page.decoder;
#if defined(MORVANE_WITH_HTML)
    if (rows && page.width > 0) {
        const size_t stride = size_t(page.width + 7) / 8;
        const uint32_t kept = uint32_t(rows->size() / stride);
        const uint32_t length = page.length >= 0 ? uint32_t(page.length) : kept;
        v.png = thumbnail_png(rows->data(), uint32_t(page.width), kept, length, uint32_t(page.rows),
                              uint32_t(page.fault_top), uint32_t(page.fault_bottom));
    }
#else
    (void)rows;
#endif
    return v;
}

}  // namespace

void add_page(file_report *r, const std::string &file, const page_outcome &page, bool json) {
    if (page.verdict == page_verdict::skipped) {
        ++r->skipped;
        if (json) r->text += json_line(file, page);
        return;
    }
    ++r->pages;
    if (page.verdict == page_verdict::clean) ++r->clean;
    if (page.verdict == page_verdict::damaged) ++r->damaged;
    if (page.verdict == page_verdict::unreadable) ++r->unreadable;
    if (page.verdict == page_verdict::not_checked) ++r->not_checked;
    if (json)
        r->text += json_line(file, page);
    else if (page.verdict != page_verdict::clean)
        r->text += text_line(file, page);
}

namespace {

// A checked page into the report, and for a damaged one its view, with the
// rows that `redecode` gives (the page decoded again, its rows kept; false
// where none can be drawn): damage is rare, so the common case keeps none.
template <class Redecode>
void add_checked_page(file_report *r, const std::string &name, const page_outcome &page,
                      const check_options &options, Redecode redecode) {
    add_page(r, name, page, options.json);
    if (!options.views || page.verdict != page_verdict::damaged) return;
    std::vector<unsigned char> rows;
    const bool drawn = redecode(&rows);
    r->views.push_back(view_of(name, page, drawn ? &rows : nullptr));
}

}  // namespace

std::string memory_words(unsigned long long bytes) {
    if (bytes && bytes % (1ULL << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
    if (bytes && bytes % (1ULL << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string needs_memory(const check_options &options) {
    if (!options.memory_limit) return "the file needs more memory than there is";
    return "needs more than " + memory_words(options.memory_limit) + " of memory (--memory SIZE sets the limit)";
}

void file_failed(file_report *r, const std::string &file, const std::string &why, bool json) {
    r->file_unreadable = 1;
    r->text += json ? file_json_line(file, "unreadable", why) : shown_name(file) + ": unreadable: " + why + "\n";
}

void check_tiff(tiff_input *tiff, const std::string &name, const check_options &options, block_decoder *decoder,
                file_report *r) {
    for (uint32_t p = 0; p < tiff->pages(); ++p) {
        const page_outcome page = decode_tiff_page(tiff, p, decoder, nullptr);
        if (page.walk_ended) {
            walk_failed(r, name, page.ending, options);
            return;
        }
        add_checked_page(r, name, page, options, [&](std::vector<unsigned char> *rows) {
            return page.decoder == "morvane" && decode_tiff_page(tiff, p, decoder, rows).verdict == page_verdict::damaged;
        });
    }
    if (!tiff->error().empty()) walk_failed(r, name, tiff->error(), options);
}

bool named_bare(const std::string &name, bare_coding coding) {
    std::string lower = name;
    for (char &c : lower) c = char(tolower(static_cast<unsigned char>(c)));
    const auto ends = [&](const char *tail) {
        const size_t n = strlen(tail);
        return lower.size() >= n && lower.compare(lower.size() - n, n, tail) == 0;
    };
    return coding == bare_coding::g4 ? ends(".t6") : ends(".g3") || ends(".fax");
}

bool taken_from_folder(const std::string &name, bare_coding coding) {
    if (named_bare(name, coding)) return true;
    std::string lower = name;
    for (char &c : lower) c = char(tolower(static_cast<unsigned char>(c)));
#if defined(MORVANE_WITH_PDF)
    for (const char *tail : {".tif", ".tiff", ".pdf"}) {
#else
    for (const char *tail : {".tif", ".tiff"}) {
#endif
        const size_t n = strlen(tail);
        if (lower.size() >= n && lower.compare(lower.size() - n, n, tail) == 0) return true;
    }
    return false;
}

#if defined(MORVANE_WITH_PDF)
void check_pdf(pdf_input *pdf, const std::string &name, const check_options &options, block_decoder *decoder,
               file_report *r) {
    // A structure qpdf repaired is a note: the images stand or fall on
    // their own.  A page's damaged content is damage of the file.
    for (const pdf_note &n : pdf->notes()) {
        if (n.what == pdf_note::kind::damaged) {
            r->content_damaged = 1;
            walk_failed(r, name, n.text, options);
            continue;
        }
        if (n.what == pdf_note::kind::repaired) r->repaired = 1;
        r->unsearched += n.unsearched;
        r->text += options.json ? "{\"file\":" + json_string(name) + ",\"page\":" +
                                      (n.page ? std::to_string(n.page) : std::string("null")) +
                                      ",\"result\":\"note\",\"decoder\":null,\"ending\":" + json_string(n.text) +
                                      ",\"messages\":[],\"notes\":[" + json_string(n.text) + "]}\n"
                                : shown_name(name) + ": note: " + n.text + "\n";
    }
    bool ccitt = false;
    for (size_t i = 0; i < pdf->images().size(); ++i) {
        ccitt = ccitt || pdf->images()[i].ccitt;
        const page_outcome page = decode_pdf_image(pdf, i, decoder, nullptr);
        add_checked_page(r, name, page, options, [&](std::vector<unsigned char> *rows) {
            return page.decoder == "morvane" && decode_pdf_image(pdf, i, decoder, rows).verdict == page_verdict::damaged;
        });
    }
    if (!ccitt) r->no_ccitt = 1;
}
#endif

file_report check_file(const std::string &path, const check_options &options, block_decoder *decoder) {
    file_report r;
    bool is_dir = false, is_regular = false;
    long long size = 0;
    if (const int error = stat_error(path, &is_dir, &is_regular, &size)) {
        file_failed(&r, path, strerror(error), options.json);
        return r;
    }
    if (is_dir) {
        file_failed(&r, path, "a folder (-r checks folders)", options.json);
        return r;
    }
    // A FIFO or a device would be read as it is written, or wait for ever.
    if (!is_regular) {
        file_failed(&r, path, "not a regular file", options.json);
        return r;
    }
    r.bytes = static_cast<unsigned long long>(size);
    bool tiff_header = false;
    if (const int error = file_is_tiff(path, &tiff_header)) {
        file_failed(&r, path, strerror(error), options.json);
        return r;
    }
    bool pdf_header = false;
    if (!tiff_header && file_is_pdf(path, &pdf_header) == 0 && pdf_header) {
#if defined(MORVANE_WITH_PDF)
        pdf_input pdf;
        if (!pdf.open(path)) {
            file_failed(&r, path, pdf.out_of_memory() ? needs_memory(options) : pdf.error(), options.json);
            return r;
        }
        check_pdf(&pdf, path, options, decoder, &r);
#else
        file_failed(&r, path, NO_PDF_INPUT, options.json);
#endif
        return r;
    }
    if (tiff_header) {
        tiff_input tiff;
        if (!tiff.open(path)) {
            file_failed(&r, path, tiff.error(), options.json);
            return r;
        }
        check_tiff(&tiff, path, options, decoder, &r);
    } else if (options.coding != bare_coding::g4 && named_bare(path, options.coding)) {
        std::vector<unsigned char> bytes;
        if (const int error = read_file(path, &bytes)) {
            file_failed(&r, path, strerror(error), options.json);
            return r;
        }
        std::vector<unsigned char> rows;
        const page_outcome page = decode_bare_group3(bytes.data(), bytes.size(), options.coding, options.width,
                                                     decoder->group3(options.width, bytes.size()), options.views ? &rows : nullptr, options.align);
        add_page(&r, path, page, options.json);
        if (options.views && page.verdict == page_verdict::damaged) r.views.push_back(view_of(path, page, &rows));
    } else if (named_bare(path, bare_coding::g4) && options.coding == bare_coding::g4) {
        const page_outcome page = decode_bare_page(path, long(size), options.width, decoder, nullptr, options.align);
        add_checked_page(&r, path, page, options, [&](std::vector<unsigned char> *rows) {
            decode_bare_page(path, long(size), options.width, decoder, rows, options.align);
            return true;
        });
    } else {
        file_failed(&r, path,
                    options.coding == bare_coding::g4 ? "not a TIFF file, nor a bare stream named .t6"
                                                      : "not a TIFF file, nor a bare stream named .g3 or .fax",
                    options.json);
    }
    return r;
}


std::string json_string(const std::string &text) {
    std::string j = "\"";
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c == '"' || c == '\\') {
            j += '\\';
            j += char(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            j += esc;
            ++i;
        } else if (c < 0x80) {
            j += char(c);
            ++i;
        } else {
            // A whole UTF-8 sequence passes as it is; any other byte is
            // written as the code point of its value.
            const size_t len = utf8_sequence(s, i, n);
            if (len) {
                j.append(text, i, len);
                i += len;
            } else {
                char esc[8];
                snprintf(esc, sizeof esc, "\\u%04x", c);
                j += esc;
                ++i;
            }
        }
    }
    return j + "\"";
}


}  // namespace pages
