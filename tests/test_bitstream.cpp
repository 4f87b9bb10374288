// Bit reader, mode code reader, code tables and run-length reader.
#include <cstring>
#include <random>

#include "bitstream/bitstream.h"
#include "entry/entry.h"
#include "support.h"

namespace {

struct stream_guard {
    decoder_record &f;
    explicit stream_guard(const bytes &data) : f(input_stream(data)) {}
};

// ============================================================================
//  Bit reader
// ============================================================================

using bit_reader = decoder_test;

TEST_F(bit_reader, most_significant_bit_first_and_counts_bytes) {
    begin_page(8);
    stream_guard in({0xB4, 0x01});
    const int expected[16] = {1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(read_bit(in.f), expected[i]) << "bit " << i;
        EXPECT_EQ(decoder_state.byte_count, i < 8 ? 1 : 2) << "bit " << i;
    }
    // The failed fetch counts nothing, and every later call fails again.
    EXPECT_EQ(read_bit(in.f), -1);
    EXPECT_EQ(read_bit(in.f), -1);
    EXPECT_EQ(decoder_state.byte_count, 2);
    EXPECT_EQ(decoder_state.bits_left, 0);
}

TEST_F(bit_reader, empty_input) {
    begin_page(8);
    stream_guard in({});
    EXPECT_EQ(read_bit(in.f), -1);
    EXPECT_EQ(decoder_state.byte_count, 0);
}

TEST_F(bit_reader, skip_bits_at_the_end_of_input) {
    struct {
        int read_first, skip, result, next_bit;
    } cases[] = {
        {3, 0, 1, 1},   // n = 0 reads nothing
        {5, 3, 1, -1},  // exactly three bits remain
        {6, 3, 0, -1},  // two remain: both consumed, the third read fails
    };
    for (const auto &c : cases) {
        begin_page(8);
        stream_guard in({0xFF});
        for (int i = 0; i < c.read_first; ++i) read_bit(in.f);
        EXPECT_EQ(skip_bits(in.f, c.skip), c.result) << c.read_first;
        EXPECT_EQ(decoder_state.byte_count, 1);
        EXPECT_EQ(read_bit(in.f), c.next_bit) << c.read_first;
    }
}

// ============================================================================
//  Mode code reader
// ============================================================================

using mode_codes = decoder_test;

TEST_F(mode_codes, every_mode_code) {
    struct {
        const char *word;
        int code;
    } cases[] = {
        {"1", CODE_V0},        {"001", CODE_H},        {"010", CODE_VL1},
        {"011", CODE_VR1},     {"0001", CODE_P},       {"000010", CODE_VL2},
        {"000011", CODE_VR2},  {"0000001", CODE_EXT},  {"0000010", CODE_VL3},
        {"0000011", CODE_VR3}, {"EOL", CODE_EOL},
    };
    for (const auto &c : cases) {
        begin_page(8);
        stream_guard in(bits(std::string(c.word) + " 1111 1111 1111"));
        int code = 0, eof = 7;
        EXPECT_EQ(read_mode_code(in.f, &code, &eof), 1) << c.word;
        EXPECT_EQ(code, c.code) << c.word;
        EXPECT_EQ(eof, 0) << c.word;
        // No bit beyond the code word is taken.
        EXPECT_EQ(bits_taken(), long(bit_count(c.word))) << c.word;
    }
}

TEST_F(mode_codes, group_table_holds_what_the_reader_reads) {
    // Each entry of mode_group against read_mode_code on its 12 bits: the
    // vertical and pass codes that end within them, up to six; with none,
    // the first code's action and length (H), or nothing (EXT, an EOL or
    // zeros, which the bit-by-bit reader takes).  The bits after the index,
    // 1s (V0 codes) or 0s, must change nothing.
    for (const char *tail : {"1111 1111 1111", "0000 0000 0000"})
        for (uint32_t index = 0; index < (1u << MODE_GROUP_BITS); ++index) {
            std::string word;
            for (int k = MODE_GROUP_BITS - 1; k >= 0; --k) word += char('0' + (index >> k & 1));
            begin_page(8);
            stream_guard in(bits(word + " " + tail));
            uint32_t fields = 0, first = 0;
            int count = 0;
            long end = 0;
            capture([&] {
                for (int n = 0; n < 8; ++n) {
                    int code = 0, eof = 0;
                    if (!read_mode_code(in.f, &code, &eof) || eof) break;
                    const long at = bits_taken();
                    int field = -1;
                    switch (code) {
                    case CODE_VL3: field = 0; break;
                    case CODE_VL2: field = 1; break;
                    case CODE_VL1: field = 2; break;
                    case CODE_V0: field = 3; break;
                    case CODE_VR1: field = 4; break;
                    case CODE_VR2: field = 5; break;
                    case CODE_VR3: field = 6; break;
                    case CODE_P: field = 11; break;
                    default: break;
                    }
                    if (n == 0 && code == CODE_H) first = uint32_t(MODE_HORIZONTAL) << 8 | 3;
                    if (field < 0 || at > MODE_GROUP_BITS || count == MODE_GROUP_CODES) break;
                    fields |= uint32_t(field) << (8 + 4 * count++);
                    end = at;
                }
            });
            const uint32_t want = count ? fields | uint32_t(count) << 4 | uint32_t(end) : first;
            ASSERT_EQ(decoder_state.codes->mode_group[index], want) << word << " " << tail;
        }
}

// Reads codes until end of input; each entry is "result:code".
std::vector<std::string> read_codes(const std::string &words, std::string *err = nullptr,
                                    std::string *out = nullptr) {
    std::vector<std::string> got;
    begin_page(8);
    stream_guard in(bits(words));
    const streams text = capture([&] {
        for (;;) {
            int code = -5, eof = 0;
            const int r = read_mode_code(in.f, &code, &eof);
            if (eof) break;
            got.push_back(std::to_string(r) + ":" + std::to_string(code));
        }
    });
    if (err) *err = text.err;
    if (out) *out = text.out;
    return got;
}

TEST_F(mode_codes, eol_then_eofb) {
    using v = std::vector<std::string>;
    // Every EOL after the first of the page is EOFB, adjacent or not.
    EXPECT_EQ(read_codes("EOL EOL EOL"), (v{"1:4097", "1:65535", "1:65535"}));
    EXPECT_EQ(read_codes("EOL 1 001 1 EOL"), (v{"1:4097", "1:3", "1:9", "1:3", "1:65535"}));
}

TEST_F(mode_codes, symbol_overflow_and_resync) {
    using v = std::vector<std::string>;
    std::string err;

    // Twenty-nine 0s and a 1: the smallest value that overflows, at byte 4.
    // The EOL after it ends the resync: result 0 with CODE_EOL, 42 bits.
    begin_page(8);
    {
        stream_guard in(bits("0^29 1 EOL 1111"));
        int code = 0, eof = 0, r = -1;
        err = capture([&] { r = read_mode_code(in.f, &code, &eof); }).err;
        EXPECT_EQ(r, 0);
        EXPECT_EQ(code, CODE_EOL);
        EXPECT_EQ(eof, 0);
        EXPECT_EQ(bits_taken(), 42);
        EXPECT_EQ(err, "symbol overflow in line 1, byte 4 (40000001), skipping to EOL\n");
    }

    // An EOL with one fill bit is not an EOL: the overflow comes at the
    // 30th bit, and resync passes over the rest of the page to its end.
    EXPECT_EQ(read_codes("0^12 1 1^17 1 1 1", &err), v{});
    EXPECT_EQ(err,
              "symbol overflow in line 1, byte 4 (4003ffff), skipping to EOL\n"
              "unexpected EOF at byte 5/5\n");

    // Seven 0s and a 1 are shorter than an EOL but complete nothing either.
    EXPECT_EQ(read_codes("0^7 1 1^22 0^11 1", &err), v{"0:4097"});
    EXPECT_EQ(err,
              "symbol overflow in line 1, byte 4 (407fffff), skipping to EOL\n"
              "unexpected EOF at byte 6/6\n");

    // In resync twelve 0s and a 1 only restart the count; eleven make the EOL.
    EXPECT_EQ(read_codes("0^29 1 0^12 1 0^11 1 1", &err), (v{"0:4097", "1:3"}));

    // Resync clears eol_seen: the EOL it finds is CODE_EOL, the next EOFB.
    EXPECT_EQ(read_codes("EOL 0^29 1 EOL EOL"), (v{"1:4097", "0:4097", "1:65535"}));
}

TEST_F(mode_codes, thirty_or_more_zeros_pass_silently) {
    using v = std::vector<std::string>;
    std::string err;
    // Thirty 0s leave exactly 0x40000000; the 1 after them is a new start.
    EXPECT_EQ(read_codes("0^30 1 1 EOL", &err), (v{"1:3", "1:4097"}));
    EXPECT_EQ(err, "unexpected EOF at byte 6/6\n");
    // Thirty-one and more wrap to 0; an EOL with 19 or more fill bits is lost.
    EXPECT_EQ(read_codes("0^31 1 001 0^40 1 011 0^30 EOL 1", &err), (v{"1:9", "1:11", "1:3"}));
    EXPECT_EQ(err, "unexpected EOF at byte 16/10\n");
}

TEST_F(mode_codes, end_of_input) {
    // At the start of a code: -1 on standard output, the length on standard
    // error in decimal and hexadecimal, and the code left alone.
    begin_page(8);
    stream_guard in(bits("1^208"));  // 26 bytes of V0
    int code = 0, eof = 0;
    for (int i = 0; i < 208; ++i) ASSERT_EQ(read_mode_code(in.f, &code, &eof), 1);
    code = 12345;
    int r = -1;
    const streams text = capture([&] { r = read_mode_code(in.f, &code, &eof); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(eof, 1);
    EXPECT_EQ(code, 12345);
    EXPECT_EQ(text.out, "-1");
    EXPECT_EQ(text.err, "unexpected EOF at byte 26/1A\n");

    // Inside a code: the same.
    std::string err, out;
    read_codes("1 1 1 1 1 000", &err, &out);
    EXPECT_EQ(out, "-1");
    EXPECT_EQ(err, "unexpected EOF at byte 1/1\n");
}

TEST_F(mode_codes, stop_at_limit_keeps_the_number_off_standard_output) {
    struct {
        int line, limit;
        const char *out;
    } cases[] = {{5, 5, ""}, {6, 5, ""}, {4, 5, "-1"}};
    for (const auto &c : cases) {
        begin_page(8);
        decoder_state.stop_at_limit = 1;
        decoder_state.line = c.line;
        decoder_state.line_limit = c.limit;
        stream_guard in({});
        int code = 0, eof = 0;
        const streams text = capture([&] { read_mode_code(in.f, &code, &eof); });
        EXPECT_EQ(text.out, c.out) << c.line;
        EXPECT_EQ(text.err, "unexpected EOF at byte 0/0\n");
    }
}

// ============================================================================
//  Code tables
// ============================================================================

using code_tables = decoder_test;

const lookup_table &white_table() { return decoder_state.codes->tables[WHITE]; }
const lookup_table &black_table() { return decoder_state.codes->tables[BLACK]; }

int run_of(const lookup_table &t, unsigned code) {
    for (int i = 0; i < t.lookup_count; ++i)
        if (t.slots[i].code == code) return t.slots[i].run;
    return -1;
}

TEST_F(code_tables, built_at_load_sorted_by_code_value) {
    for (const lookup_table *t : {&white_table(), &black_table()}) {
        EXPECT_EQ(t->lookup_count, 104);
        for (int i = 1; i < 104; ++i) EXPECT_LT(t->slots[i - 1].code, t->slots[i].code) << i;
        for (int i = 104; i < LOOKUP_SLOTS; ++i) EXPECT_EQ(t->slots[i].code, 0) << i;
    }
    EXPECT_EQ(white_table().slots[0].run, 2);
    EXPECT_EQ(white_table().slots[0].code, 23);
    EXPECT_EQ(white_table().slots[103].run, 2560);
    EXPECT_EQ(white_table().slots[103].code, 0x1000 + 0x1F);
    EXPECT_EQ(black_table().slots[0].run, 3);
    EXPECT_EQ(black_table().slots[0].code, 6);
    EXPECT_EQ(black_table().slots[1].run, 2);
    EXPECT_EQ(black_table().slots[1].code, 7);
    EXPECT_EQ(black_table().slots[2].run, 1);
    EXPECT_EQ(black_table().slots[2].code, 10);
    EXPECT_EQ(black_table().slots[103].run, 1216);
    EXPECT_EQ(black_table().slots[103].code, 0x2000 + 0x77);
    EXPECT_EQ(run_of(white_table(), 309), 0);   // 00110101
    EXPECT_EQ(run_of(black_table(), 1079), 0);  // 0000110111
    EXPECT_EQ(run_of(white_table(), 4127), 2560);
    EXPECT_EQ(run_of(black_table(), 4127), 2560);
}

// FNV-1a, 64 bits, of a sequence of numbers and texts.
struct fingerprint {
    uint64_t h = 14695981039346656037ull;
    void add(const std::string &s) {
        for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
        h = (h ^ 0xFF) * 1099511628211ull;
    }
    void add(long n) { add(std::to_string(n)); }
};

TEST_F(code_tables, t4_codes_and_their_translation_are_pinned) {
    // Every run and text of both source tables, in their order, and every
    // slot of both lookup tables as the load-time translation leaves them:
    // a rewrite of the tables' source must leave all of it as it is.
    fingerprint source, slots;
    for (const source_entry *table : {white_codes, black_codes}) {
        int n = 0;
        for (; table[n].text; ++n) {
            source.add(table[n].run);
            source.add(table[n].text);
        }
        EXPECT_EQ(n, 104);
    }
    for (const lookup_table *t : {&white_table(), &black_table()}) {
        slots.add(t->lookup_count);
        // The runs of empty slots are whatever the insertions shifted there.
        for (int i = 0; i < LOOKUP_SLOTS; ++i)
            slots.add(long(i < t->lookup_count ? t->slots[i].run : 0) << 16 | t->slots[i].code);
    }
    EXPECT_EQ(source.h, 0xb807b10406c21650ull);
    EXPECT_EQ(slots.h, 0x28603cf37c579932ull);
    // T.4 gives both colours the same thirteen extended make-up codes,
    // runs 1792 to 2560 by 64, after the 91 codes of each colour's own.
    for (int i = 91; i < 104; ++i) {
        EXPECT_EQ(white_codes[i].run, 1792 + 64 * (i - 91)) << i;
        EXPECT_EQ(black_codes[i].run, white_codes[i].run) << i;
        EXPECT_STREQ(black_codes[i].text, white_codes[i].text) << i;
    }
}

TEST_F(code_tables, load_time_defaults) {
    // What the set-up left before any test changed the record.
    load_time_setup();
    EXPECT_EQ(decoder_state.width, 5000);
    EXPECT_EQ(decoder_state.line_limit, 8000);
    EXPECT_EQ(decoder_state.trace, 0);
    EXPECT_EQ(decoder_state.trace_search, 0);
    EXPECT_EQ(decoder_state.announce, 0);
    EXPECT_EQ(decoder_state.stop_at_limit, 0);
}

// A source table of `n` distinct 10-bit codes, with `text` at entry `at`.
std::vector<source_entry> table_of(int n, int at = -1, const char *text = nullptr) {
    static std::vector<std::string> texts;
    texts.clear();
    for (int i = 0; i < n; ++i) {
        std::string t;
        for (int b = 9; b >= 0; --b) t += ((i + 1) >> b & 1) ? '1' : '0';
        texts.push_back(t);
    }
    std::vector<source_entry> table;
    for (int i = 0; i < n; ++i) table.push_back({i, i == at ? text : texts[size_t(i)].c_str()});
    table.push_back({0, nullptr});
    return table;
}

TEST_F(code_tables, translation_of_odd_texts) {
    // 119 entries fit.
    EXPECT_EQ(translate_code_tables(table_of(119).data(), black_codes), 1);
    EXPECT_EQ(white_table().lookup_count, 119);

    // Sixteen characters: the leading 1 is shifted out of 16 bits.  An empty
    // text is 1; any character but '1' counts as 0.
    const auto odd = table_of(3, 1, "1000000000000011");
    EXPECT_EQ(translate_code_tables(odd.data(), black_codes), 1);
    EXPECT_EQ(run_of(white_table(), 0x8003), 1);
    source_entry others[] = {{7, ""}, {8, "1x1"}, {0, nullptr}};
    EXPECT_EQ(translate_code_tables(others, black_codes), 1);
    EXPECT_EQ(run_of(white_table(), 1), 7);
    EXPECT_EQ(run_of(white_table(), 0b1101), 8);

    // Equal values sit side by side, the later one first.
    source_entry twins[] = {{1, "01"}, {2, "11"}, {3, "01"}, {0, nullptr}};
    EXPECT_EQ(translate_code_tables(twins, black_codes), 1);
    EXPECT_EQ(white_table().slots[0].run, 3);
    EXPECT_EQ(white_table().slots[1].run, 1);
    EXPECT_EQ(white_table().slots[2].run, 2);
}

using code_tables_death = code_tables;

TEST_F(code_tables_death, text_of_17_characters_ends_the_process_with_status_1) {
    EXPECT_EXIT(load_time_setup_with([] {
                    const auto bad = table_of(10, 5, "00000000000000001");
                    return translate_code_tables(bad.data(), black_codes);
                }),
                ::testing::ExitedWithCode(1),
                "^Fehler in color 0, runlength 5\\.\nError translating tables!\n$");
    // In the black table: colour 1, and the white table done first.
    EXPECT_EXIT(load_time_setup_with([] {
                    const auto bad = table_of(10, 9, "00000000000000000000");
                    return translate_code_tables(white_codes, bad.data());
                }),
                ::testing::ExitedWithCode(1),
                "^Fehler in color 1, runlength 9\\.\nError translating tables!\n$");
}

TEST_F(code_tables_death, table_of_120_entries_ends_the_process_with_status_2) {
    EXPECT_EXIT(load_time_setup_with([] {
                    const auto big = table_of(120);
                    return translate_code_tables(big.data(), black_codes);
                }),
                ::testing::ExitedWithCode(2), "^Lookuptable overflow!\n$");
}

// The built-in set, which the compiler makes and every record but
// morvane()'s shares, is what the translation makes of the texts.  And a
// translation copies the built-in direct table of a colour only when its
// lookup table is the built-in one: a table that differs from T.4's in one
// run, one code or one entry gets a direct table of its own, read out
// window by window.
TEST_F(code_tables, built_in_set_is_the_translation_and_only_its_direct_tables_are_copied) {
    std::vector<source_entry> t4(white_codes, white_codes + T4_CODES_PER_COLOUR + 1);
    auto changed = [&](int at, int run, const char *text) {
        std::vector<source_entry> v = t4;
        v[size_t(at)] = {run, text};
        return v;
    };
    auto shorter = t4;
    shorter.erase(shorter.begin() + 103);  // no run 2560
    struct variant {
        const char *what;
        std::vector<source_entry> white;
        bool built_in;
    } const variants[] = {
        {"T.4's texts", t4, true},
        {"run 2 as 3", changed(0 + 2, 3, "0111"), false},
        {"run 2560 as 2561", changed(103, 2561, "000000011111"), false},
        {"run 63 as 0000000", changed(63, 63, "0000000"), false},
        {"no run 2560", shorter, false},
    };
    const ::code_tables &built_in = shared_code_tables();
    for (const variant &v : variants) {
        SCOPED_TRACE(v.what);
        static ::code_tables t, plain;
        t = ::code_tables{};
        ASSERT_EQ(translate_code_tables_into(t, v.white.data(), black_codes, nullptr, nullptr), 1);
        plain = t;
        build_mode_direct(plain);
        build_run_direct(plain, WHITE);
        build_run_direct(plain, BLACK);
        EXPECT_EQ(memcmp(&t, &plain, sizeof t), 0) << "the direct tables are those of its lookup tables";
        EXPECT_EQ(memcmp(&t.tables[BLACK], &built_in.tables[BLACK], sizeof t.tables[BLACK]), 0);
        EXPECT_EQ(memcmp(t.run_direct[BLACK], built_in.run_direct[BLACK], sizeof t.run_direct[BLACK]), 0);
        EXPECT_EQ(memcmp(&t, &built_in, sizeof t) == 0, v.built_in);
        EXPECT_EQ(memcmp(t.run_direct[WHITE], built_in.run_direct[WHITE], sizeof t.run_direct[WHITE]) == 0,
                  v.built_in);
    }
}

// ============================================================================
//  Run-length reader
// ============================================================================

using run_lengths = decoder_test;

struct run_read {
    int result, run, stop;
    long bits;
    streams text;
};

run_read read_run(int colour, const std::string &words) {
    begin_page(8);
    stream_guard in(bits(words));
    run_read r{};
    r.text = capture([&] { r.result = read_run_length(in.f, colour, &r.run, &r.stop); });
    r.bits = bits_taken();
    return r;
}

TEST_F(run_lengths, every_code_of_both_colours) {
    // A make-up code needs a terminating code after it: the one for 0.
    const char *const zero[2] = {"00110101", "0000110111"};
    const source_entry *const tables[2] = {white_codes, black_codes};
    for (int colour : {WHITE, BLACK}) {
        int count = 0;
        for (const source_entry *e = tables[colour]; e->text; ++e, ++count) {
            const std::string words =
                e->run < 64 ? std::string(e->text) : std::string(e->text) + " " + zero[colour];
            const run_read r = read_run(colour, words + " 1111");
            EXPECT_EQ(r.result, 1) << colour << " " << e->run;
            EXPECT_EQ(r.run, e->run) << colour << " " << e->run;
            EXPECT_EQ(r.bits, long(bit_count(words))) << colour << " " << e->run;
            EXPECT_EQ(r.text.err, "");
        }
        EXPECT_EQ(count, 104);
    }
}

TEST_F(run_lengths, outcomes) {
    struct {
        int colour;
        const char *words;
        int result, run, stop;
        long bits;  // -1: not checked
        const char *err;
    } cases[] = {
        {WHITE, "0111", 1, 2, 0, 4, ""},
        {BLACK, "10", 1, 3, 0, 2, ""},
        {WHITE, "11011 0111", 1, 66, 0, 9, ""},  // 64 + 2
        {BLACK, "0000001111 0000110111", 1, 64, 0, 20, ""},
        // Make-up codes in any number and order, beyond any row.
        {WHITE, "000000011111 000000011111 00110101", 1, 5120, 0, 32, ""},
        {WHITE, "000000011111 000000011111 011011011 00011011", 1, 2560 * 2 + 1408 + 32, 0, 41,
         ""},
        // EOL in place of a code, also after make-up codes: -1, stop clear.
        {WHITE, "EOL", 0, -1, 0, 12, "Unexpected EOL at line 1\n"},
        {BLACK, "EOL", 0, -1, 0, 12, "Unexpected EOL at line 1\n"},
        {WHITE, "11011 EOL", 0, -1, 0, 17, "Unexpected EOL at line 1\n"},
        // Nothing complete by the 30th bit: overflow, with the colour's phase.
        {BLACK, "0^8 1 1^21", 0, 0, 1, 30,
         "symbol overflow in line 1, byte 4 (403fffff), phase B, skipping to EOL\n"},
        {WHITE, "11011 0^12 1 1^17", 0, 64, 1, 35,
         "symbol overflow in line 1, byte 5 (4003ffff), phase W, skipping to EOL\n"},
        // Thirty-one 0s wrap the accumulator; the 1 after them starts anew.
        {WHITE, "0^31 1 0111", 1, 2, 0, 36, ""},
        // End of input after a make-up code keeps its run.
        {WHITE, "11011", 0, 64, 1, 8, "unexpected EOF at byte 1/1\n"},
    };
    for (const auto &c : cases) {
        const run_read r = read_run(c.colour, c.words);
        EXPECT_EQ(r.result, c.result) << c.words;
        EXPECT_EQ(r.run, c.run) << c.words;
        EXPECT_EQ(r.stop, c.stop) << c.words;
        EXPECT_EQ(r.bits, c.bits) << c.words;
        EXPECT_EQ(r.text.err, c.err) << c.words;
        EXPECT_EQ(r.text.out, "") << c.words;
    }
}

TEST_F(run_lengths, endless_make_up_codes_saturate) {
    const run_read r = read_run(WHITE, "000000011111^210000 00110101");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.run, RUN_BOUND);
}

TEST_F(run_lengths, traces) {
    decoder_state.trace = 1;
    EXPECT_EQ(read_run(WHITE, "0111").text.err, "Gefunden: 2 for 17h\n");
    decoder_state.trace = 0;
    decoder_state.trace_search = 1;
    const std::string err = read_run(BLACK, "10").text.err;
    // The first probe of each bit spans the whole table.
    EXPECT_EQ(err.rfind("comparing: (0,51,103) 0003 and ", 0), 0u) << err;
    EXPECT_NE(err.find("comparing: (0,51,103) 0006 and "), std::string::npos) << err;
    EXPECT_NE(err.find("d\ncomparing:"), std::string::npos) << err;
    EXPECT_EQ(err.find("0006 and 0006d\n") + 15, err.size()) << err;  // the match is last
}

}  // namespace

// ============================================================================
//  The fast paths against the plain readers
// ============================================================================

namespace {

// Decodes `input` as a run of codes with one reader per step, and records
// everything the readers leave: results, codes, flags and bit positions.
std::string trail(const bytes &input, bool plain) {
    begin_page(8);
    stream_guard in(input);
    std::string out;
    const std::string err = capture([&] {
        for (int step = 0; step < 4000; ++step) {
            int code = -9, eof = -9, run = -9, stop = -9;
            int r;
            if (step % 3 == 2) {
                // A run length; the plain reader is the binary search that the
                // search trace shows probe by probe.
                decoder_state.trace_search = plain;
                r = read_run_length(in.f, step % 2, &run, &stop);
                decoder_state.trace_search = 0;
                code = run;
                eof = stop;
            } else {
                r = plain ? (eof = 0, read_mode_code_bitwise(in.f, &code, &eof))
                          : read_mode_code(in.f, &code, &eof);
            }
            out += std::to_string(r) + "," + std::to_string(code) + "," + std::to_string(eof) +
                   "@" + std::to_string(bits_taken()) + ";";
            if (eof == 1) break;
        }
    }).err;
    // The messages other than the search trace belong to the trail too.
    std::string kept;
    size_t at = 0;
    for (size_t end; (end = err.find('\n', at)) != std::string::npos; at = end + 1)
        if (err.compare(at, 10, "comparing:") != 0) kept += err.substr(at, end + 1 - at);
    return out + "|" + kept + err.substr(at);
}

}  // namespace

TEST_F(mode_codes, fast_paths_match_the_bitwise_readers) {
    std::mt19937 rng(17);
    for (int round = 0; round < 300; ++round) {
        bytes input(1 + rng() % 200);
        // Sparse ones make long codes, EOLs and overflows; dense ones short codes.
        const unsigned density = 1 + rng() % 7;
        for (uint8_t &b : input) {
            b = 0;
            for (int k = 0; k < 8; ++k)
                if (rng() % 8 < density) b |= uint8_t(1 << k);
        }
        ASSERT_EQ(trail(input, false), trail(input, true)) << round;
    }
}
