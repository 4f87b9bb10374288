// Writes the TIFF fixtures of the TIFF tests into DIR, every one made by
// libtiff, with DIR/manifest.tsv of "KIND<TAB>FILE<TAB>PAGES<TAB>TEXT":
//   good      pages decoded by libtiff into FILE.N.pbm (N from 1), the oracle
//   refused   a page the command refuses; TEXT is the reason it gives
//   damaged   a strip or tile with a fault; TEXT is "PAGE STRIP|TILE N LOW HIGH
//             MESSAGE" (tab-separated): the page's rows clean before it are
//             from LOW to HIGH, and the command's message starts MESSAGE
//   unreadable  a file that is no TIFF, or cut short
//   make_tiffs DIR [--small]
// --small makes every page a few dozen rows, for the fuzzer's seeds.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "libtiff_g4.h"
#include "tiff_pages.h"

namespace {

std::string dir;
std::ofstream manifest;
int failures = 0;

void fail(const std::string &what) {
    fprintf(stderr, "make_tiffs: %s\n", what.c_str());
    ++failures;
}

// A good file: written, decoded by libtiff, and libtiff's pages must be
// the pages drawn (else the oracle itself would be wrong).
void good(const std::string &name, const char *mode, const std::vector<tiff_sheet> &sheets,
          const std::vector<tiff_layout> &layouts) {
    const std::string path = dir + "/" + name;
    if (!write_tiff(path, mode, sheets, layouts)) return fail("libtiff cannot write " + name);
    const std::vector<tiff_sheet> decoded = libtiff_sheets(path);
    if (decoded.size() != sheets.size()) return fail(name + ": libtiff reads back another page count");
    for (size_t p = 0; p < decoded.size(); ++p) {
        if (decoded[p].rows != sheets[p].rows) fail(name + ": libtiff decodes page " + std::to_string(p + 1) + " differently");
        write_pbm(path + "." + std::to_string(p + 1) + ".pbm", decoded[p]);
    }
    manifest << "good\t" << name << "\t" << sheets.size() << "\t-\n";
}

std::vector<uint8_t> encode_rows(const tiff_sheet &s, int top, int rows) {
    std::vector<uint8_t> part(s.rows.begin() + long(size_t(top) * size_t(s.stride())),
                              s.rows.begin() + long(size_t(top + rows) * size_t(s.stride())));
    std::vector<uint8_t> stream;
    if (!libtiff_g4_encode(s.width, rows, part, (dir + "/scratch.tif").c_str(), &stream)) fail("libtiff cannot encode");
    return stream;
}

// The stream without its EOFB (two EOLs, 000000000001 000000000001, the
// last 24 bits up to the last 1 bit), or with only its first EOL
// (keep = 12), padded with 0 bits to a byte.
std::vector<uint8_t> without_eofb(std::vector<uint8_t> s, long keep = 0) {
    long last = long(s.size()) * 8 - 1;
    while (last >= 0 && !(s[size_t(last / 8)] & (0x80 >> (last % 8)))) --last;
    const long eofb = last + 1 - 24;
    if (eofb < 0 || !(s[size_t((eofb + 11) / 8)] & (0x80 >> ((eofb + 11) % 8)))) {
        fail("no EOFB at the end of a stream");
        return s;
    }
    const long cut = eofb + keep;
    s.resize(size_t((cut + 7) / 8));
    if (cut % 8) s.back() &= uint8_t(0xFF << (8 - cut % 8));
    return s;
}

// A page written strip by strip from given streams, raw.
bool raw_page(TIFF *tif, const tiff_sheet &s, const tiff_layout &l, const std::vector<std::vector<uint8_t>> &strips,
              uint16_t page, uint16_t pages) {
    set_page_fields(tif, s, l, page, pages);
    bool ok = true;
    for (size_t i = 0; i < strips.size(); ++i) {
        std::vector<uint8_t> copy = strips[i];
        ok = ok && TIFFWriteRawStrip(tif, uint32_t(i), copy.data(), tmsize_t(copy.size())) == tmsize_t(copy.size());
    }
    return ok && TIFFWriteDirectory(tif) != 0;
}

std::vector<std::vector<uint8_t>> strips_of(const tiff_sheet &s, int rps) {
    std::vector<std::vector<uint8_t>> v;
    for (int y = 0; y < s.height; y += rps) v.push_back(encode_rows(s, y, std::min(rps, s.height - y)));
    return v;
}

void line(const char *kind, const std::string &name, int pages, const std::string &text) {
    manifest << kind << "\t" << name << "\t" << pages << "\t" << text << "\n";
}

// Sets the value of a one-value LONG tag in the first directory of a
// classic little-endian TIFF.
bool patch_tag(std::vector<uint8_t> *t, uint16_t tag, uint32_t value) {
    const auto u16 = [&](size_t at) { return uint32_t((*t)[at] | (*t)[at + 1] << 8); };
    const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    const size_t ifd = u32(4);
    for (uint32_t e = 0, n = u16(ifd); e < n; ++e) {
        const size_t at = ifd + 2 + 12 * e;
        if (u16(at) == tag && u32(at + 4) == 1 && u16(at + 2) == TIFF_LONG) {
            for (int i = 0; i < 4; ++i) (*t)[at + 8 + size_t(i)] = uint8_t(value >> (8 * i));
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3 || (argc == 3 && strcmp(argv[2], "--small") != 0)) {
        fprintf(stderr, "usage: make_tiffs DIR [--small]\n");
        return 2;
    }
    dir = argv[1];
    const bool small = argc == 3;
    const int k = small ? 8 : 1;  // sizes divided by k
    manifest.open(dir + "/manifest.tsv");
    TIFFSetWarningHandler(nullptr);

    const tiff_sheet fax = draw_sheet(sheet_kind::fax, 1728 / k, 600 / k, 1);
    const tiff_sheet scan = draw_sheet(sheet_kind::scan, 2480 / k, 300 / k, 2);
    const tiff_sheet photo = draw_sheet(sheet_kind::photo, 800 / k, 200 / k, 3);
    const tiff_sheet odd = draw_sheet(sheet_kind::scan, 1001 / k, 150 / k, 4);
    tiff_layout strips64, strips100, one, lsb, biz, lsb_biz, odd37, tiles;
    strips64.rows_per_strip = 64 / uint32_t(k);
    strips100.rows_per_strip = 100 / uint32_t(k);
    strips100.lsb_first = true;
    biz.black_is_zero = true;
    lsb.lsb_first = true;
    lsb_biz.lsb_first = lsb_biz.black_is_zero = true;
    odd37.rows_per_strip = 37 / uint32_t(k);
    odd37.black_is_zero = true;
    tiles.tile_width = small ? 32 : 256;
    tiles.tile_length = small ? 16 : 128;

    // Pages libtiff decodes, in every layout the command reads.
    good("multi.tif", "w", {fax, scan, photo}, {strips64, strips100, biz});
    good("tiled.tif", "w", {draw_sheet(sheet_kind::fax, 1000 / k, 300 / k, 5)}, {tiles});
    good("fill2.tif", "w", {fax, photo}, {lsb, lsb_biz});
    good("odd.tif", "w", {odd}, {odd37});
    good("bigtiff.tif", "w8", {fax, photo}, {strips64, one});
    good("bigendian.tif", "wb", {scan, photo}, {strips100, lsb_biz});
    good("bigtiff-bigendian.tif", "w8b", {photo, fax}, {tiles, strips64});
    // Group 3: one- and two-dimensional T.4, fill bits, CCITT RLE, in both
    // fill orders and photometric interpretations, striped and tiled.
    {
        tiff_layout g3_2d = strips64, g3_fill = lsb_biz, g3_tiles = tiles, rle = odd37;
        g3_2d.compression = g3_fill.compression = g3_tiles.compression = COMPRESSION_CCITTFAX3;
        g3_2d.t4_options = GROUP3OPT_2DENCODING;
        g3_fill.t4_options = GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS;
        g3_tiles.t4_options = GROUP3OPT_FILLBITS;
        rle.compression = COMPRESSION_CCITTRLE;
        good("group3-multi.tif", "w", {fax, photo}, {g3_2d, g3_fill});
        // (libtiff cannot read back its own tiled Group 3 coding of the
        // dithered scan page: "Buffer overflow" in its run array.)
        good("group3-tiled.tif", "w", {draw_sheet(sheet_kind::fax, 1000 / k, 300 / k, 5)}, {g3_tiles});
        good("rle.tif", "w", {odd}, {rle});
    }
    {
        // Strips without their EOFB, which TIFF allows.
        TIFF *tif = TIFFOpen((dir + "/noeofb.tif").c_str(), "w");
        std::vector<std::vector<uint8_t>> s = strips_of(fax, int(strips64.rows_per_strip));
        for (auto &stream : s) stream = without_eofb(stream);
        if (!tif || !raw_page(tif, fax, strips64, s, 0, 1)) fail("noeofb.tif");
        if (tif) TIFFClose(tif);
        const std::vector<tiff_sheet> decoded = libtiff_sheets(dir + "/noeofb.tif");
        if (decoded.size() != 1 || decoded[0].rows != fax.rows) fail("libtiff decodes noeofb.tif differently");
        else write_pbm(dir + "/noeofb.tif.1.pbm", decoded[0]);
        line("good", "noeofb.tif", 1, "-");
    }
    {
        // Strips that end in the first EOL of their EOFB.
        TIFF *tif = TIFFOpen((dir + "/halfeofb.tif").c_str(), "w");
        std::vector<std::vector<uint8_t>> s = strips_of(fax, int(strips64.rows_per_strip));
        for (auto &stream : s) stream = without_eofb(stream, 12);
        if (!tif || !raw_page(tif, fax, strips64, s, 0, 1)) fail("halfeofb.tif");
        if (tif) TIFFClose(tif);
        const std::vector<tiff_sheet> decoded = libtiff_sheets(dir + "/halfeofb.tif");
        if (decoded.size() != 1 || decoded[0].rows != fax.rows) fail("libtiff decodes halfeofb.tif differently");
        else write_pbm(dir + "/halfeofb.tif.1.pbm", decoded[0]);
        line("good", "halfeofb.tif", 1, "-");
    }
    {
        // Strip 1 codes one row fewer than it should, then the first EOL of
        // an EOFB, which finishes a row that is not the page's.
        TIFF *tif = TIFFOpen((dir + "/shortrow.tif").c_str(), "w");
        const int rps = int(strips64.rows_per_strip);
        std::vector<std::vector<uint8_t>> s = strips_of(fax, rps);
        s[0] = without_eofb(encode_rows(fax, 0, rps - 1), 12);
        if (!tif || !raw_page(tif, fax, strips64, s, 0, 1)) fail("shortrow.tif");
        if (tif) TIFFClose(tif);
        line("damaged", "shortrow.tif", 1,
             "1\tstrip\t1\t" + std::to_string(rps - 1) + "\t" + std::to_string(rps - 1) + "\tunexpected EOF at byte " +
                 std::to_string(s[0].size()) + "/");
        write_pbm(dir + "/shortrow.tif.1.source.pbm", fax);
    }

    {
        // A page and its thumbnail, a reduced-resolution image in LZW: the
        // thumbnail is passed over, and is no fault.
        TIFF *tif = TIFFOpen((dir + "/thumbnail.tif").c_str(), "w");
        tiff_layout lzw_thumb;
        lzw_thumb.compression = COMPRESSION_LZW;
        const tiff_sheet thumb = draw_sheet(sheet_kind::fax, 216, 75, 7);
        bool ok = tif && write_page(tif, fax, strips64, 0, 1);
        if (ok) {
            set_page_fields(tif, thumb, lzw_thumb, 0, 1);
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
            std::vector<uint8_t> rows = thumb.rows;
            ok = TIFFWriteEncodedStrip(tif, 0, rows.data(), tmsize_t(rows.size())) >= 0 && TIFFWriteDirectory(tif);
        }
        if (!ok) fail("thumbnail.tif");
        if (tif) TIFFClose(tif);
        write_pbm(dir + "/thumbnail.tif.1.pbm", libtiff_sheets(dir + "/thumbnail.tif")[0]);
        line("good", "thumbnail.tif", 1, "-");
    }

    // Pages the library cannot take.
    const auto refused = [&](const std::string &name, const tiff_sheet &s, tiff_layout l, const std::string &why) {
        if (!write_tiff(dir + "/" + name, "w", {s}, {l})) fail("libtiff cannot write " + name);
        line("refused", name, 1, why);
    };
    refused("wide.tif", draw_sheet(sheet_kind::fax, 65600, 40 / k, 6), one, "width 65600 is above 65534");
    tiff_layout g3, lzw, t6u;
    g3.compression = COMPRESSION_CCITTFAX3;
    lzw.compression = COMPRESSION_LZW;
    t6u.t6_options = 2;
    // Other compressions: the decode command refuses them, check has
    // libtiff's codecs check them.
    const auto other = [&](const std::string &name, const tiff_sheet &s, tiff_layout l, const std::string &why) {
        if (!write_tiff(dir + "/" + name, "w", {s}, {l})) fail("libtiff cannot write " + name);
        line("other", name, 1, why);
    };
    good("group3.tif", "w", {photo}, {g3});
    other("lzw.tif", photo, lzw, "Compression 5 is not a CCITT fax coding (Group 4, Group 3, RLE)");
    refused("uncompressed-mode.tif", photo, t6u, "uncompressed mode (T6Options bit 1) is not supported");
    {
        // libtiff's encoder never uses uncompressed mode, but the tag says
        // it may be there.
        const std::string name = "group3-uncompressed-mode.tif";
        tiff_layout plain_g3 = g3;
        if (!write_tiff(dir + "/" + name, "w", {photo}, {plain_g3})) fail("libtiff cannot write " + name);
        std::vector<uint8_t> t = file_bytes(dir + "/" + name);
        if (!patch_tag(&t, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_UNCOMPRESSED)) fail(name + " has no T4Options to patch");
        if (!write_bytes(dir + "/" + name, t)) fail("cannot write " + name);
        line("refused", name, 1, "uncompressed mode (T4Options bit 1) is not supported");
    }
    {
        TIFF *tif = TIFFOpen((dir + "/rgb.tif").c_str(), "w");
        std::vector<std::vector<uint8_t>> s = {encode_rows(photo, 0, photo.height)};
        if (tif) {
            set_page_fields(tif, photo, one, 0, 1);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFWriteRawStrip(tif, 0, s[0].data(), tmsize_t(s[0].size()));
            TIFFWriteDirectory(tif);
            TIFFClose(tif);
        }
        line("refused", "rgb.tif", 1, "3 samples per pixel: a Group 4 page has 1");
    }
    {
        // A strip whose byte count reaches past the end of the file.
        write_tiff(dir + "/pastend.tif", "w", {photo}, {one});
        std::vector<uint8_t> t = file_bytes(dir + "/pastend.tif");
        const uint32_t offset = 8;  // libtiff writes the first strip right after the header
        if (!patch_tag(&t, TIFFTAG_STRIPBYTECOUNTS, 0x10000000)) fail("pastend.tif has no StripByteCounts to patch");
        if (!write_bytes(dir + "/pastend.tif", t)) fail("cannot write pastend.tif");
        line("refused", "pastend.tif", 1,
             "strip 1 (268435456 bytes at " + std::to_string(offset) + ") runs past the end of the file (" +
                 std::to_string(t.size()) + " bytes)");
    }

    // Faults in the coded data.
    {
        // Group 3 pages from libtiff's encoder, one row's codes after its
        // EOL (and tag bit) overwritten by 000000001: eight zeros and a 1,
        // which starts no code and is no EOL.  The row is damaged and
        // written as a copy of the row above; the decoder goes on at the
        // next EOL.  The file's BadFaxLines and CleanFaxData say the page
        // is clean.  The expected page is the source with that row copied.
        for (const bool two_d : {false, true}) {
            const std::string name = two_d ? "group3-2d-damaged.tif" : "group3-damaged.tif";
            tiff_layout l = one;
            l.compression = COMPRESSION_CCITTFAX3;
            l.t4_options = two_d ? GROUP3OPT_2DENCODING : 0;
            const std::string clean_path = dir + "/scratch-g3.tif";
            if (!write_tiff(clean_path, "w", {fax}, {l})) fail("libtiff cannot write " + name);
            std::vector<uint8_t> strip;
            if (TIFF *in = TIFFOpen(clean_path.c_str(), "r")) {
                strip.resize(size_t(TIFFRawStripSize(in, 0)));
                TIFFReadRawStrip(in, 0, strip.data(), tmsize_t(strip.size()));
                TIFFClose(in);
            }
            remove(clean_path.c_str());
            // Each EOL's 1 bit, found after its 11 zeros (no run or mode
            // code has so many); the row that follows it.  The target is
            // the first row from a third down the page with 16 bits or more
            // of codes, so that the 9 bits overwritten stay in it.
            const auto bit = [&](size_t i) { return (strip[i / 8] >> (7 - i % 8)) & 1; };
            std::vector<size_t> ones;
            for (size_t i = 0, zeros = 0; i < strip.size() * 8; ++i) {
                if (bit(i)) {
                    if (zeros >= 11) ones.push_back(i);
                    zeros = 0;
                } else {
                    ++zeros;
                }
            }
            int target = fax.height / 3;  // 1-based: the row after EOL number `target`
            while (size_t(target) < ones.size() && ones[size_t(target)] - 11 < ones[size_t(target) - 1] + 1 + 16)
                ++target;
            if (size_t(target) >= ones.size()) fail(name + ": no row long enough to damage");
            size_t at = ones[size_t(target) - 1] + 1;
            const bool row_2d = two_d && !bit(at);
            if (two_d) ++at;  // the tag bit
            for (int i = 0; i < 9; ++i) {
                const uint8_t mask = uint8_t(0x80 >> ((at + size_t(i)) % 8));
                strip[(at + size_t(i)) / 8] = uint8_t(i == 8 ? strip[(at + size_t(i)) / 8] | mask
                                                              : strip[(at + size_t(i)) / 8] & ~mask);
            }
            TIFF *tif = TIFFOpen((dir + "/" + name).c_str(), "w");
            bool ok = tif != nullptr;
            if (ok) {
                set_page_fields(tif, fax, l, 0, 1);
                TIFFSetField(tif, TIFFTAG_BADFAXLINES, uint32_t(0));
                TIFFSetField(tif, TIFFTAG_CLEANFAXDATA, uint16_t(CLEANFAXDATA_CLEAN));
                TIFFSetField(tif, TIFFTAG_CONSECUTIVEBADFAXLINES, uint32_t(0));
                ok = TIFFWriteRawStrip(tif, 0, strip.data(), tmsize_t(strip.size())) == tmsize_t(strip.size()) &&
                     TIFFWriteDirectory(tif);
                TIFFClose(tif);
            }
            if (!ok) fail(name);
            tiff_sheet expected = fax;
            const size_t stride = size_t(fax.stride());
            std::copy(fax.rows.begin() + long((target - 2) * stride), fax.rows.begin() + long((target - 1) * stride),
                      expected.rows.begin() + long((target - 1) * stride));
            write_pbm(dir + "/" + name + ".1.pbm", expected);
            // PAGE, STRIP, the first damaged row, the damaged rows, the
            // longest run of them, the message.
            line("damaged3", name, 1,
                 "1\tstrip\t1\t" + std::to_string(target) + "\t1\t1\t" +
                     (row_2d ? "bad mode code" : "bad white run code") + " in row " + std::to_string(target) +
                     ", byte " + std::to_string(at / 8 + 1) + ", skipping to EOL");
        }
    }
    {
        // Page 2, strip 2 cut to half its bytes: the input ends inside it.
        TIFF *tif = TIFFOpen((dir + "/damaged.tif").c_str(), "w");
        std::vector<std::vector<uint8_t>> s = strips_of(fax, int(strips64.rows_per_strip));
        s[1].resize(s[1].size() / 2);
        if (!tif || !raw_page(tif, photo, one, strips_of(photo, photo.height), 0, 2) || !raw_page(tif, fax, strips64, s, 1, 2))
            fail("damaged.tif");
        if (tif) TIFFClose(tif);
        const std::string rps = std::to_string(strips64.rows_per_strip);
        line("damaged", "damaged.tif", 2,
             "2\tstrip\t2\t" + rps + "\t" + std::to_string(2 * strips64.rows_per_strip) +
                 "\tunexpected EOF at byte " + std::to_string(s[1].size()) + "/");
        write_pbm(dir + "/damaged.tif.2.source.pbm", fax);
    }
    {
        // Strip 3 codes 69 rows where RowsPerStrip says 64.
        TIFF *tif = TIFFOpen((dir + "/extra.tif").c_str(), "w");
        const int rps = int(strips64.rows_per_strip);
        std::vector<std::vector<uint8_t>> s = strips_of(fax, rps);
        s[2] = encode_rows(fax, 2 * rps, rps + 5);
        if (!tif || !raw_page(tif, fax, strips64, s, 0, 1)) fail("extra.tif");
        if (tif) TIFFClose(tif);
        line("damaged", "extra.tif", 1,
             "1\tstrip\t3\t" + std::to_string(2 * rps) + "\t" + std::to_string(3 * rps) + "\tholds " +
                 std::to_string(rps + 5) + " rows where it should hold " + std::to_string(rps));
        write_pbm(dir + "/extra.tif.1.source.pbm", fax);
    }
    {
        // Tile 6 (second tile row, second column) cut to half its bytes:
        // the page ends after that tile row's other tiles.
        const tiff_sheet sheet = draw_sheet(sheet_kind::fax, 1000 / k, 300 / k, 5);
        TIFF *tif = TIFFOpen((dir + "/damaged-tiles.tif").c_str(), "w");
        bool ok = tif != nullptr;
        if (ok) set_page_fields(tif, sheet, tiles, 0, 1);
        const uint32_t tw = tiles.tile_width, tl = tiles.tile_length;
        const size_t stride = size_t(sheet.stride());
        size_t cut = 0;
        for (uint32_t t = 0, ty = 0; ok && ty < uint32_t(sheet.height); ty += tl)
            for (uint32_t tx = 0; ok && tx < uint32_t(sheet.width); tx += tw, ++t) {
                tiff_sheet tile = blank_sheet(int(tw), int(tl));
                for (uint32_t y = 0; y < tl && ty + y < uint32_t(sheet.height); ++y)
                    for (uint32_t x = 0; x < tw && tx + x < uint32_t(sheet.width); ++x)
                        if (sheet.rows[(ty + y) * stride + (tx + x) / 8] & (0x80 >> ((tx + x) % 8))) tile.set(int(x), int(y));
                std::vector<uint8_t> stream = encode_rows(tile, 0, int(tl));
                if (t == 5) stream.resize(cut = stream.size() / 2);
                ok = TIFFWriteRawTile(tif, t, stream.data(), tmsize_t(stream.size())) == tmsize_t(stream.size());
            }
        if (!ok || !TIFFWriteDirectory(tif)) fail("damaged-tiles.tif");
        if (tif) TIFFClose(tif);
        line("damaged", "damaged-tiles.tif", 1,
             "1\ttile\t6\t" + std::to_string(tl) + "\t" + std::to_string(2 * tl) + "\tunexpected EOF at byte " +
                 std::to_string(cut) + "/");
        write_pbm(dir + "/damaged-tiles.tif.1.source.pbm", sheet);
    }
    {
        // A file cut in half: libtiff writes the directory last, so the
        // first directory's link to the second points past the end.
        std::vector<uint8_t> t = file_bytes(dir + "/multi.tif");
        t.resize(t.size() / 2);
        if (!write_bytes(dir + "/truncated.tif", t)) fail("cannot write truncated.tif");
        line("chain", "truncated.tif", 1, "page 1: the next directory is at byte ");
        if (!write_bytes(dir + "/notatiff.tif", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'}))
            fail("cannot write notatiff.tif");
        line("unreadable", "notatiff.tif", 0, "not a TIFF file, nor a bare stream named .t6");
    }
    remove((dir + "/scratch.tif").c_str());
    return failures ? 1 : 0;
}
