// The codec layer's decode tests built for WebAssembly (wasm32-wasi) and
// run under Node's WASI: the Group 4 and Group 3 codecs need no particular
// C library (the Group 3 codec formats its texts with the formatter given
// it, here wasi-libc's vsnprintf).  No test
// framework; each check prints what failed, and the exit status is the
// number of failures.
//   node --experimental-wasi-unstable-preview1 run.mjs codec_test.wasm EXAMPLES_DIR
// The examples folder is given to the program as /examples: the sample
// page, decoded from examples/sample.t6, must equal examples/sample.pbm.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bitstream/bitstream.h"
#include "code_words.h"
#include "codec/g3.h"
#include "codec/g4.h"
#include "differential.h"
#include "page/page.h"
#include "state/state.h"
#include "t4_cases.h"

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


// Code words to bytes as the native tests spell them (code_words.h).
std::vector<uint8_t> spell(const std::string &words) {
    std::string bad;
    const std::vector<uint8_t> data = pack_bit_text(code_word_bits(words, &bad));
    check(bad.empty(), "not a code word: " + bad);
    return data;
}

// The Group 3 decoder's lists, for rows up to 4096 pixels, static as the
// records above.
constexpr int T4_WIDEST = 4096;
int32_t t4_lists[t4_list_entries(T4_WIDEST)];
t4_decoder t4;

// A Group 3 stream through the static decoder and its lists
// (t4_cases.h's t4_run).
t4_result run_t4(const std::vector<uint8_t> &data, const t4_params &p, bool plain) {
    t4_attach(&t4, t4_lists, T4_WIDEST, vsnprintf);
    return t4_run(&t4, p, data.data(), data.size(), plain);
}

std::string joined(const std::vector<std::string> &texts) {
    std::string all;
    for (const std::string &t : texts) (all += t) += '|';
    return all;
}

// The Group 3 codec: the shared code-word cases (t4_cases.h) with their
// rows, counts, messages and notes, and the fast path against the plain
// one on them, on every short stream and on random code streams.  Returns
// the streams compared.
int group3_tests() {
    int compared = 0;
    for (const damage_case &c : damage_cases()) {
        const std::string name = std::string("Group 3, ") + c.name;
        const std::vector<uint8_t> data = spell(c.words);
        const t4_result r = run_t4(data, c.p, false);
        check(pictures(r, c.p.columns) == c.rows, name + ": rows " + joined(pictures(r, c.p.columns)));
        check(r.damaged == c.damaged && r.longest == c.longest && r.missing == c.missing,
              name + ": damaged " + std::to_string(r.damaged) + ", longest " + std::to_string(r.longest) +
                  ", missing " + std::to_string(r.missing));
        check(r.messages == c.messages, name + ": messages " + joined(r.messages));
        check(r.has_fault == !c.messages.empty(), name + ": the fault");
        if (!c.messages.empty()) {
            std::string first = c.messages[0];
            first.pop_back();
            check(r.fault_text == first, name + ": the fault's text " + r.fault_text);
        }
        check(r == run_t4(data, c.p, true), name + ": the plain path differs");
        ++compared;
    }
    for (const note_case &c : note_cases()) {
        const std::string name = std::string("Group 3, ") + c.name;
        const std::vector<uint8_t> data = spell(c.words);
        const t4_result r = run_t4(data, c.p, false);
        check(pictures(r, c.p.columns) == c.rows, name + ": rows " + joined(pictures(r, c.p.columns)));
        check(r.notes == c.notes, name + ": notes " + joined(r.notes));
        check(!r.has_fault && r.damaged == 0 && r.rtc, name + ": clean to RTC " + r.fault_text);
        check(r == run_t4(data, c.p, true), name + ": the plain path differs");
        ++compared;
    }

    // Parameters it does not take, and Columns past the lists it was given.
    const t4_result g4 = run_t4(spell("EOL"), params(-1, 8), false);
    check(g4.statuses == std::vector<t4_status>{t4_status::error} &&
              g4.messages == std::vector<std::string>{"K -1: a Group 4 stream, not Group 3\n"},
          "Group 3, K -1: " + joined(g4.messages));
    const t4_result wide = run_t4(spell("EOL"), params(0, T4_WIDEST + 1), false);
    check(wide.statuses == std::vector<t4_status>{t4_status::error},
          "Group 3, Columns past the lists: " + joined(wide.messages));
    compared += 2;

    // Every stream of up to 12 bits behind an EOL, at two widths, 1D and 2D.
    for (int k = 0; k <= 1; ++k)
        for (int width : {3, 8})
            for (int length = 0; length <= 12; ++length)
                for (uint32_t v = 0; v < (1u << length); ++v) {
                    std::string bits = "000000000001";
                    for (int b = length - 1; b >= 0; --b) bits += (v >> b) & 1 ? '1' : '0';
                    const std::vector<uint8_t> data = pack_bit_text(bits);
                    const t4_params p = params(k, width);
                    if (!(run_t4(data, p, false) == run_t4(data, p, true)))
                        check(false, "Group 3, the plain path differs on " + bits + " at width " + std::to_string(width));
                    ++compared;
                }

    // Random code streams at widths up to 3000, with each layout's
    // parameters and, now and then, the rows expected: whole rows (1D runs,
    // or 2D rows of horizontal mode, which decode against any row above),
    // among stray run and mode codes, EOLs, fill and random bits, and with
    // bits flipped.
    static const char *const modes[] = {"1", "011", "010", "000011", "000010", "0000011", "0000010", "001", "0001",
                                        "0000001111"};
    std::mt19937 rng(31);
    auto below = [&](uint32_t n) { return uint32_t(rng() % n); };
    for (int i = 0; i < 3000; ++i) {
        t4_params p = params(int(below(3)), i % 10 ? 1 + int(below(40)) : 1 + int(below(3000)),
                                    below(4) ? 0 : long(below(12)));
        const uint32_t layout = below(6);
        if (layout == 1) p.encoded_byte_align = true;
        if (layout == 2) {
            p.end_of_line = false;
            p.encoded_byte_align = true;
        }
        if (layout == 3) {
            p.end_of_line = false;
            p.word_align = true;
        }
        if (layout == 4) p.black_is_1 = false;
        if (layout == 5) p.damaged_rows_before_error = long(below(3));
        const size_t align = p.word_align ? 16 : p.encoded_byte_align ? 8 : 1;
        std::string bits;
        for (int n = int(below(40)); n > 0; --n) {
            const uint32_t what = below(12);
            if (what < 7) {  // a whole row
                if (p.end_of_line) bits += std::string(below(6), '0') + "000000000001";
                while (bits.size() % align) bits += '0';
                const bool two_d = p.k > 0 && below(2);
                if (p.k > 0) bits += two_d ? '0' : '1';
                int colour = 0;
                for (int x = 0; x < p.columns;) {
                    const int run = std::min(p.columns - x, int(below(below(4) ? 12 : 400)));
                    if (two_d) {
                        const int second = std::min(p.columns - x - run, int(below(12)));
                        bits += "001" + t4_run_code(colour, run) + t4_run_code(1 - colour, second);
                        x += run + second;
                    } else {
                        bits += t4_run_code(colour, run);
                        x += run;
                        colour = 1 - colour;
                    }
                }
            } else if (what == 7) {
                bits += t4_run_code(int(below(2)), int(below(3000)));
            } else if (what == 8) {
                bits += modes[below(sizeof modes / sizeof modes[0])];
            } else if (what == 9) {
                bits += std::string(below(30), '0');
            } else {
                for (int b = int(below(12)); b > 0; --b) bits += char('0' + below(2));
            }
        }
        for (int flips = below(3) ? 0 : 1 + int(below(3)); flips > 0 && !bits.empty(); --flips) {
            char &b = bits[below(uint32_t(bits.size()))];
            b = b == '0' ? '1' : '0';
        }
        if (below(2)) bits += std::string(below(6), '0') + "000000000001000000000001000000000001000000000001000000000001000000000001";  // RTC
        const std::vector<uint8_t> data = pack_bit_text(bits);
        if (!(run_t4(data, p, false) == run_t4(data, p, true)))
            check(false, "Group 3, random stream " + std::to_string(i) + " at width " + std::to_string(p.columns) +
                             ": the plain path differs");
        ++compared;
    }
    return compared;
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
    const int group3 = group3_tests();
    printf("%d Group 4 pages and %d Group 3 streams compared, %d failures\n",
           compared + int(sizeof cases / sizeof cases[0]) + 1, group3, failures);
    return failures;
}
