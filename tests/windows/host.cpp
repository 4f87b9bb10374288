// A host program that loads the library at run time, as Windows hosts do,
// and decodes the cases of a manifest.  Built for Windows it loads
// morvane.dll with LoadLibrary; built for Linux it loads libmorvane.so with
// dlopen, so that both libraries can be compared on the same cases.
//
//   host LIBRARY MANIFEST OUTDIR [SKEW]
//
// Each manifest line is "NAME WIDTH LINE_LIMIT INPUT".  For each case the
// host writes a "== NAME" line to standard output and to standard error,
// decodes INPUT into OUTDIR/NAME.raw, and appends "NAME RESULT" to
// OUTDIR/results.txt.
//
// SKEW (32-bit Windows only: 0, 4, 8 or 12) loads the library, calls
// morvane and unloads it with the stack pointer SKEW bytes past a 16-byte
// boundary at each call, as a 32-bit Windows caller may leave it: the DLL,
// built for an aligned stack inside, must realign it where it is entered.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "morvane.h"

typedef int(MORVANE_CALL *morvane_fn)(const char *, const char *, int, int);

#if defined(_WIN32) && defined(__i386__)
// call_with_skew(fn, skew, count, args) calls fn(args[0], ..., args[count -
// 1]) with the stack pointer at the call equal to skew modulo 16, and
// returns what fn returns in %eax.  The stack is restored from the frame,
// so fn may be cdecl or stdcall.  stack_at_call() returns the stack pointer
// at its call, to check the shim itself.
extern "C" uintptr_t call_with_skew(const void *fn, unsigned skew, unsigned count, const uintptr_t *args);
extern "C" uintptr_t stack_at_call();
asm(".text\n"
    ".globl _call_with_skew\n"
    "_call_with_skew:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %esi\n"
    "    movl 16(%ebp), %ecx\n"         // count
    "    movl 20(%ebp), %esi\n"         // args
    "    andl $-16, %esp\n"
    "    leal (,%ecx,4), %eax\n"        // pad = (-4 * count - skew) & 15
    "    negl %eax\n"
    "    subl 12(%ebp), %eax\n"
    "    andl $15, %eax\n"
    "    subl %eax, %esp\n"
    "1:  testl %ecx, %ecx\n"
    "    jz 2f\n"
    "    decl %ecx\n"
    "    pushl (%esi,%ecx,4)\n"
    "    jmp 1b\n"
    "2:  call *8(%ebp)\n"
    "    leal -4(%ebp), %esp\n"
    "    popl %esi\n"
    "    popl %ebp\n"
    "    ret\n"
    ".globl _stack_at_call\n"
    "_stack_at_call:\n"
    "    leal 4(%esp), %eax\n"
    "    ret\n");
#define HOST_SKEW 1
#endif

#if defined(_WIN32)
static HMODULE module;
#endif
#if defined(HOST_SKEW)
static int skew = -1;  // -1: plain calls
#endif
#if defined(_WIN32)

// A thread started and ended sends the library its thread notifications,
// which must leave it working.
static DWORD WINAPI idle_thread(LPVOID) { return 0; }
static void start_and_end_a_thread() {
    HANDLE thread = CreateThread(nullptr, 0, idle_thread, nullptr, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}
#endif

#if defined(HOST_SKEW)
static uintptr_t skewed(const void *fn, std::initializer_list<uintptr_t> args) {
    return call_with_skew(fn, unsigned(skew), unsigned(args.size()), args.begin());
}
#endif

static morvane_fn load(const char *library) {
#if defined(HOST_SKEW)
    if (skew >= 0) {
        module = reinterpret_cast<HMODULE>(
            skewed(reinterpret_cast<const void *>(&LoadLibraryA), {reinterpret_cast<uintptr_t>(library)}));
    } else
#endif
#if defined(_WIN32)
    module = LoadLibraryA(library);
    if (!module) return nullptr;
    start_and_end_a_thread();
    FARPROC by_name = GetProcAddress(module, "morvane");
    FARPROC by_ordinal = GetProcAddress(module, MAKEINTRESOURCEA(1));
    if (!by_name || by_name != by_ordinal) {
        fprintf(stderr, "host: morvane by name %p, by ordinal 1 %p\n", (void *)by_name,
                (void *)by_ordinal);
        return nullptr;
    }
    return reinterpret_cast<morvane_fn>(reinterpret_cast<void *>(by_name));
#else
    void *module = dlopen(library, RTLD_NOW);
    if (!module) return nullptr;
    return reinterpret_cast<morvane_fn>(dlsym(module, "morvane"));
#endif
}

// One call of the library, with the stack skewed where that was asked.
static int call(morvane_fn decode, const char *input, const char *output, int width, int line_limit) {
#if defined(HOST_SKEW)
    if (skew >= 0)
        return int(skewed(reinterpret_cast<const void *>(decode),
                          {reinterpret_cast<uintptr_t>(input), reinterpret_cast<uintptr_t>(output),
                           uintptr_t(width), uintptr_t(line_limit)}));
#endif
    return decode(input, output, width, line_limit);
}

int main(int argc, char **argv) {
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: host LIBRARY MANIFEST OUTDIR [SKEW]\n");
        return 2;
    }
    if (argc == 5) {
#if defined(HOST_SKEW)
        skew = atoi(argv[4]);
        const uintptr_t at_call = skewed(reinterpret_cast<const void *>(&stack_at_call), {});
        if ((skew != 0 && skew != 4 && skew != 8 && skew != 12) || at_call % 16 != unsigned(skew)) {
            fprintf(stderr, "host: stack skew %s, the shim gives %u\n", argv[4], unsigned(at_call % 16));
            return 2;
        }
#else
        fprintf(stderr, "host: a stack skew needs the 32-bit Windows host\n");
        return 2;
#endif
    }
    const morvane_fn decode = load(argv[1]);
    if (!decode) {
        fprintf(stderr, "host: cannot load morvane from %s\n", argv[1]);
        return 3;
    }
    FILE *manifest = fopen(argv[2], "r");
    char results_path[1024];
    snprintf(results_path, sizeof results_path, "%s/results.txt", argv[3]);
    FILE *results = fopen(results_path, "w");
    if (!manifest || !results) {
        fprintf(stderr, "host: cannot open the manifest or the results file\n");
        return 2;
    }
    char name[256], input[768];
    int width, line_limit;
    while (fscanf(manifest, "%255s %d %d %767s", name, &width, &line_limit, input) == 4) {
        char output[1024];
        snprintf(output, sizeof output, "%s/%s.raw", argv[3], name);
        printf("== %s\n", name);
        fflush(stdout);
        fprintf(stderr, "== %s\n", name);
        const int result = call(decode, input, output, width, line_limit);
        fflush(stdout);
        fprintf(results, "%s %d\n", name, result);
    }
    fclose(results);
    fclose(manifest);
#if defined(HOST_SKEW)
    if (skew >= 0) return skewed(reinterpret_cast<const void *>(&FreeLibrary), {reinterpret_cast<uintptr_t>(module)}) ? 0 : 4;
#endif
#if defined(_WIN32)
    if (!FreeLibrary(module)) return 4;  // the process-detach notification
#endif
    return 0;
}
