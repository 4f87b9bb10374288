// The decoder allocates nothing: malloc and operator new are replaced here
// and counted around decode_page, with the input in memory, the rows to a
// sink that drops them and the messages to standard error and output
// (their buffers given already), as morvane() has them.
#include <dlfcn.h>

#include <cstdlib>
#include <new>

#include "cases.h"
#include "page/page.h"
#include "state/state.h"

extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void __libc_free(void *);

namespace {
bool counting = false;
long allocations = 0;
}  // namespace

extern "C" void *malloc(size_t n) {
    if (counting) ++allocations;
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t size) {
    if (counting) ++allocations;
    return __libc_calloc(n, size);
}
extern "C" void *realloc(void *p, size_t n) {
    if (counting) ++allocations;
    return __libc_realloc(p, n);
}
extern "C" void free(void *p) { __libc_free(p); }
void *operator new(size_t n) {
    if (counting) ++allocations;
    if (void *p = __libc_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void *operator new[](size_t n) { return operator new(n); }
void operator delete(void *p) noexcept { __libc_free(p); }
void operator delete[](void *p) noexcept { __libc_free(p); }
void operator delete(void *p, size_t) noexcept { __libc_free(p); }
void operator delete[](void *p, size_t) noexcept { __libc_free(p); }

namespace {

long allocations_decoding(const bytes &input, int width) {
    static char stdout_buffer[BUFSIZ];
    decoder_record &in = input_stream(input);
    in.put_row = [](void *, const uint8_t *, size_t) {};
    // Streams allocate their buffers at the first write; stdout is given
    // its own now.
    fflush(stdout);
    setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
    decoder_state.width = width;
    allocations = 0;
    capture([&] {
        counting = true;
        decode_page(in);
        counting = false;
    });
    in.put_row = nullptr;
    fflush(stdout);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return allocations;
}

TEST(allocations, none_while_a_page_decodes) {
    const named_page page = fax_page();
    EXPECT_EQ(allocations_decoding(g4_encode(page.page), page.page.width), 0);
    // Damaged pages, with every kind of message.
    for (const fault_case &c : fault_cases())
        EXPECT_EQ(allocations_decoding(bits(c.words), c.width), 0) << c.name;
    // The counter itself works (called through a pointer that the compiler
    // cannot see through, which may drop a malloc and free pair).
    void *(*volatile allocate)(size_t) = malloc;
    counting = true;
    void *p = allocate(8);
    counting = false;
    free(p);
    EXPECT_EQ(allocations, 1);
}

}  // namespace
