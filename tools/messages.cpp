// The library's messages on their way to standard error.  A damaged page
// can make millions of them (an extension code is stepped over with a
// message every five bytes), so by default the first hundred pass and the
// rest are counted by kind; any message that ends the page passes anyway,
// since it says where.  Lines are read through a fixed buffer.
#include <cerrno>
#include <cstring>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "morvane_tool.h"

namespace tool {

std::string grouped(long n) {
    std::string digits = std::to_string(n < 0 ? -n : n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}

void message_relay::flush() {
    size_t done = 0;
    while (fd >= 0 && done < out_used) {
#if defined(_WIN32)
        const int n = _write(fd, out + done, unsigned(out_used - done));
#else
        const ssize_t n = write(fd, out + done, out_used - done);
#endif
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // a standard error that takes nothing: the messages are lost, not the page
        done += size_t(n);
    }
    out_used = 0;
}

void message_relay::emit(const char *bytes, size_t n) {
    if (fd < 0) return;
    if (out_used + n > sizeof out) flush();
    if (n > sizeof out) {
        const char *p = bytes;
        for (size_t left = n; left > 0;) {
            const size_t piece = left < sizeof out ? left : sizeof out;
            memcpy(out, p, piece);
            out_used = piece;
            flush();
            p += piece;
            left -= piece;
        }
        return;
    }
    memcpy(out + out_used, bytes, n);
    out_used += n;
}

void message_relay::take(const char *bytes, size_t n) {
    const char *const end = bytes + n;
    while (bytes < end) {
        if (!line_started) {
            // A line is shown or hidden whole, as soon as its start tells
            // its kind: the first bytes decide, the rest follow.
            const void *nl = memchr(bytes, '\n', size_t(end - bytes));
            const size_t have = nl ? size_t(static_cast<const char *>(nl) - bytes) : size_t(end - bytes);
            const size_t take_now = have < sizeof line - 1 - used ? have : sizeof line - 1 - used;
            memcpy(line + used, bytes, take_now);
            used += take_now;
            line[used] = '\0';
            // Wait for more of the line unless it is complete, or long
            // enough to tell (every kind is told by its first 40 bytes).
            if (!nl && used < 64 && used < sizeof line - 1) return;
            const message_kind kind = kind_of(line);
            line_shown = all || shown < MESSAGES_SHOWN || ends_page(kind);
            if (line_shown) {
                ++shown;
                emit(line, used);
            } else {
                if (hidden[int(kind)]++ == 0) hidden_order[hidden_kinds++] = int(kind);
            }
            line_started = true;
            bytes += take_now;
            continue;
        }
        const void *nl = memchr(bytes, '\n', size_t(end - bytes));
        const char *stop = nl ? static_cast<const char *>(nl) + 1 : end;
        // The rest of the line, past what its kind was read from.
        if (line_shown) emit(bytes, size_t(stop - bytes));
        if (nl) {
            tally.add(line);
            used = 0;
            line_started = false;
        }
        bytes = stop;
    }
    flush();
}

void message_relay::finish() {
    if (used > 0 || line_started) {
        if (!line_started) {
            const message_kind kind = kind_of(line);
            line_shown = all || shown < MESSAGES_SHOWN || ends_page(kind);
            if (line_shown) {
                ++shown;
                emit(line, used);
            } else if (hidden[int(kind)]++ == 0) {
                hidden_order[hidden_kinds++] = int(kind);
            }
        }
        // The runaway message has no line end of its own: what follows
        // starts a line.
        tally.add(line);
        tally.open_line = true;
        if (line_shown) emit("\n", 1);
        used = 0;
        line_started = false;
    }
    for (int i = 0; i < hidden_kinds; ++i) {
        const long n = hidden[hidden_order[i]];
        const std::string text = "\xE2\x80\xA6 and " + grouped(n) + " more \"" +
                                 kind_name(message_kind(hidden_order[i])) + "\" message" + (n == 1 ? "" : "s") +
                                 "\n";
        emit(text.data(), text.size());
    }
    hidden_kinds = 0;
    flush();
}

}  // namespace tool
