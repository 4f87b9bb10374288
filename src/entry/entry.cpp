// The exported function and the load notification.
#include "entry/entry.h"

#include <cstdio>
#include <cstdlib>

#include "bitstream/bitstream.h"
#include "page/page.h"
#include "state/state.h"
#include "state/messages.h"

#if defined(_WIN32)
#include <windows.h>
// The library is built for a 16-byte aligned stack (-mno-stackrealign); a
// 32-bit Windows caller keeps it aligned to 4 bytes only, so the ways in
// from outside realign it.
#define MORVANE_REALIGN __attribute__((force_align_arg_pointer))
#else
#define MORVANE_REALIGN
#endif

// ============================================================================
//  Load-time set-up
// ============================================================================

void load_time_setup_with(int (*translate)()) {
    set_defaults();
    if (!translate()) {
        fprintf(stderr, MSG_TABLE_TRANSLATION);
        exit(1);
    }
    decoder_state.trace = 0;
}

void load_time_setup() { load_time_setup_with(build_lookup_tables); }

#if defined(_WIN32)
// Only the process attach does work; thread start and end and the unload
// return success at once.
extern "C" MORVANE_REALIGN BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) load_time_setup();
    return TRUE;
}
#else
// The ELF counterpart of the process-attach notification.
__attribute__((constructor)) static void on_library_load() { load_time_setup(); }
#endif

// ============================================================================
//  Entry point
// ============================================================================

MORVANE_REALIGN int decode_streams(FILE *in, FILE *out, FILE *messages, FILE *numbers, int width, int line_limit) {
    decoder_record &s = decoder_state;
    s.width = width;
    s.line_limit = line_limit;
    s.messages = messages;
    s.numbers = numbers;
    decode_page(in, out);
    s.messages = s.numbers = nullptr;
    return s.line;
}

extern "C" MORVANE_API MORVANE_REALIGN int MORVANE_CALL morvane(const char *input_path, const char *output_path,
                                                                int width, int line_limit) {
    decoder_record &s = decoder_state;
    s.width = width;
    s.line_limit = line_limit;
    // Wider rows do not fit the row buffers: refused before either file is
    // touched.  A null path is a file that cannot be opened.
    if (width > MAX_WIDTH || input_path == nullptr || output_path == nullptr) return 0;
    FILE *in = fopen(input_path, "rb");
    if (!in) return 0;
    FILE *out = fopen(output_path, "wb");
    if (!out) {
        fclose(in);
        return 0;
    }
    setvbuf(in, s.input_buffer, _IOFBF, sizeof s.input_buffer);
    setvbuf(out, s.output_buffer, _IOFBF, sizeof s.output_buffer);
    decode_streams(in, out, nullptr, nullptr, width, line_limit);
    // A row that did not reach the file (a full disk, a failed flush) makes
    // the whole call fail, as an output that cannot be opened does: the
    // line count must never stand for rows that are not there.
    const bool written = !ferror(out);
    const bool closed = fclose(out) == 0;
    fclose(in);
    return written && closed ? s.line : 0;
}
