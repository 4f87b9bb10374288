// Writes the TIFFs of the test of pages as readers show them into DIR,
// every one made by libtiff and read back by libtiff, with DIR/manifest.tsv
// of "KIND<TAB>FILE<TAB>TEXT" lines:
//   orient    an Orientation tag; TEXT is its value.  FILE.stored.pbm is
//             libtiff's decoding, rows as stored (tifftopnm gives the rows
//             as shown, the test's oracle)
//   orient-damaged  a damaged page with an Orientation tag; TEXT is pamflip's
//             option that turns the rows as stored into the rows as shown
//   palette   PhotometricInterpretation 3, two colormap entries; FILE.pbm is
//             the page as libtiff's RGBA reading shows it, the darker entry
//             black
//   nolink    the last directory ends at the end of the file, its link to a
//             next one cut off; TEXT is the page that names it, FILE.N.pbm
//             libtiff's pages
//   tall      a strip taller than morvane() writes of a stream (7999
//             rows); TEXT is "LENGTH ROWS", the page's rows and the first
//             strip's; FILE.pbm libtiff's whole page
//   make_shown_tiffs DIR
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tiff_pages.h"

namespace {

std::string dir;
std::ofstream manifest;
int failures = 0;

void fail(const std::string &what) {
    fprintf(stderr, "make_shown_tiffs: %s\n", what.c_str());
    ++failures;
}

// A page with no symmetry, so that every Orientation shows it otherwise:
// text-like blocks, and a black corner block at the stored rows' first
// row and column.
tiff_sheet lopsided(int width, int height, uint32_t seed) {
    tiff_sheet s = draw_sheet(sheet_kind::fax, width, height, seed);
    for (int y = 0; y < height / 10; ++y)
        for (int x = 0; x < width / 5; ++x) s.set(x, y);
    return s;
}

// A two-entry palette page: the drawn black pixels hold index `dark`, the
// others the other index; the colormap's entries as given (16-bit values,
// or 8-bit ones as some writers store them).
bool palette_page(const std::string &path, const tiff_sheet &s, uint16_t compression, uint32_t t4_options,
                  const uint16_t red[2], const uint16_t green[2], const uint16_t blue[2], int dark) {
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    tiff_layout l;
    l.compression = compression;
    l.t4_options = t4_options;
    set_page_fields(tif, s, l, 0, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    std::vector<uint16_t> r(red, red + 2), g(green, green + 2), b(blue, blue + 2);
    TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    std::vector<uint8_t> samples = s.rows;
    if (dark == 0)
        for (uint8_t &v : samples) v = uint8_t(~v);
    const bool ok = TIFFWriteEncodedStrip(tif, 0, samples.data(), tmsize_t(samples.size())) >= 0 &&
                    TIFFWriteDirectory(tif) != 0;
    TIFFClose(tif);
    return ok;
}

// The page as libtiff's RGBA reading shows it: black where a pixel is
// darker than the mid-point of the two entries' brightness.
bool libtiff_rgba_sheet(const std::string &path, tiff_sheet *out) {
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return false;
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> raster(size_t(w) * h);
    const bool ok = TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0) != 0;
    TIFFClose(tif);
    if (!ok) return false;
    const auto luma = [](uint32_t p) { return 299 * TIFFGetR(p) + 587 * TIFFGetG(p) + 114 * TIFFGetB(p); };
    uint32_t lo = UINT32_MAX, hi = 0;
    for (uint32_t p : raster) lo = std::min(lo, luma(p)), hi = std::max(hi, luma(p));
    *out = blank_sheet(int(w), int(h));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            if (lo < hi && luma(raster[size_t(y) * w + x]) * 2 < lo + hi) out->set(int(x), int(y));
    return true;
}

// The first directory's place and the file's last directory's size, for a
// classic or BigTIFF little-endian file: whether the last directory ends
// with its link at the file's end.
bool last_directory_at_end(const std::vector<uint8_t> &t, bool big, size_t *link_bytes) {
    const auto get = [&](size_t at, int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= uint64_t(t[at + size_t(i)]) << (8 * i);
        return v;
    };
    const int count_bytes = big ? 8 : 2, entry_bytes = big ? 20 : 12, offset_bytes = big ? 8 : 4;
    if (t.size() < 16) return false;
    uint64_t next = big ? get(8, 8) : get(4, 4), end = 0;
    while (next != 0 && next + uint64_t(count_bytes) <= t.size()) {
        const uint64_t entries = get(size_t(next), count_bytes);
        const uint64_t link = next + uint64_t(count_bytes) + entries * uint64_t(entry_bytes);
        if (link + uint64_t(offset_bytes) > t.size()) return false;
        end = link + uint64_t(offset_bytes);
        next = get(size_t(link), offset_bytes);
    }
    *link_bytes = size_t(offset_bytes);
    return end == t.size();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_shown_tiffs DIR\n");
        return 2;
    }
    dir = argv[1];
    manifest.open(dir + "/manifest.tsv");
    TIFFSetWarningHandler(nullptr);

    // Every Orientation, in several layouts: Group 4 strips of an odd width,
    // Group 3 2D, a tiled page, BlackIsZero.
    {
        const tiff_sheet page = lopsided(203, 131, 11);
        for (uint16_t o = 1; o <= 8; ++o) {
            tiff_layout l;
            l.rows_per_strip = 40;
            l.orientation = o;
            const std::string name = "orient-" + std::to_string(o) + ".tif";
            if (!write_tiff(dir + "/" + name, "w", {page}, {l})) fail("libtiff cannot write " + name);
            write_pbm(dir + "/" + name + ".stored.pbm", page);
            manifest << "orient\t" << name << "\t" << o << "\n";
        }
        tiff_layout g3, tiles, biz;
        g3.compression = COMPRESSION_CCITTFAX3;
        g3.t4_options = GROUP3OPT_2DENCODING;
        g3.orientation = 8;
        tiles.tile_width = 64;
        tiles.tile_length = 32;
        tiles.orientation = 7;
        biz.black_is_zero = true;
        biz.orientation = 2;
        const std::vector<std::pair<std::string, tiff_layout>> more = {
            {"orient-g3-8.tif", g3}, {"orient-tiled-7.tif", tiles}, {"orient-biz-2.tif", biz}};
        for (const auto &m : more) {
            if (!write_tiff(dir + "/" + m.first, "w", {page}, {m.second})) fail("libtiff cannot write " + m.first);
            const std::vector<tiff_sheet> back = libtiff_sheets(dir + "/" + m.first);
            if (back.size() != 1 || back[0].rows != page.rows) fail(m.first + ": libtiff reads back another page");
            write_pbm(dir + "/" + m.first + ".stored.pbm", page);
            manifest << "orient\t" << m.first << "\t" << m.second.orientation << "\n";
        }
    }

    // A damaged page with Orientation 6: strip 2 of 3 cut to half its
    // bytes, so the page has the rows before the fault, shown turned.
    {
        const tiff_sheet page = lopsided(120, 96, 16);
        const std::string name = "orient-damaged-6.tif";
        TIFF *tif = TIFFOpen((dir + "/" + name).c_str(), "w");
        bool ok = tif != nullptr;
        if (ok) {
            tiff_layout l;
            l.rows_per_strip = 32;
            l.orientation = 6;
            set_page_fields(tif, page, l, 0, 1);
            for (uint32_t strip = 0; strip < 3 && ok; ++strip) {
                std::vector<uint8_t> rows(page.rows.begin() + long(strip * 32 * uint32_t(page.stride())),
                                          page.rows.begin() + long((strip + 1) * 32 * uint32_t(page.stride())));
                ok = TIFFWriteEncodedStrip(tif, strip, rows.data(), tmsize_t(rows.size())) >= 0;
            }
            ok = ok && TIFFWriteDirectory(tif);
            TIFFClose(tif);
        }
        std::vector<uint8_t> t = file_bytes(dir + "/" + name);
        // Strip 2's byte count halved: libtiff writes the strips in order,
        // so its first half stays where it was.
        if (ok && (tif = TIFFOpen((dir + "/" + name).c_str(), "r"))) {
            const uint64_t count = TIFFGetStrileByteCount(tif, 1);
            TIFFClose(tif);
            const auto u16 = [&](size_t at) { return uint32_t(t[at] | t[at + 1] << 8); };
            const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
            const size_t ifd = u32(4);
            for (uint32_t e = 0, n = u16(ifd); e < n; ++e) {
                const size_t at = ifd + 2 + 12 * e;
                if (u16(at) != TIFFTAG_STRIPBYTECOUNTS) continue;
                const size_t counts = u16(at + 2) == TIFF_LONG ? u32(at + 8) : 0;
                if (!counts) break;
                const uint32_t half = uint32_t(count / 2);
                for (int i = 0; i < 4; ++i) t[counts + 4 + size_t(i)] = uint8_t(half >> (8 * i));
                ok = write_bytes(dir + "/" + name, t);
                manifest << "orient-damaged\t" << name << "\t-cw\n";
            }
        }
        if (!ok) fail("cannot write " + name);
    }

    // Two-entry palettes: white and black either way round, colours, and
    // a colormap of 8-bit values.
    {
        struct palette_case {
            const char *name;
            uint16_t compression;
            uint32_t t4_options;
            uint16_t red[2], green[2], blue[2];
            int dark;  // the darker entry
        };
        const palette_case cases[] = {
            {"palette-white-black.tif", COMPRESSION_CCITTFAX4, 0, {65535, 0}, {65535, 0}, {65535, 0}, 1},
            {"palette-black-white.tif", COMPRESSION_CCITTFAX4, 0, {0, 65535}, {0, 65535}, {0, 65535}, 0},
            {"palette-tiger.tif", COMPRESSION_CCITTFAX4, 0, {54450, 27378}, {54109, 16529}, {53845, 9763}, 1},
            {"palette-blue-yellow-g3.tif", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, {0, 65535}, {0, 65535}, {30000, 0}, 0},
            {"palette-8bit-g3.tif", COMPRESSION_CCITTFAX3, 0, {0, 255}, {0, 255}, {0, 255}, 0},
        };
        const tiff_sheet page = lopsided(150, 90, 12);
        for (const palette_case &c : cases) {
            const std::string path = dir + "/" + c.name;
            if (!palette_page(path, page, c.compression, c.t4_options, c.red, c.green, c.blue, c.dark))
                fail(std::string("libtiff cannot write ") + c.name);
            tiff_sheet shown;
            if (!libtiff_rgba_sheet(path, &shown)) fail(std::string("libtiff cannot read ") + c.name + " as RGBA");
            else if (shown.rows != page.rows) fail(std::string(c.name) + ": libtiff shows another page");
            write_pbm(path + ".pbm", page);
            manifest << "palette\t" << c.name << "\t-\n";
        }
    }

    // The last directory without its link: two pages (classic), one page
    // (BigTIFF, an 8-byte link).
    {
        const tiff_sheet a = lopsided(120, 60, 13), b = lopsided(77, 45, 14);
        const struct {
            const char *name, *mode;
            std::vector<tiff_sheet> pages;
        } files[] = {{"nolink.tif", "w", {a, b}}, {"nolink-bigtiff.tif", "w8", {b}}};
        for (const auto &f : files) {
            const std::string path = dir + "/" + f.name;
            if (!write_tiff(path, f.mode, f.pages, std::vector<tiff_layout>(f.pages.size())))
                fail(std::string("libtiff cannot write ") + f.name);
            std::vector<uint8_t> t = file_bytes(path);
            size_t link = 0;
            if (!last_directory_at_end(t, f.mode[1] == '8', &link)) {
                fail(std::string(f.name) + ": libtiff did not write the last directory at the end");
                continue;
            }
            t.resize(t.size() - link);
            if (!write_bytes(path, t)) fail(std::string("cannot write ") + f.name);
            const std::vector<tiff_sheet> back = libtiff_sheets(path);
            if (back.size() != f.pages.size()) fail(std::string(f.name) + ": libtiff reads another page count");
            for (size_t p = 0; p < back.size(); ++p) {
                if (back[p].rows != f.pages[p].rows) fail(std::string(f.name) + ": libtiff reads another page");
                write_pbm(path + "." + std::to_string(p + 1) + ".pbm", back[p]);
            }
            manifest << "nolink\t" << f.name << "\t" << f.pages.size() << "\n";
        }
    }

    // A strip taller than morvane() writes of a stream (8500 rows, then 500).
    {
        const tiff_sheet page = lopsided(40, 9000, 15);
        tiff_layout l;
        l.rows_per_strip = 8500;
        const std::string path = dir + "/tall.tif";
        if (!write_tiff(path, "w", {page}, {l})) fail("libtiff cannot write tall.tif");
        const std::vector<tiff_sheet> back = libtiff_sheets(path);
        if (back.size() != 1 || back[0].rows != page.rows) fail("tall.tif: libtiff reads another page");
        write_pbm(path + ".pbm", page);
        manifest << "tall\ttall.tif\t9000 8500\n";
    }
    return failures ? 1 : 0;
}
