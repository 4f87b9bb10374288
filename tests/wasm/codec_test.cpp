// The Group 4 codec's decode tests built for WebAssembly (wasm32-wasi) and
// run under Node's WASI: the codec needs no particular C library.  No test
// framework; each check prints what failed, and the exit status is the
// number of failures.
//   node --experimental-wasi-unstable-preview1 run.mjs codec_test.wasm EXAMPLES_DIR
// The examples folder is given to the program as /examples: the sample
// page, decoded from examples/sample.t6, must equal examples/sample.pbm.
#include <cstdarg>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bitstream/bitstream.h"
#include "codec/g4.h"
#include "differential.h"
#include "page/page.h"
#include "state/state.h"

namespace {

int failures = 0;

// Records and their rows are static: more than WebAssembly's default
// stack holds.
decoder_record record;
alignas(16) uint8_t record_rows[row_storage_bytes(MAX_WIDTH)];
alignas(16) uint8_t state_rows[row_storage_bytes(MAX_WIDTH)];

void check(bool ok, const std::string &what) {
    if (!ok) {
        ++failures;
        printf("FAILED: %s\n", what.c_str());
    }
}

struct gathered {
    std::vector<uint8_t> rows;
    std::string messages;
};

void gather_row(void *user, const uint8_t *row, size_t n) {
    auto &g = *static_cast<gathered *>(user);
    g.rows.insert(g.rows.end(), row, row + n);
}

void gather_message(void *user, int channel, const char *format, va_list args) {
    if (channel != MESSAGES) return;
    char text[512];
    const int n = vsnprintf(text, sizeof text, format, args);
    if (n > 0) static_cast<gathered *>(user)->messages.append(text, size_t(n) < sizeof text ? size_t(n) : sizeof text - 1);
}

std::vector<uint8_t> read_all(const char *path) {
    std::vector<uint8_t> data;
    if (FILE *f = fopen(path, "rb")) {
        uint8_t chunk[4096];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) data.insert(data.end(), chunk, chunk + n);
        fclose(f);
    }
    return data;
}

}  // namespace

int main() {
    decoder_record &s = decoder_state;
    g4_init(s);
    attach_rows(s, state_rows, MAX_WIDTH);
    g4_init(record);
    attach_rows(record, record_rows, MAX_WIDTH);
    s.cells_at_end = 1;
    s.write_limit = ROW_WRITE_LIMIT;

    // Pages of code words: the result, the rows and the messages.
    const struct {
        const char *name;
        std::string bits;
        int width, result;
        const char *rows;  // hex
        const char *messages;
    } cases[] = {
        {"three V0 rows and EOFB", "111" "000000000001000000000001", 8, 3, "00000000", ""},
        {"without the EOFB", "111", 8, 4, "000000", "unexpected EOF at byte 1/1\n"},
        {"only the EOFB", "000000000001000000000001", 8, 0, "00", ""},
        {"a negative width", "1", -1, 1, "", "oops: parameter runaway!"},
    };
    for (const auto &c : cases) {
        const std::vector<uint8_t> input = pack_bit_text(c.bits);
        gathered g;
        decoder_record &d = record;
        g4_init(d);
        const g4_options o{c.width, INT32_MAX, ROW_WRITE_LIMIT, gather_message, &g, 0};
        const int result = g4_decode(d, input.data(), input.size(), o, {gather_row, &g});
        std::string hex;
        for (uint8_t b : g.rows) {
            static const char digits[] = "0123456789abcdef";
            (hex += digits[b >> 4]) += digits[b & 15];
        }
        check(result == c.result, std::string(c.name) + ": result " + std::to_string(result));
        check(hex == c.rows, std::string(c.name) + ": rows " + hex);
        check(g.messages == c.messages, std::string(c.name) + ": messages " + g.messages);
    }

    // The fast page loop against the reference one on random code words.
    std::mt19937 rng(5);
    int compared = 0;
    for (int i = 0; i < 3000; ++i) {
        const int width = i % 10 ? int(rng() % 40) : int(rng() % 3000);
        const std::vector<uint8_t> input = pack_bit_text(random_code_words(rng, width));
        const std::string diff = compare_page_loops(input.data(), input.size(), width);
        check(diff.empty(), "random page " + std::to_string(i) + " at width " + std::to_string(width) + ": " + diff);
        ++compared;
    }

    // The sample page: libtiff's coding of examples/sample.pbm.
    const std::vector<uint8_t> t6 = read_all("/examples/sample.t6");
    const std::vector<uint8_t> pbm = read_all("/examples/sample.pbm");
    check(!t6.empty() && pbm.size() > 15, "the examples are there");
    if (!t6.empty() && pbm.size() > 15) {
        // "P4\n1728 2287\n" and the rows.
        size_t at = 0;
        for (int lines = 0; at < pbm.size() && lines < 2; ++at)
            if (pbm[at] == '\n') ++lines;
        gathered g;
        decoder_record &d = record;
        g4_init(d);
        const g4_options o{1728, INT32_MAX, INT32_MAX, gather_message, &g, 0};
        const int result = g4_decode(d, t6.data(), t6.size(), o, {gather_row, &g});
        const std::vector<uint8_t> want(pbm.begin() + long(at), pbm.end());
        check(result == 2287, "the sample page: result " + std::to_string(result));
        // Its rows, less the extra row of the EOFB.
        g.rows.resize(g.rows.size() >= 216 ? g.rows.size() - 216 : 0);
        check(g.rows == want, "the sample page's rows");
        check(g.messages.empty(), "the sample page's messages: " + g.messages);
    }
    printf("%d pages compared, %d failures\n", compared + int(sizeof cases / sizeof cases[0]) + 1, failures);
    return failures;
}
