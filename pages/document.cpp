// Documents and their pages; see pages.h.
#include "pages.h"

#include <cerrno>
#include <cstring>

#include "platform.h"

namespace pages {

document::~document() = default;

std::unique_ptr<document> document::open(const std::string &path, const open_options &options, std::string *error,
                                         bool bare) {
    std::unique_ptr<document> d(new document);
    d->name_ = path;
    d->path_ = path;
    d->width_ = options.width;
    unsigned char head[4] = {0, 0, 0, 0};
    size_t got = 0;
    if (FILE *f = open_read(path)) {
        got = fread(head, 1, sizeof head, f);
        fclose(f);
    } else {
        *error = strerror(errno);
        return nullptr;
    }
    if (looks_like_tiff(head, got)) {
        d->kind_ = container::tiff;
        d->tiff_.reset(new tiff_input);
        if (!d->tiff_->open(path)) {
            *error = d->tiff_->error();
            return nullptr;
        }
        return d;
    }
    if (!bare) {
        *error = "not a TIFF file";
        return nullptr;
    }
    d->kind_ = container::bare;
    return d;
}

std::unique_ptr<document> document::open_bytes(std::vector<unsigned char> bytes, const open_options &options,
                                               std::string *error, const std::string &name, bool bare) {
    std::unique_ptr<document> d(new document);
    d->name_ = name;
    d->width_ = options.width;
    d->bytes_ = std::move(bytes);
    if (looks_like_tiff(d->bytes_.data(), d->bytes_.size())) {
        d->kind_ = container::tiff;
        d->tiff_.reset(new tiff_input);
        if (!d->tiff_->open_memory(d->bytes_.data(), d->bytes_.size(), name)) {
            *error = d->tiff_->error();
            return nullptr;
        }
        return d;
    }
    if (!bare) {
        *error = "not a TIFF file";
        return nullptr;
    }
    d->kind_ = container::bare;
    return d;
}

uint32_t document::page_count() const { return tiff_ ? tiff_->pages() : 1; }

const std::string &document::walk_fault() const { return tiff_ ? tiff_->error() : no_fault_; }

page_info document::info(uint32_t p) {
    page_info i;
    i.number = p + 1;
    if (!tiff_) {
        i.width = uint32_t(width_);
        i.bytes = path_.empty() ? bytes_.size() : 0;
        if (!path_.empty()) {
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
    i.reduced = t.reduced;
    i.refusal = t.group4 ? t.refusal : t.not_group4;
    return i;
}

page_record document::decode(uint32_t p, std::vector<unsigned char> *rows) {
    static std::vector<unsigned char> unused;
    std::vector<unsigned char> *to = rows ? rows : &unused;
    if (tiff_) return decode_tiff_page(tiff_.get(), p, &decoder_, to);
    if (!path_.empty()) {
        long long size = 0;
        stat_error(path_, nullptr, nullptr, &size);
        return decode_bare_page(path_, long(size), width_, &decoder_, to);
    }
    return decode_bare_bytes(bytes_.data(), bytes_.size(), width_, &decoder_, to);
}

page_record document::check(uint32_t p) {
    if (tiff_) return decode_tiff_page(tiff_.get(), p, &decoder_, nullptr);
    if (!path_.empty()) {
        long long size = 0;
        stat_error(path_, nullptr, nullptr, &size);
        return decode_bare_page(path_, long(size), width_, &decoder_, nullptr);
    }
    return decode_bare_bytes(bytes_.data(), bytes_.size(), width_, &decoder_, nullptr);
}

file_report document::check_all(const check_options &options) {
    file_report r;
    r.bytes = path_.empty() ? bytes_.size() : 0;
    if (tiff_) {
        check_tiff(tiff_.get(), name_, options, &decoder_, &r);
        return r;
    }
    add_page(&r, name_, check(0), options.json);
    return r;
}

}  // namespace pages
