// The PDF group's peer: MuPDF's library decoding every CCITT image of PDFs.
//
//   pdf_bench --mupdf PATH...    every *.pdf under each PATH (a file or a
//                                directory): prints "IMAGES PAGES ROWS"
//
// Each page's image XObjects (and those of its forms, at any depth, each
// once a page) whose filter chain ends in CCITTFaxDecode are decoded with
// pdf_load_stream: every filter undone, the CCITT data to packed rows, the
// leanest of MuPDF's paths (rendering would expand them to 8-bit pixels
// too).  The caller times the process, as it times `morvane check`.
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

struct counts {
    long images = 0;
    long pages = 0;
    long rows = 0;
};

bool is_ccitt(fz_context *ctx, pdf_obj *image) {
    pdf_obj *filter = pdf_dict_get(ctx, image, PDF_NAME(Filter));
    if (pdf_is_array(ctx, filter)) filter = pdf_array_get(ctx, filter, pdf_array_len(ctx, filter) - 1);
    return pdf_name_eq(ctx, filter, PDF_NAME(CCITTFaxDecode)) || pdf_name_eq(ctx, filter, PDF_NAME(CCF));
}

// The images of one resource dictionary and of the forms it holds.
void decode_resources(fz_context *ctx, pdf_obj *resources, std::set<int> &seen, int depth, counts &c) {
    pdf_obj *xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
    int n = pdf_dict_len(ctx, xobjects);
    for (int i = 0; i < n; i++) {
        pdf_obj *x = pdf_dict_get_val(ctx, xobjects, i);
        int num = pdf_to_num(ctx, x);
        if (num && !seen.insert(num).second) continue;
        pdf_obj *subtype = pdf_dict_get(ctx, x, PDF_NAME(Subtype));
        if (pdf_name_eq(ctx, subtype, PDF_NAME(Form)) && depth < 32) {
            decode_resources(ctx, pdf_dict_get(ctx, x, PDF_NAME(Resources)), seen, depth + 1, c);
        } else if (pdf_name_eq(ctx, subtype, PDF_NAME(Image)) && is_ccitt(ctx, x)) {
            fz_buffer *rows = nullptr;
            fz_var(rows);
            fz_try(ctx) {
                rows = pdf_load_stream(ctx, x);
                c.images++;
                int width = pdf_dict_get_int(ctx, x, PDF_NAME(Width));
                unsigned char *data;
                size_t size = fz_buffer_storage(ctx, rows, &data);
                if (width > 0) c.rows += (long)(size / ((size_t(width) + 7) / 8));
            }
            fz_always(ctx) fz_drop_buffer(ctx, rows);
            fz_catch(ctx) fprintf(stderr, "pdf_bench: object %d: %s\n", num, fz_caught_message(ctx));
        }
    }
}

// MuPDF's errors are longjmps: no object with a destructor lives inside a
// fz_try block.
void decode_pdf(fz_context *ctx, const std::string &path, counts &c) {
    pdf_document *doc = nullptr;
    int pages = 0;
    fz_var(doc);
    fz_var(pages);
    fz_try(ctx) {
        doc = pdf_open_document(ctx, path.c_str());
        pages = pdf_count_pages(ctx, doc);
    }
    fz_catch(ctx) {
        fprintf(stderr, "pdf_bench: %s: %s\n", path.c_str(), fz_caught_message(ctx));
        return;
    }
    std::set<int> seen;
    for (int p = 0; p < pages; p++) {
        fz_var(p);
        seen.clear();
        fz_try(ctx) decode_resources(ctx, pdf_dict_get_inheritable(ctx, pdf_lookup_page_obj(ctx, doc, p),
                                                                   PDF_NAME(Resources)), seen, 0, c);
        fz_catch(ctx) fprintf(stderr, "pdf_bench: %s: page %d: %s\n", path.c_str(), p + 1, fz_caught_message(ctx));
        c.pages++;
    }
    pdf_drop_document(ctx, doc);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3 || strcmp(argv[1], "--mupdf") != 0) {
        fprintf(stderr, "usage: pdf_bench --mupdf PATH...\n");
        return 2;
    }
    std::vector<std::string> files;
    for (int i = 2; i < argc; i++) {
        std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p)) {
            for (auto &e : std::filesystem::recursive_directory_iterator(p))
                if (e.path().extension() == ".pdf") files.push_back(e.path().string());
        } else {
            files.push_back(p.string());
        }
    }
    std::sort(files.begin(), files.end());
    // No store: every image is decoded from its stream, none from a cache.
    fz_context *ctx = fz_new_context(nullptr, nullptr, 0);
    if (!ctx) return 2;
    counts c;
    for (auto &f : files) decode_pdf(ctx, f, c);
    fz_drop_context(ctx);
    printf("%ld %ld %ld\n", c.images, c.pages, c.rows);
    return 0;
}
