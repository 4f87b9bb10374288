// A PDF's images through the decoders; see pdf_decode.h.
#include "pdf_decode.h"

#include <algorithm>
#include <memory>

#include "ending.h"
#include "morvane.h"
#include "codec/g3.h"

namespace pages {

namespace {

constexpr uint64_t MOST_PAGE_BYTES = uint64_t(1) << 30;  // the rows of one image held in memory

// Every pixel of the rows black; the pad bits of each row stay 0.
void fill_black(std::vector<unsigned char> *rows, long width) {
    const size_t stride = size_t(width + 7) / 8;
    const unsigned char last = static_cast<unsigned char>(0xFF << ((8 - width % 8) % 8));
    for (size_t at = 0; at + stride <= rows->size(); at += stride) {
        for (size_t i = 0; i < stride; ++i) (*rows)[at + i] = 0xFF;
        (*rows)[at + stride - 1] = last;
    }
}

// Flips every pixel of the rows; the pad bits of each row stay 0.
void flip_rows(std::vector<unsigned char> *rows, long width) {
    const size_t stride = size_t(width + 7) / 8;
    const unsigned char last = static_cast<unsigned char>(0xFF << ((8 - width % 8) % 8));
    for (size_t at = 0; at + stride <= rows->size(); at += stride) {
        for (size_t i = 0; i < stride; ++i) (*rows)[at + i] = static_cast<unsigned char>(~(*rows)[at + i]);
        (*rows)[at + stride - 1] &= last;
    }
}

page_outcome refused(page_outcome page, page_verdict verdict, const std::string &why) {
    page.verdict = verdict;
    page.ending = why;
    page.rows = 0;
    page.messages.push_back({0, why});
    return page;
}

// Group 4: the whole stream as one block of the library, as a TIFF strip
// of Rows (or Height) rows; with EncodedByteAlign each row's codes start on
// a byte boundary.
page_outcome decode_group4(const pdf_image &im, const std::vector<unsigned char> &data, block_decoder *decoder,
                           std::vector<unsigned char> *rows, page_outcome page) {
    const long expected = im.expected_rows();
    const block_outcome o =
        decoder->decode(data.data(), data.size(), int(im.columns), expected, rows, expected >= 0, im.encoded_byte_align);
    page.decoder = "morvane";
    page.result = o.result;
    page.ending = o.ending;
    if (o.io_error) {
        page.verdict = page_verdict::unreadable;
        page.fault_block = 1;
        page.messages.push_back({1, o.ending});
        return page;
    }
    page.rows = o.clean ? (expected >= 0 ? expected : o.rows) : o.clean_rows;
    if (!o.clean) {
        page.verdict = page_verdict::damaged;
        page.fault_block = 1;
        page.fault_top = page.rows;
        page.fault_bottom = std::max(o.rows, page.rows + 1);
        for (const std::string &m : o.messages) page.messages.push_back({1, m});
        note_group4_fault(&page, 0, 0, long(im.columns), o);
    }
    return page;
}

// Group 3 (K >= 0): the Group 3 codec with PDF's parameters.  Damage does
// not end the image but past DamagedRowsBeforeError damaged rows in a row.
page_outcome decode_group3(const pdf_image &im, const std::vector<unsigned char> &data, t4_decoder *d,
                           std::vector<unsigned char> *rows, page_outcome page) {
    page.decoder = "morvane";
    page.group3 = true;
    t4_params p;
    p.k = im.k;
    p.columns = int(im.columns);
    p.rows = std::max(im.expected_rows(), 0L);
    // With EOLs, EncodedByteAlign's fill bits are zeros before each EOL,
    // which T.4 allows anyway, and the row follows its EOL at once (an EOL
    // ending inside a byte too, as Adobe's and poppler's decoders read it).
    p.encoded_byte_align = im.encoded_byte_align && !im.end_of_line;
    p.end_of_line = im.end_of_line;
    p.end_of_block = im.end_of_block;
    p.black_is_1 = true;  // the coding's black as 1; flipped after, for the page's look
    // It counts only where EOLs let the decoder find the next row.
    p.damaged_rows_before_error = im.end_of_line ? im.damaged_rows_before_error : -1;
    const long written = decode_group3_block(d, p, data.data(), data.size(), rows, MOST_PAGE_BYTES, &page);
    const fax_damage &fax = page.fax;
    if (!d->has_fault) {
        page.rows = written;
        page.ending = "all " + std::to_string(written) + " rows clean";
        return page;
    }
    page.verdict = page_verdict::damaged;
    page.fault_block = 1;
    page.rows = std::max<long>(fax.fault_row - 1, 0);
    page.fault_top = page.rows;
    page.fault_bottom = std::max(written, page.rows + 1);
    page.ending = fax_damage_words(fax);
    if (d->stopped) page.ending += ", decoding stopped (DamagedRowsBeforeError " +
                                   std::to_string(im.damaged_rows_before_error) + ")";
    return page;
}

}  // namespace

page_outcome decode_pdf_image(pdf_input *pdf, size_t i, block_decoder *decoder, std::vector<unsigned char> *rows) {
    if (rows) rows->clear();
    page_outcome page;
    if (i >= pdf->images().size()) return refused(page, page_verdict::unreadable, "no such image");
    const pdf_image &im = pdf->images()[i];
    page.page = im.page;
    page.pdf = true;
    page.image = im.name;
    page.object = im.object;
    page.via = im.via;
    page.within = im.within;
    page.painted = im.painted;
    page.mask_of = im.mask_of;
    page.width = im.ccitt ? im.columns : im.width;
    page.length = im.expected_rows();
    page.blocks = 1;
    page.bytes = im.bytes;
    page.compression = im.ccitt ? (im.k < 0 ? 4 : 3) : 0;
    if (!im.ccitt) return refused(page, page_verdict::not_checked, im.codec);
    if (!im.refusal.empty()) return refused(page, page_verdict::unreadable, im.refusal);
    const long expected = im.expected_rows();
    const size_t stride = size_t(im.columns + 7) / 8;
    if (rows) {
        if (expected > 0 && uint64_t(expected) * stride > MOST_PAGE_BYTES)
            return refused(page, page_verdict::unreadable,
                           std::to_string(expected) + " rows of " + std::to_string(im.columns) +
                               " pixels are more than 1 GiB");
    }
    std::vector<unsigned char> data;
    std::string why;
    if (!pdf->read_data(i, &data, &why)) {
        page.decoder = "morvane";
        page.verdict = page_verdict::damaged;
        page.fault_block = 1;
        // The reason is the ending, said once (no message of a decoder).
        page.ending = why;
        return page;
    }
    page.bytes = data.size();
    page = im.k < 0 ? decode_group4(im, data, decoder, rows, page) : decode_group3(im, data, decoder->group3(im.columns, data.size()), rows, page);
    if (page.verdict == page_verdict::clean && page.rows == 0) {
        // No row at all (a Height of 0 and only EOLs, say): nothing that
        // the page shows; damage to check and to the command alike.
        page.verdict = page_verdict::damaged;
        page.fault_block = 1;
        page.fault_top = 0;
        page.fault_bottom = 1;
        page.ending = "Rows " + std::to_string(im.rows) + ", Height " + std::to_string(im.height);
        page.messages.push_back({1, "no row decoded"});
    }
    // The rows as the page shows them: the colour space's look of the
    // coding's black and white.
    if (!im.colour_note.empty()) page.notes.push_back(im.colour_note);
    if (rows && im.flat()) {
        if (im.black_sample[0]) fill_black(rows, im.columns);
        else std::fill(rows->begin(), rows->end(), 0);
    } else if (rows && im.inverted()) {
        flip_rows(rows, im.columns);
    }
    return page;
}

}  // namespace pages
