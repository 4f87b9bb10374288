// One read of what a file descriptor has ready, for the refills of the
// shell and of the page layer's Group 4 streams: never more than one
// read(2), so a pipe is not read ahead of the codes.
#ifndef MORVANE_ENTRY_READ_SOME_H
#define MORVANE_ENTRY_READ_SOME_H

#include <cerrno>
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

// Up to `room` bytes (at most 64 KiB) into `into`, read again when a
// signal cut the read short: the bytes read, or 0 at the end of the input
// and on a read error (both the end for good).
inline size_t read_some(int fd, uint8_t *into, size_t room) {
    for (;;) {
#if defined(_WIN32)
        const int n = _read(fd, into, unsigned(room));
#else
        const ssize_t n = read(fd, into, room);
#endif
        if (n > 0) return size_t(n);
        if (n < 0 && errno == EINTR) continue;
        return 0;
    }
}

#endif
