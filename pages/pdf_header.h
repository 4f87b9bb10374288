// A PDF told by its first bytes, in every build: one without PDF input
// (qpdf) refuses a PDF by name, rather than read it as a bare stream.
#ifndef MORVANE_PDF_HEADER_H
#define MORVANE_PDF_HEADER_H

#include <cstddef>
#include <string>

namespace pages {

// Whether "%PDF-" stands in the first 1024 bytes (readers allow junk before
// it), whatever the file is named.
bool looks_like_pdf(const unsigned char *head, size_t size);
// Whether the file at `path` starts so; errno when it cannot be read, else 0.
int file_is_pdf(const std::string &path, bool *pdf);

// Why a build without PDF input takes no PDF.
constexpr const char *NO_PDF_INPUT = "a PDF, and this build has no PDF input (qpdf)";

}  // namespace pages

#endif
