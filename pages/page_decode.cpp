// Pages, block by block.
#include "page_decode.h"

#include "ending.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace pages {

namespace {

constexpr uint64_t MOST_PAGE_BYTES = uint64_t(1) << 30;  // the rows of one page held in memory

// Copies `bits` bits from src (from bit 0) into dst from bit `at`, first
// pixel in the top bit.  Tiles are 16 pixels wide times a whole number, so
// `at` is a whole byte but for damaged files.
void copy_bits(const unsigned char *src, unsigned char *dst, uint64_t at, uint64_t bits) {
    if (at % 8 == 0) {
        memcpy(dst + at / 8, src, size_t(bits / 8));
        for (uint64_t i = bits / 8 * 8; i < bits; ++i)
            if (src[i / 8] & (0x80 >> (i % 8))) dst[(at + i) / 8] |= uint8_t(0x80 >> ((at + i) % 8));
        return;
    }
    for (uint64_t i = 0; i < bits; ++i)
        if (src[i / 8] & (0x80 >> (i % 8))) dst[(at + i) / 8] |= uint8_t(0x80 >> ((at + i) % 8));
}

// PBM's 1 is black; with BlackIsZero the coded 1 bits are white.  The pad
// bits of each row stay 0.
void invert_rows(std::vector<unsigned char> *rows, size_t start, long width) {
    const size_t stride = size_t(width + 7) / 8;
    const unsigned char last = static_cast<unsigned char>(0xFF << ((8 - width % 8) % 8));
    for (size_t at = start; at + stride <= rows->size(); at += stride) {
        for (size_t i = 0; i < stride; ++i) (*rows)[at + i] = static_cast<unsigned char>(~(*rows)[at + i]);
        (*rows)[at + stride - 1] &= last;
    }
}

void note_block(page_outcome *page, uint32_t b, const block_outcome &o) {
    for (const std::string &m : o.messages) page->messages.push_back({b + 1, m});
}

}  // namespace

void note_group4_fault(page_outcome *page, uint32_t b, long top, long width, const block_outcome &o) {
    if (o.clean || o.io_error || o.fault_row <= 0) return;
    const long row = top + o.fault_row;
    fax_damage &f = page->fax;
    if (f.has_fault && f.fault_row <= row) return;
    f.has_fault = true;
    f.fault_row = row;
    f.fault_block = b + 1;
    f.fault_byte = o.fault_byte;
    f.fault_text = o.judged ? judged_fault_words(o, row, width) : o.fault_text;
}

namespace {

// The page's rows that block b covers: the damaged region of a report.
void mark_fault(page_outcome *page, const tiff_page &layout, uint32_t b) {
    const uint64_t top = layout.block_top(b);
    page->fault_top = long(top);
    page->fault_bottom = long(std::min<uint64_t>(layout.length, top + layout.block_length));
}

// Every block through libtiff's codec: the first error, or warning of the
// codec, is the page's fault.  The rows before the faulty strip are clean;
// of a faulty tile row, none.
page_outcome check_with_libtiff(tiff_input *tiff, const tiff_page &layout, page_outcome page) {
    page.decoder = "libtiff";
    std::vector<unsigned char> buffer;
    std::string error;
    for (uint32_t b = 0; b < layout.blocks(); ++b) {
        if (tiff->decode_block_with_libtiff(layout, b, &buffer, &error)) continue;
        page.verdict = page_verdict::damaged;
        page.fault_block = b + 1;
        mark_fault(&page, layout, b);
        page.ending = error;
        page.messages.push_back({b + 1, error});
        page.rows = long(layout.block_top(b));
        return page;
    }
    page.rows = long(layout.length);
    page.ending = layout.blocks() ? "decoded by libtiff" : "no rows";
    return page;
}

// The codec's notes on the block just decoded (rows read otherwise than as
// coded, none damaged), into the page's notes after `where`.
void add_group3_notes(const t4_decoder *d, const std::string &where, page_outcome *page) {
    for (int kind = 0; kind < T4_NOTES; ++kind) {
        char text[200];
        if (t4_note_text(d, kind, text, sizeof text)) page->notes.push_back(where + text);
    }
}

// Whether a block starts with an EOL: fill bits (zeros), at least eleven
// zeros in all, then a 1.
bool starts_with_eol(const std::vector<unsigned char> &bytes) {
    size_t zeros = 0;
    for (unsigned char c : bytes) {
        if (c == 0) {
            zeros += 8;
            continue;
        }
        int lead = 0;
        while (!(c & (0x80 >> lead))) ++lead;
        return zeros + size_t(lead) >= 11;
    }
    return false;
}

// Whether the codec reads the block with `p` to its rows with no fault and
// no EOL.
bool decodes_clean(t4_decoder *d, const t4_params &p, const std::vector<unsigned char> &bytes,
                   std::vector<unsigned char> *row) {
    t4_begin(d, p, bytes.data(), bytes.size());
    for (;;) {
        const t4_status status = t4_next_row(d, row->data());
        if (status == t4_status::end || status == t4_status::error || d->has_fault) break;
    }
    return !d->has_fault && d->row == p.rows && d->eols == 0;
}

// The codec's parameters for block b of a Group 3 page: TIFF's
// Compression 3 has an EOL before each row (and a tag bit after it with
// T4Options bit 0), 2 and 32771 none, each row on a byte or a 16-bit
// boundary.  Each block is a stream of its own, its first row 1D.
static_assert(COMPRESSION_CCITTRLE == 2 && COMPRESSION_CCITTFAX3 == 3 && COMPRESSION_CCITTRLEW == 32771,
              "t4_params_of_tiff takes TIFF's Compression values");
t4_params group3_params(const tiff_page &layout, uint32_t b, long page_rows_here) {
    t4_params p = t4_params_of_tiff(uint16_t(layout.compression), uint32_t(layout.t4_options), int(layout.block_width),
                                    layout.tiled ? long(layout.block_length) : page_rows_here);
    p.first_row = long(layout.block_top(b)) + 1;
    return p;
}

// A Group 3 page, block by block through the Group 3 codec.  Damage does
// not end the page: each row is damaged, missing or good, and the counts
// are of the page's rows (a row is damaged when it is in any of its tiles).
page_outcome decode_group3(tiff_input *tiff, const tiff_page &layout, block_decoder *decoder, std::vector<unsigned char> *rows,
                           page_outcome page) {
    page.decoder = "morvane";
    page.group3 = true;
    page.bad_fax_lines = layout.bad_fax_lines;
    page.consecutive_bad_fax_lines = layout.consecutive_bad_fax_lines;
    page.clean_fax_data = layout.clean_fax_data;
    const size_t stride = size_t(layout.width + 7) / 8, block_stride = size_t(layout.block_width + 7) / 8;
    if (rows) rows->assign(size_t(layout.length) * stride, 0);
    // The rows of the tile row (or strip) being decoded, each damaged or
    // not, as many as its blocks gave (the data bounds them, whatever the
    // tags claim); rows past them in some block are missing.  Counted into
    // the page's figures, in order, when the tile row is done.
    enum : uint8_t { GOOD, DAMAGED };
    std::vector<uint8_t> state;
    long given = 0;  // rows that every block of the tile row gave
    long run = 0;
    std::vector<unsigned char> bytes, row(block_stride);
    fax_damage &fax = page.fax;
    long kept = 0;
    const auto first_fault = [&](uint32_t b, long row_number, unsigned long byte, const std::string &text) {
        if (fax.has_fault) return;
        fax.has_fault = true;
        fax.fault_row = row_number;
        fax.fault_block = b + 1;
        fax.fault_byte = byte;
        fax.fault_text = text;
        page.fault_block = b + 1;
        mark_fault(&page, layout, b);
    };
    struct {
        uint32_t blocks = 0, first = 0;
        const char *reading = nullptr;  // the last one's
    } eol_less;
    for (uint32_t b = 0; b < layout.blocks(); ++b) {
        const uint32_t column = b % layout.across;
        const uint64_t top = layout.block_top(b);
        const long page_rows_here = long(std::min<uint64_t>(layout.block_length, layout.length - top));
        if (column == 0) {
            state.clear();
            given = page_rows_here;
        }
        long y = 0;
        if (!tiff->read_block(layout, b, &bytes)) {
            page.messages.push_back({b + 1, tiff->error()});
            first_fault(b, long(top) + 1, 0, tiff->error());
        } else {
            // The codec's lists for this block's data (a few bytes code a few
            // changes a row, however wide the page says it is).
            t4_decoder *d = decoder->group3(std::max<long>(layout.width, layout.block_width), bytes.size());
            t4_params p = group3_params(layout, b, page_rows_here);
            // Compression 3 with no EOL where the block starts: some
            // writers label rows coded without EOLs (1D rows back to back,
            // or CCITT RLE's rows from a byte) as T.4.  Such a reading is
            // kept where it decodes the block's rows cleanly.
            const char *reading = nullptr;
            if (layout.compression == COMPRESSION_CCITTFAX3 && !bytes.empty() && !starts_with_eol(bytes)) {
                t4_params without = p;
                without.end_of_line = false;
                for (const bool aligned : {false, true}) {
                    without.encoded_byte_align = aligned;
                    if (!decodes_clean(d, without, bytes, &row)) continue;
                    p = without;
                    reading = aligned ? "read as rows without EOLs, each from a byte (as Compression 2)"
                                      : "read as rows without EOLs, back to back";
                    break;
                }
            }
            t4_begin(d, p, bytes.data(), bytes.size());
            for (;;) {
                const t4_status status = t4_next_row(d, row.data());
                if (const char *m = t4_message(d)) {
                    if (kept++ < KEPT_MESSAGES) page.messages.push_back({b + 1, std::string(m, strcspn(m, "\n"))});
                }
                if (status == t4_status::end || status == t4_status::error) break;
                if (y >= page_rows_here) {  // a tile's rows below the page
                    ++y;
                    continue;
                }
                if (size_t(y) >= state.size()) state.push_back(GOOD);
                const uint64_t left = uint64_t(column) * layout.block_width;
                const uint64_t bits = std::min<uint64_t>(layout.block_width, layout.width - left);
                unsigned char *to = rows ? &(*rows)[size_t(top + y) * stride] : nullptr;
                if (status == t4_status::damaged_row) {
                    state[size_t(y)] = DAMAGED;
                    // The codec copies the row above within the block; the
                    // first row of a block copies the page's row above.
                    // (Blocks start on a byte: tiles are 16 pixels wide times n.)
                    if (to && y == 0 && top > 0) {
                        copy_bits(to - stride + left / 8, to, left, bits);
                        ++y;
                        continue;
                    }
                }
                if (to) copy_bits(row.data(), to, left, bits);
                ++y;
            }
            if (d->has_fault) first_fault(b, d->fault_row, d->fault_byte, d->fault_text);
            const std::string where = std::string(page.block_word()) + " " + std::to_string(b + 1) + ": ";
            if (reading) {  // one note for the page: the first such block, and how many
                if (eol_less.blocks++ == 0) eol_less.first = b + 1;
                eol_less.reading = reading;
            }
            add_group3_notes(d, where, &page);
        }
        given = std::min(given, std::min(y, page_rows_here));
        if (column + 1 < layout.across) continue;
        // The tile row's rows in order: damaged, good, or missing in a
        // block (a missing row ends a run of damaged ones).
        for (long r = 0; r < page_rows_here; ++r) {
            const bool damaged = size_t(r) < state.size() && state[size_t(r)] == DAMAGED;
            if (damaged) {
                ++fax.damaged_rows;
                fax.consecutive_damaged_rows = std::max(fax.consecutive_damaged_rows, ++run);
                continue;
            }
            run = 0;
            if (r >= given) {  // the rest of the tile row: missing
                fax.missing_rows += page_rows_here - r;
                for (long q = r; q < page_rows_here && size_t(q) < state.size(); ++q)
                    if (state[size_t(q)] == DAMAGED) {
                        --fax.missing_rows;
                        ++fax.damaged_rows;
                    }
                break;
            }
        }
    }
    if (eol_less.blocks)
        page.notes.push_back("Compression 3 with no EOL in " + std::to_string(eol_less.blocks) + " of " +
                             std::to_string(layout.blocks()) + " " + page.block_word() + "s (from " +
                             page.block_word() + " " + std::to_string(eol_less.first) + "): " + eol_less.reading);
    if (rows && layout.black_is_zero) invert_rows(rows, 0, layout.width);
    if (layout.blocks() == 0) {
        page.ending = "no rows";
        return page;
    }
    if (!fax.has_fault) {
        page.rows = long(layout.length);
        page.ending = "all " + std::to_string(layout.length) + " rows clean";
        return page;
    }
    page.verdict = page_verdict::damaged;
    // A tile's rows reach below the page: a fault there leaves every row
    // of the page clean before it.
    page.rows = std::min<long>(std::max<long>(fax.fault_row - 1, 0), long(layout.length));
    page.ending = fax_damage_words(fax);
    // TIFF Class F's tags that say the page is clean when it is not.
    if (page.clean_fax_data == 0)
        page.fax_tags_fault = "CleanFaxData 0 says the page is clean: " + page.ending;
    else if (page.bad_fax_lines == 0)
        page.fax_tags_fault = "BadFaxLines 0 says the page is clean: " + page.ending;
    if (!page.fax_tags_fault.empty()) page.notes.push_back(page.fax_tags_fault);
    return page;
}

}  // namespace

long decode_group3_block(t4_decoder *d, const t4_params &p, const unsigned char *bytes, size_t size,
                         std::vector<unsigned char> *rows, uint64_t most_bytes, page_outcome *page) {
    std::vector<unsigned char> row(size_t(p.columns + 7) / 8);
    t4_begin(d, p, bytes, size);
    long written = 0, kept = 0;
    for (;;) {
        const t4_status status = t4_next_row(d, row.data());
        if (const char *m = t4_message(d))
            if (kept++ < KEPT_MESSAGES) page->messages.push_back({1, std::string(m, strcspn(m, "\n"))});
        if (status == t4_status::end || status == t4_status::error) break;
        ++written;
        if (rows) {
            if (rows->size() + row.size() > most_bytes) break;
            rows->insert(rows->end(), row.begin(), row.end());
        }
    }
    add_group3_notes(d, "", page);
    fax_damage &fax = page->fax;
    fax.damaged_rows = d->damaged_rows;
    fax.consecutive_damaged_rows = d->longest_consecutive;
    fax.missing_rows = d->missing_rows;
    if (d->has_fault) {
        fax.has_fault = true;
        fax.fault_row = d->fault_row;
        fax.fault_block = 1;
        fax.fault_byte = d->fault_byte;
        fax.fault_text = d->fault_text;
    }
    return written;
}

void orient_rows(const std::vector<unsigned char> &rows, long width, long count, uint16_t orientation,
                 std::vector<unsigned char> *shown, long *shown_width, long *shown_count) {
    const uint64_t w = width > 0 ? uint64_t(width) : 0, n = count > 0 ? uint64_t(count) : 0;
    // No rows: nothing to turn, and no image of rows without width.
    const bool turns = orientation_turns(orientation) && n > 0;
    const uint64_t out_w = turns ? n : w, out_n = turns ? w : n;
    *shown_width = long(out_w);
    *shown_count = long(out_n);
    const size_t stride = size_t(w + 7) / 8, out_stride = size_t(out_w + 7) / 8;
    if (orientation < 2 || orientation > 8) {
        shown->assign(rows.begin(), rows.begin() + long(std::min(rows.size(), size_t(n) * stride)));
        return;
    }
    shown->assign(out_stride * size_t(out_n), 0);
    // Each black pixel of stored row r, column c to its place (x, y).
    for (uint64_t r = 0; r < n; ++r) {
        const unsigned char *row = &rows[size_t(r) * stride];
        for (size_t i = 0; i < stride; ++i) {
            if (!row[i]) continue;
            for (uint64_t c = uint64_t(i) * 8; c < uint64_t(i) * 8 + 8 && c < w; ++c) {
                if (!(row[i] & (0x80 >> (c % 8)))) continue;
                uint64_t x = c, y = r;
                switch (orientation) {
                case 2: x = w - 1 - c; break;
                case 3: x = w - 1 - c; y = n - 1 - r; break;
                case 4: y = n - 1 - r; break;
                case 5: x = r; y = c; break;
                case 6: x = n - 1 - r; y = c; break;
                case 7: x = n - 1 - r; y = w - 1 - c; break;
                case 8: x = r; y = w - 1 - c; break;
                default: break;
                }
                (*shown)[size_t(y) * out_stride + size_t(x / 8)] |= static_cast<unsigned char>(0x80 >> (x % 8));
            }
        }
    }
}

std::string fax_damage_words(const fax_damage &fax) {
    const auto rows_of = [](long n, const char *what) {
        return std::to_string(n) + " " + what + (n == 1 ? " row" : " rows");
    };
    std::string words = rows_of(fax.damaged_rows, "damaged") + " (at most " +
                        std::to_string(fax.consecutive_damaged_rows) + " in a row)";
    if (fax.missing_rows) words += ", " + rows_of(fax.missing_rows, "missing");
    return words;
}

page_outcome decode_tiff_page(tiff_input *tiff, uint32_t p, block_decoder *decoder,
                              std::vector<unsigned char> *rows) {
    page_outcome page;
    page.page = p + 1;
    const tiff_page layout = tiff->page(p);
    page.width = layout.width;
    page.length = layout.length;
    page.tiled = layout.tiled;
    page.blocks = layout.blocks();
    page.bytes = layout.coded_bytes;
    const auto refuse = [&](const std::string &why) {
        page.verdict = page_verdict::unreadable;
        page.ending = why;
        page.rows = 0;
        page.messages.push_back({0, why});
        return page;
    };
    page.compression = layout.compression;
    page.notes = layout.notes;
    page.orientation = layout.unreadable_directory ? 0 : layout.orientation;
    page.rows_width = layout.width;
    if (layout.unreadable_directory) {
        // The walk of the directories ends here: a fault of the file.
        page.walk_ended = true;
        refuse("page " + std::to_string(p + 1) + ": " + layout.refusal);
        page.verdict = page_verdict::damaged;
        return page;
    }
    if (layout.reduced && !layout.morvane_codec()) {
        refuse("a reduced-resolution image (NewSubfileType 1): " + layout.not_group4);
        page.verdict = page_verdict::skipped;
        return page;
    }
    if (layout.group3) {
        if (!layout.refusal.empty()) return refuse(layout.refusal);
        if (rows && uint64_t(layout.length) * ((layout.width + 7) / 8) > MOST_PAGE_BYTES)
            return refuse(std::to_string(layout.length) + " rows of " + std::to_string(layout.width) +
                          " pixels are more than 1 GiB");
        return decode_group3(tiff, layout, decoder, rows, page);
    }
    if (!layout.group4) {
        if (rows) return refuse(layout.not_group4);  // the decode command decodes CCITT pages only
        if (!layout.libtiff_codec) {
            refuse(layout.refusal);
            page.verdict = page_verdict::not_checked;
            return page;
        }
        if (!layout.refusal.empty()) {  // a directory that lies about its blocks
            page.decoder = "libtiff";
            refuse(layout.refusal);
            page.verdict = page_verdict::damaged;
            return page;
        }
        return check_with_libtiff(tiff, layout, page);
    }
    if (!layout.refusal.empty()) return refuse(layout.refusal);
    page.decoder = "morvane";
    const size_t stride = size_t(layout.width + 7) / 8;
    if (rows) {
        // What memory should not hold.  Strips of any height are written
        // whole (the decoder's write limit is lifted for them).
        if (uint64_t(layout.length) * stride > MOST_PAGE_BYTES)
            return refuse(std::to_string(layout.length) + " rows of " + std::to_string(layout.width) +
                          " pixels are more than 1 GiB");
        rows->clear();
    }

    std::vector<unsigned char> bytes, tile_rows;
    const size_t tile_stride = size_t(layout.block_width + 7) / 8;
    // The first fault of the page; the blocks' ending and result until then.
    const auto fault = [&](uint32_t b, const std::string &ending, int result) {
        if (page.fault_block) return;
        page.verdict = page_verdict::damaged;
        page.fault_block = b + 1;
        page.ending = ending;
        page.result = result;
        mark_fault(&page, layout, b);
    };
    // Of the tile row being decoded: the rows every tile has clean, and kept.
    long row_clean = 0, row_kept = 0;
    // The strips' rows are kept until a strip holds more than the decoder wrote.
    std::vector<unsigned char> *keep = rows;
    for (uint32_t b = 0; b < layout.blocks(); ++b) {
        const uint32_t column = b % layout.across;
        const uint64_t top = layout.block_top(b);
        const long page_rows_here = long(std::min<uint64_t>(layout.block_length, layout.length - top));
        if (layout.tiled && column == 0) {
            row_clean = row_kept = page_rows_here;
            if (rows) rows->resize(size_t(top + page_rows_here) * stride, 0);
        }
        const long expected = layout.block_rows(b);
        const unsigned char *data = nullptr;
        size_t size = 0;
        const bool readable = tiff->block_bytes(layout, b, &bytes, &data, &size);
        const size_t before = keep ? keep->size() : 0;
        // The block's outcome, made in its place (no outcome copied a strip).
        block_outcome o = !readable    ? block_outcome()
                          : !layout.tiled ? decoder->decode(data, size, int(layout.width), expected, keep)
                                          : block_outcome();
        if (!readable) {
            o.ending = tiff->error();
            o.messages.push_back(tiff->error());
        } else if (!layout.tiled) {
            // The first strip's rows became the page's buffer (classify):
            // room for the page's rows then, in one growth, not a doubling
            // at a time.  As many as the codes can hold (a row takes a bit
            // at least), whatever the tags claim; without the room the rows
            // grow as before.
            if (keep && b == 0 && layout.blocks() > 1) {
                const uint64_t most = std::min<uint64_t>(layout.length, layout.coded_bytes * 8);
                try {
                    keep->reserve(size_t(most * stride));
                } catch (const std::bad_alloc &) {
                }
            }
            const long kept_here = keep ? long((keep->size() - before) / stride) : 0;
            if (keep && o.rows > kept_here) {
                // The decoder decoded rows that it did not write.  A
                // strip's write limit is its height (block_decoder), so
                // every row of a strip of any height is written; should one
                // not be, the rows written are kept and the rest of the
                // page is checked, not kept.
                page.written_rows = long(top) + kept_here;
                page.written_note = "rows 1 to " + std::to_string(page.written_rows) + " of " +
                                    std::to_string(layout.length) + " written: strip " + std::to_string(b + 1) +
                                    " holds " + std::to_string(expected) + " rows, and the decoder wrote the first " +
                                    std::to_string(kept_here);
                keep = nullptr;
            }
        } else {
            // A tile's rows land at its column of the page.
            tile_rows.clear();
            o = decoder->decode(data, size, int(layout.block_width), expected, rows ? &tile_rows : nullptr);
            const uint64_t left = uint64_t(column) * layout.block_width;
            const uint64_t bits = std::min<uint64_t>(layout.block_width, layout.width - left);
            if (rows)
                for (long y = 0; y < page_rows_here && size_t(y + 1) * tile_stride <= tile_rows.size(); ++y)
                    copy_bits(&tile_rows[size_t(y) * tile_stride], &(*rows)[size_t(top + y) * stride], left, bits);
        }
        if (o.io_error) {
            page.verdict = page_verdict::unreadable;
            page.fault_block = b + 1;
            page.ending = o.ending;
            page.messages.push_back({b + 1, o.ending});
            return page;
        }
        if (!page.fault_block) {
            page.result = o.result;
            if (o.clean)
                page.ending = std::move(o.ending);  // no longer needed by the block
            else
                page.ending = o.ending;
        }
        if (!o.clean) {
            fault(b, o.ending, o.result);
            note_block(&page, b, o);
            note_group4_fault(&page, b, long(top), long(layout.tiled ? layout.block_width : layout.width), o);
        }
        if (!layout.tiled) {
            page.rows += o.clean ? expected : o.clean_rows;
            if (!o.clean) break;
            continue;
        }
        // A tile row is whole when every tile of it is; a fault ends the
        // page after the tiles beside it, which hold the rest of its rows.
        if (!o.clean) {
            row_clean = std::min(row_clean, std::min(long(o.clean_rows), page_rows_here));
            row_kept = std::min(row_kept, std::min(long(o.rows), page_rows_here));
        }
        if (column + 1 < layout.across) continue;
        if (!page.fault_block) {
            page.rows = long(top) + page_rows_here;
            continue;
        }
        page.rows = long(top) + row_clean;
        if (rows) rows->resize(size_t(long(top) + row_kept) * stride);
        break;
    }
    if (rows && layout.tiled && page.verdict == page_verdict::clean) rows->resize(size_t(layout.length) * stride);
    if (rows && layout.black_is_zero) invert_rows(rows, 0, layout.width);
    if (layout.blocks() == 0) page.ending = "no rows";
    return page;
}

namespace {
page_outcome bare_page(const block_outcome &o, long size, int width) {
    page_outcome page;
    page.width = width;
    page.blocks = 1;
    page.bytes = uint64_t(size);
    page.decoder = "morvane";
    page.result = o.result;
    page.rows = o.clean ? o.rows : o.clean_rows;
    page.ending = o.ending;
    if (o.io_error) {
        page.verdict = page_verdict::unreadable;
        page.messages.push_back({0, o.ending});
    } else if (!o.clean) {
        page.verdict = page_verdict::damaged;
        page.fault_block = 1;
        page.fault_top = page.rows;  // a bare stream's damage: from the first faulty row on
        page.fault_bottom = std::max(o.rows, page.rows + 1);
        note_block(&page, 0, o);
        note_group4_fault(&page, 0, 0, width, o);
    }
    return page;
}
}  // namespace

page_outcome decode_bare_page(const std::string &path, long size, int width, block_decoder *decoder,
                              std::vector<unsigned char> *rows, bool align) {
    if (rows) rows->clear();
    return bare_page(decoder->decode_file(path, size, width, -1, rows, align), size, width);
}

page_outcome decode_bare_bytes(const unsigned char *bytes, size_t size, int width, block_decoder *decoder,
                               std::vector<unsigned char> *rows, bool align) {
    if (rows) rows->clear();
    return bare_page(decoder->decode(bytes, size, width, -1, rows, false, align), long(size), width);
}

}  // namespace pages
