// The exported function and the load notification.
#include "entry/entry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bitstream/bitstream.h"
#include "codec/g4.h"
#include "entry/read_some.h"
#include "page/page.h"
#include "state/state.h"
#include "state/messages.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
// The library is built for a 16-byte aligned stack (-mno-stackrealign); a
// 32-bit Windows caller keeps it aligned to 4 bytes only, so the ways in
// from outside realign it.
#define MORVANE_REALIGN __attribute__((force_align_arg_pointer))
#else
#include <unistd.h>
#define MORVANE_REALIGN
#endif

// ============================================================================
//  Load-time set-up
// ============================================================================

code_tables morvane_tables;

namespace {
// morvane()'s rows: 5000 pixels wide at most.
alignas(16) uint8_t morvane_rows[row_storage_bytes(MAX_WIDTH)];
}  // namespace

void standard_streams(void *, int channel, const char *format, va_list args) {
    vfprintf(channel == NUMBERS ? stdout : stderr, format, args);
}

int translate_code_tables(const source_entry *white, const source_entry *black) {
    const int ok = translate_code_tables_into(morvane_tables, white, black, standard_streams, nullptr);
    if (ok < 0) exit(2);  // "Lookuptable overflow!"
    return ok;
}

int build_lookup_tables() { return translate_code_tables(white_codes, black_codes); }

void load_time_setup_with(int (*translate)()) {
    decoder_record &s = decoder_state;
    set_defaults(s);
    s.codes = &morvane_tables;
    attach_rows(s, morvane_rows, MAX_WIDTH);
    s.messages_to = standard_streams;
    s.messages_user = nullptr;
    s.write_limit = ROW_WRITE_LIMIT;
    s.cells_at_end = 1;
    s.judge_rows = 0;  // its rows are not judged: no one reads the judgement
    if (!translate()) {
        fprintf(stderr, MSG_TABLE_TRANSLATION);
        exit(1);
    }
    s.trace = 0;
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

namespace {

// The input file through a buffer of morvane()'s own, refilled by one read
// of whatever the file has ready (a pipe gives what its writer wrote), and
// only when the bit reader wants a bit that no held byte has: nothing is
// read ahead of the codes.  The end of the file, and a read error, are the
// end of the input for good, as for the C library's getc.
struct input_file {
    int fd;
    bool ended;
};
input_file input;
uint8_t input_buffer[STREAM_BUFFER_BYTES];

int refill_from_file(void *user, const uint8_t **next, const uint8_t **end) {
    input_file &f = *static_cast<input_file *>(user);
    if (f.ended) return 0;
    const size_t n = read_some(f.fd, input_buffer, sizeof input_buffer);
    if (n == 0) {
        f.ended = true;
        return 0;
    }
    *next = input_buffer;
    *end = input_buffer + n;
    return 1;
}

// The rows into a buffer of morvane()'s own, written to the output file a
// whole buffer at a time: writes of 64 KiB, at offsets that are multiples
// of it, as the C library's buffered stream makes them (a file system
// takes whole pages faster than pieces of them).  The page loop copies
// each row into the buffer in place (the record's row buffer) and calls
// put_full_buffer only when it is full; the rest goes at the end.
struct output_file {
    FILE *f;
    bool failed;
};
output_file output;
uint8_t output_buffer[STREAM_BUFFER_BYTES];

void write_output(output_file &o, const uint8_t *bytes, size_t n) {
    if (n && fwrite(bytes, 1, n, o.f) != n) o.failed = true;
}

void put_full_buffer(void *user, const uint8_t *bytes, size_t n) {
    write_output(*static_cast<output_file *>(user), bytes, n);
}

}  // namespace

extern "C" MORVANE_API MORVANE_REALIGN int MORVANE_CALL morvane(const char *input_path, const char *output_path,
                                                                int width, int line_limit) {
    decoder_record &s = decoder_state;
    // Linked into a program rather than loaded as a library (the command on
    // Windows, where no DllMain runs): the set-up on the first call.
    if (!s.codes) load_time_setup();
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
#if defined(_WIN32)
    input = input_file{_fileno(in), false};
#else
    input = input_file{fileno(in), false};
#endif
    // The output stream is unbuffered: its writes are this buffer's, whole.
    setvbuf(out, nullptr, _IONBF, 0);
    output = output_file{out, false};
    s.in_next = s.in_end = nullptr;
    s.refill = refill_from_file;
    s.refill_user = &input;
    s.put_row = put_full_buffer;
    s.put_row_user = &output;
    s.row_buffer = output_buffer;
    s.row_buffer_bytes = sizeof output_buffer;
    s.row_buffer_used = 0;
    decode_page(s);
    s.refill = nullptr;
    s.refill_user = nullptr;
    write_output(output, output_buffer, s.row_buffer_used);
    s.row_buffer = nullptr;
    s.row_buffer_used = 0;
    // A row that did not reach the file (a full disk, a failed flush) makes
    // the whole call fail, as an output that cannot be opened does: the
    // line count must never stand for rows that are not there.
    const bool written = !output.failed && !ferror(out);
    const bool closed = fclose(out) == 0;
    fclose(in);
    return written && closed ? s.line : 0;
}
