// Documents and their pages; see pages.h.
#include "pages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pdf_header.h"
#include "platform.h"
#if defined(MORVANE_WITH_PDF)
#include "pdf_decode.h"
#endif

namespace pages {

document::~document() = default;

std::unique_ptr<document> document::open(const std::string &path, const open_options &options, std::string *error,
                                         bool bare) {
    std::unique_ptr<document> d(new document);
    d->name_ = d->path_ = path;
    d->width_ = options.width;
    d->coding_ = options.coding;
    d->align_ = options.align;
    bool tiff = false;
    if (const int e = file_is_tiff(path, &tiff)) {
        *error = strerror(e);
        return nullptr;
    }
    // Told in every build: one without PDF input refuses it.
    bool pdf = false;
    if (!tiff && file_is_pdf(path, &pdf) == 0 && pdf) return take_pdf(std::move(d), error);
    // A bare Group 3 stream goes through the Group 3 codec from memory:
    // its bytes are read once, here.
    if (!tiff && bare && d->coding_ != bare_coding::g4) {
        FILE *f = open_read(path);
        if (!f) {
            *error = strerror(errno);
            return nullptr;
        }
        unsigned char buffer[1 << 16];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;)
            d->bytes_.insert(d->bytes_.end(), buffer, buffer + n);
        const int e = ferror(f) ? (errno ? errno : EIO) : 0;
        fclose(f);
        if (e) {
            *error = strerror(e);
            return nullptr;
        }
    }
    return take(std::move(d), tiff, bare, error);
}

std::unique_ptr<document> document::open_bytes(std::vector<unsigned char> bytes, const open_options &options,
                                               std::string *error, const std::string &name, bool bare) {
    std::unique_ptr<document> d(new document);
    d->name_ = name;
    d->width_ = options.width;
    d->coding_ = options.coding;
    d->align_ = options.align;
    d->bytes_ = std::move(bytes);
    const bool tiff = looks_like_tiff(d->bytes_.data(), d->bytes_.size());
    if (!tiff && looks_like_pdf(d->bytes_.data(), d->bytes_.size())) return take_pdf(std::move(d), error);
    return take(std::move(d), tiff, bare, error);
}

// A TIFF opened from the document's path or bytes; else a bare stream,
// where one is wanted.
std::unique_ptr<document> document::take(std::unique_ptr<document> d, bool tiff, bool bare, std::string *error) {
    if (!tiff && !bare) {
        *error = "not a TIFF file";
        return nullptr;
    }
    if (!tiff) {
        d->kind_ = container::bare;
        return d;
    }
    d->kind_ = container::tiff;
    d->tiff_.reset(new tiff_input);
    const bool opened = d->path_.empty() ? d->tiff_->open_memory(d->bytes_.data(), d->bytes_.size(), d->name_)
                                         : d->tiff_->open(d->path_);
    if (!opened) {
        *error = d->tiff_->error();
        return nullptr;
    }
    return d;
}

// A PDF, through qpdf, from the document's path or bytes.
std::unique_ptr<document> document::take_pdf(std::unique_ptr<document> d, std::string *error) {
#if defined(MORVANE_WITH_PDF)
    d->kind_ = container::pdf;
    d->pdf_.reset(new pdf_input);
    const bool opened = d->path_.empty() ? d->pdf_->open_memory(d->bytes_.data(), d->bytes_.size(), d->name_)
                                         : d->pdf_->open(d->path_);
    if (!opened) {
        *error = d->pdf_->error();
        return nullptr;
    }
    for (size_t i = 0; i < d->pdf_->images().size(); ++i)
        if (d->pdf_->images()[i].ccitt) d->ccitt_.push_back(i);
    return d;
#else
    (void)d;
    *error = NO_PDF_INPUT;
    return nullptr;
#endif
}

uint32_t document::page_count() const {
#if defined(MORVANE_WITH_PDF)
    if (pdf_) return uint32_t(ccitt_.size());
#endif
    return tiff_ ? tiff_->pages() : 1;
}

const std::string &document::walk_fault() const { return tiff_ ? tiff_->error() : no_fault_; }

page_info document::info(uint32_t p) {
    page_info i;
    i.number = p + 1;
    i.kind = kind_;
#if defined(MORVANE_WITH_PDF)
    if (pdf_) {
        if (p >= ccitt_.size()) return i;
        const pdf_image &im = pdf_->images()[ccitt_[p]];
        i.width = uint32_t(im.columns);
        i.length = im.expected_rows();
        i.compression = im.k < 0 ? 4 : 3;
        i.bytes = im.bytes;
        i.black_is_zero = im.inverted();
        i.pdf_page = im.page;
        i.image = im.name;
        i.object = im.object;
        i.refusal = im.refusal;
        i.dpi_x = im.dpi_x;
        i.dpi_y = im.dpi_y;
        return i;
    }
#endif
    if (!tiff_) {
        i.width = uint32_t(width_);
        i.compression = coding_ == bare_coding::g4 ? 4 : coding_ == bare_coding::rle ? 2 : 3;
        i.bytes = path_.empty() || coding_ != bare_coding::g4 ? bytes_.size() : 0;
        if (!path_.empty() && coding_ == bare_coding::g4) {
            long long size = 0;
            if (stat_error(path_, nullptr, nullptr, &size) == 0) i.bytes = uint64_t(size);
        }
        return i;
    }
    const tiff_page t = tiff_->page(p);
    i.width = t.width;
    i.length = long(t.length);
    i.compression = t.compression;
    i.tiled = t.tiled;
    i.blocks = t.blocks();
    i.bytes = t.coded_bytes;
    i.reverse_bits = t.reverse_bits;
    i.black_is_zero = t.black_is_zero;
    i.palette = t.palette;
    i.orientation = t.orientation;
    i.reduced = t.reduced;
    // In pixels an inch, as Pillow gives a TIFF's "dpi"; no unit, no dpi.
    const double per_inch = t.resolution_unit == 2 ? 1 : t.resolution_unit == 3 ? 2.54 : 0;
    if (per_inch > 0 && t.x_resolution > 0 && t.y_resolution > 0) {
        i.dpi_x = t.x_resolution * per_inch;
        i.dpi_y = t.y_resolution * per_inch;
    }
    i.refusal = t.morvane_codec() ? t.refusal : t.not_group4;
    return i;
}

// With `rows` null nothing is kept (check), and other compressions go to
// libtiff's codecs.
page_record document::run(uint32_t p, std::vector<unsigned char> *rows) {
#if defined(MORVANE_WITH_PDF)
    if (pdf_) {
        if (p >= ccitt_.size()) {
            page_record r;
            r.verdict = page_verdict::unreadable;
            r.ending = "no page " + std::to_string(p + 1);
            return r;
        }
        return decode_pdf_image(pdf_.get(), ccitt_[p], &decoder_, rows);
    }
#endif
    if (tiff_) return decode_tiff_page(tiff_.get(), p, &decoder_, rows);
    if (coding_ != bare_coding::g4)
        return decode_bare_group3(bytes_.data(), bytes_.size(), coding_, width_, decoder_.group3(width_, bytes_.size()), rows,
                                  align_);
    if (path_.empty()) return decode_bare_bytes(bytes_.data(), bytes_.size(), width_, &decoder_, rows, align_);
    long long size = 0;
    stat_error(path_, nullptr, nullptr, &size);
    return decode_bare_page(path_, long(size), width_, &decoder_, rows, align_);
}

page_record document::decode(uint32_t p, std::vector<unsigned char> *rows, row_order order) {
    std::vector<unsigned char> dropped;
    // A page refused before its rows are decoded leaves none: no rows of
    // the page decoded before it stay in the caller's vector.
    if (rows) rows->clear();
    page_record r = run(p, rows ? rows : &dropped);
    if (r.rows_width == 0) r.rows_width = r.width;
    if (rows && order == row_order::shown && r.orientation >= 2 && r.orientation <= 8 && r.width > 0) {
        std::vector<unsigned char> shown;
        long count = 0;
        orient_rows(*rows, r.width, long(rows->size() / size_t((r.width + 7) / 8)), r.orientation, &shown,
                    &r.rows_width, &count);
        rows->swap(shown);
    }
    return r;
}

page_record document::check(uint32_t p) { return run(p, nullptr); }

file_report document::check_all(const check_options &options) {
    file_report r;
    r.bytes = path_.empty() ? bytes_.size() : 0;
    if (tiff_) {
        check_tiff(tiff_.get(), name_, options, &decoder_, &r);
        return r;
    }
#if defined(MORVANE_WITH_PDF)
    if (pdf_) {
        check_pdf(pdf_.get(), name_, options, &decoder_, &r);
        return r;
    }
#endif
    add_page(&r, name_, check(0), options.json);
    return r;
}

}  // namespace pages
