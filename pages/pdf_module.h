// PDF input loaded when a PDF is opened.  The command on Linux does not
// link qpdf: pdf_input.cpp and qpdf are a module of their own,
// morvane-pdf.so, beside the command in a build and in
// LIBDIR/morvane/ once installed, which the command loads (dlopen) at its
// first PDF.  A run on a TIFF or a bare stream so never loads libqpdf and
// the libraries it needs (GnuTLS among them), nor pays for their
// relocations and constructors.  The module's one symbol gives this table
// of calls; the pdf_input object is the command's, and its layout is the
// same on both sides, the same header built by the same build (the table
// says its size, the entry checks the version).  Everything else the
// module holds is hidden.
#ifndef MORVANE_PDF_MODULE_H
#define MORVANE_PDF_MODULE_H

#include <cstddef>
#include <string>
#include <vector>

#include "pdf_input.h"

namespace pages {

struct pdf_module_calls {
    size_t input_size;  // sizeof(pdf_input) in the module
    bool (*open)(pdf_input *input, const std::string &path);
    bool (*open_memory)(pdf_input *input, const unsigned char *bytes, size_t size, const std::string &name);
    bool (*read_data)(pdf_input *input, size_t i, std::vector<unsigned char> *data, std::string *why);
};

}  // namespace pages

// The module's entry: its table, or null when `version` is not the
// module's own (a module of another build).
extern "C" const pages::pdf_module_calls *morvane_pdf_module(const char *version);

#endif
