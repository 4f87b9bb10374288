// The buffers of the C library's file streams, reached as its own inline
// getc and putc reach them: the bit window reads the input stream's
// buffered bytes in place, and the page loop puts whole rows into the
// output stream's buffer.  glibc's FILE keeps them between _IO_read_ptr and
// _IO_read_end (input) and _IO_write_ptr and _IO_write_end (output);
// msvcrt's at _ptr, with _cnt bytes left to read or room left to write.
// With other C libraries nothing is shown: every byte goes through
// fetch_byte, every row through fwrite.
#ifndef MORVANE_STREAM_BUFFER_H
#define MORVANE_STREAM_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// The bytes the stream holds and has not handed out, [next, end), and the
// taking of n of them, as getc takes one.
struct buffered_bytes {
    const uint8_t *next, *end;
};

#if defined(__GLIBC__)
#define MORVANE_STREAM_PEEK 1
inline buffered_bytes stream_buffered(FILE *in) {
    return {reinterpret_cast<const uint8_t *>(in->_IO_read_ptr),
            reinterpret_cast<const uint8_t *>(in->_IO_read_end)};
}
inline void stream_take(FILE *in, size_t n) { in->_IO_read_ptr += n; }
inline size_t stream_room(FILE *out) { return size_t(out->_IO_write_end - out->_IO_write_ptr); }
inline void stream_put(FILE *out, const uint8_t *bytes, size_t n) {
    memcpy(out->_IO_write_ptr, bytes, n);
    out->_IO_write_ptr += n;
}
#elif defined(_WIN32) && !defined(_UCRT)
#define MORVANE_STREAM_PEEK 1
inline buffered_bytes stream_buffered(FILE *in) {
    const uint8_t *next = reinterpret_cast<const uint8_t *>(in->_ptr);
    return {next, in->_cnt > 0 ? next + in->_cnt : next};
}
inline void stream_take(FILE *in, size_t n) {
    in->_ptr += n;
    in->_cnt -= static_cast<int>(n);
}
inline size_t stream_room(FILE *out) { return out->_cnt > 0 ? size_t(out->_cnt) : 0; }
inline void stream_put(FILE *out, const uint8_t *bytes, size_t n) {
    memcpy(out->_ptr, bytes, n);
    out->_ptr += n;
    out->_cnt -= static_cast<int>(n);
}
#else
#define MORVANE_STREAM_PEEK 0
inline buffered_bytes stream_buffered(FILE *) { return {nullptr, nullptr}; }
inline void stream_take(FILE *, size_t) {}
inline size_t stream_room(FILE *) { return 0; }
inline void stream_put(FILE *, const uint8_t *, size_t) {}
#endif

// n bytes to the output stream: into its buffer when they fit, else
// through fwrite, which empties the buffer to the file first.
inline void stream_write(FILE *out, const uint8_t *bytes, size_t n) {
    if (stream_room(out) >= n)
        stream_put(out, bytes, n);
    else
        fwrite(bytes, 1, n, out);
}

#endif
