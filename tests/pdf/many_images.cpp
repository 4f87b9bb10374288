// PDFs of very many small CCITT images, for the page layer's memory:
//
//   many_images_pdf one-page N FILE   one page painting N image XObjects
//   many_images_pdf pages N FILE      N pages of one image XObject each
//
// Each image is an object of its own; their data is one of eight small
// pages (96 x 48, a frame and a few bars, each different) coded in Group 4
// by libtiff's encoder, stored as it is (/Filter /CCITTFaxDecode).  The
// file is plain PDF syntax with a classic cross-reference table.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libtiff_g4.h"

namespace {

constexpr int WIDTH = 96, HEIGHT = 48, KINDS = 8;

// Page k: a frame, and k + 1 black bars of 4 rows, each a few pixels
// further right than the last.
std::vector<uint8_t> draw(int k) {
    const int stride = WIDTH / 8;
    std::vector<uint8_t> rows(size_t(stride) * HEIGHT, 0);
    auto black = [&](int x, int y) { rows[size_t(y) * stride + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8)); };
    for (int x = 0; x < WIDTH; ++x) black(x, 0), black(x, HEIGHT - 1);
    for (int y = 0; y < HEIGHT; ++y) black(0, y), black(WIDTH - 1, y);
    for (int b = 0; b <= k; ++b)
        for (int y = 4 + 5 * b; y < 8 + 5 * b && y < HEIGHT - 1; ++y)
            for (int x = 4 + 3 * b; x < 40 + 5 * b + 3 * k; ++x) black(x, y);
    return rows;
}

class writer {
  public:
    explicit writer(FILE *f) : f_(f) { put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"); }
    void put(const std::string &s) {
        fwrite(s.data(), 1, s.size(), f_);
        at_ += s.size();
    }
    void put(const std::vector<uint8_t> &b) {
        fwrite(b.data(), 1, b.size(), f_);
        at_ += b.size();
    }
    // Object n begins here (objects are numbered 1.. in the order written).
    void begin(long n) {
        if (offsets_.size() < size_t(n)) offsets_.resize(size_t(n), 0);
        offsets_[size_t(n) - 1] = at_;
        put(std::to_string(n) + " 0 obj\n");
    }
    void stream(long n, const std::string &dict, const std::vector<uint8_t> &data) {
        begin(n);
        put("<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n");
        put(data);
        put("\nendstream\nendobj\n");
    }
    void object(long n, const std::string &body) {
        begin(n);
        put(body + "\nendobj\n");
    }
    void finish() {
        const unsigned long xref = at_;
        put("xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n");
        char line[24];
        for (unsigned long o : offsets_) {
            snprintf(line, sizeof line, "%010lu 00000 n \n", o);
            put(line);
        }
        put("trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n");
    }

  private:
    FILE *f_;
    unsigned long at_ = 0;
    std::vector<unsigned long> offsets_;
};

std::string image_dict() {
    return "/Type /XObject /Subtype /Image /Width " + std::to_string(WIDTH) + " /Height " + std::to_string(HEIGHT) +
           " /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns " +
           std::to_string(WIDTH) + " /Rows " + std::to_string(HEIGHT) + " /BlackIs1 true >>";
}

std::vector<uint8_t> bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4 || (strcmp(argv[1], "one-page") != 0 && strcmp(argv[1], "pages") != 0) || atol(argv[2]) < 1) {
        fprintf(stderr, "usage: many_images_pdf one-page|pages N FILE\n");
        return 2;
    }
    const bool one_page = strcmp(argv[1], "one-page") == 0;
    const long n = atol(argv[2]);
    std::vector<std::vector<uint8_t>> coded(KINDS);
    const std::string scratch = std::string(argv[3]) + ".scratch.tif";
    for (int k = 0; k < KINDS; ++k)
        if (!libtiff_g4_encode(WIDTH, HEIGHT, draw(k), scratch.c_str(), &coded[size_t(k)])) {
            fprintf(stderr, "libtiff could not code page %d\n", k);
            return 1;
        }
    FILE *f = fopen(argv[3], "wb");
    if (!f) {
        perror(argv[3]);
        return 1;
    }
    writer w(f);
    w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    if (one_page) {
        // 1 catalog, 2 pages, 3 page, 4 content, 5 XObjects, 6.. images.  Each image
        // 4 pt wide, 100 to a row.
        w.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        w.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject 5 0 R >> "
                    "/Contents 4 0 R >>");
        std::string content;
        for (long i = 0; i < n; ++i)
            content += "q 4 0 0 2 " + std::to_string(4 * (i % 100)) + " " + std::to_string(2 * (i / 100 % 390)) +
                       " cm /Im" + std::to_string(i) + " Do Q\n";
        w.stream(4, "", bytes(content));
        std::string xobjects = "<<";
        for (long i = 0; i < n; ++i) xobjects += " /Im" + std::to_string(i) + " " + std::to_string(6 + i) + " 0 R";
        w.object(5, xobjects + " >>");
        for (long i = 0; i < n; ++i) w.stream(6 + i, image_dict(), coded[size_t(i % KINDS)]);
    } else {
        // 1 catalog, 2 pages, then each page p (0-based) as 3 + 3p page,
        // 4 + 3p content, 5 + 3p image.
        std::string kids = "<< /Type /Pages /Kids [";
        for (long p = 0; p < n; ++p) kids += " " + std::to_string(3 + 3 * p) + " 0 R";
        w.object(2, kids + " ] /Count " + std::to_string(n) + " >>");
        const std::vector<uint8_t> paint = bytes("q 96 0 0 48 36 700 cm /Im0 Do Q\n");
        for (long p = 0; p < n; ++p) {
            w.object(3 + 3 * p, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << "
                                "/Im0 " + std::to_string(5 + 3 * p) + " 0 R >> >> /Contents " +
                                    std::to_string(4 + 3 * p) + " 0 R >>");
            w.stream(4 + 3 * p, "", paint);
            w.stream(5 + 3 * p, image_dict(), coded[size_t(p % KINDS)]);
        }
    }
    w.finish();
    if (fclose(f) != 0) {
        perror(argv[3]);
        return 1;
    }
    return 0;
}
