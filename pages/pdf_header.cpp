// A PDF told by its first bytes; see pdf_header.h.
#include "pdf_header.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform.h"

namespace pages {

bool looks_like_pdf(const unsigned char *head, size_t size) {
    const size_t n = size < 1024 ? size : 1024;
    // The sum i + 5 cannot wrap as n - 5 would for a head under five bytes; with n 1024 the last
    // start tried is 1019.
    for (size_t i = 0; i + 5 <= n; ++i)
        if (head[i] == '%' && memcmp(head + i, "%PDF-", 5) == 0) return true;
    return false;
}

int file_is_pdf(const std::string &path, bool *pdf) {
    unsigned char head[1024];
    *pdf = false;
    FILE *f = open_read(path);
    if (!f) return errno;
    const size_t got = fread(head, 1, sizeof head, f);
    // Taken before fclose, which may change errno; EIO stands in for an errno of 0, so a failed
    // read never returns 0.
    const int error = ferror(f) ? (errno ? errno : EIO) : 0;
    fclose(f);
    *pdf = looks_like_pdf(head, got);
    return error;
}

}  // namespace pages
