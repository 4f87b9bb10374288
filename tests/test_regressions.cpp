// Named cases for the faults that the fast paths have had, and for the ways
// they could go wrong that random inputs rarely reach: short streams written
// as code words, each with what is odd about it, and pages from libtiff's
// encoder, decoded by both page loops, which must agree on everything, and
// held to the figures that the coding gives.  Also the saturations, the
// switches, reading ahead, stream buffers of every size and what one page
// could leave to the next.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bitstream/bitstream.h"
#include "cases.h"
#include "differential.h"
#include "page/page.h"
#include "rows/rows.h"

namespace {

decoder_record &s = decoder_state;

using regressions = decoder_test;

// The T.6 stream behind k white rows: k 1 bits (V0 on a white row) in
// front, every code k places further on in its byte.
bytes behind_white_rows(int k, const bytes &stream) {
    std::string text(size_t(k), '1');
    for (uint8_t b : stream)
        for (int i = 7; i >= 0; --i) text += char('0' + (b >> i & 1));
    return pack_bit_text(text);
}

// A stream and what the page leaves: the result, the rows, both standard
// streams, and where the coding position stands.
struct loop_case {
    const char *what;
    std::string words;
    int width;
    int line;
    std::string rows;  // hex
    const char *out, *err;
    int a0;
};

// The reference loop gives the figures; the fast loop must leave the same
// rows, messages and record, cell for cell.
void expect_case(const loop_case &c) {
    const bytes input = bits(c.words);
    const page_outcome plain = run_page_loop(false, input.data(), input.size(), c.width);
    EXPECT_EQ(plain.line, c.line) << c.what;
    EXPECT_EQ(hex(plain.rows), c.rows) << c.what;
    EXPECT_EQ(plain.out, c.out) << c.what;
    EXPECT_EQ(plain.err, c.err) << c.what;
    EXPECT_EQ(plain.a0, c.a0) << c.what;
    const page_outcome fast = run_page_loop(true, input.data(), input.size(), c.width);
    EXPECT_EQ(outcome_difference(plain, fast), "") << c.what;
    // The same codes behind 1 to 7 white rows (a V0 on a white row is one
    // bit), so that every code meets every place in a byte.
    for (int k = 1; k < 8; ++k) {
        const bytes shifted = bits("1^" + std::to_string(k) + " " + c.words);
        EXPECT_EQ(compare_page_loops(shifted.data(), shifted.size(), c.width), "")
            << c.what << ", behind " << k << " white rows";
    }
}

TEST_F(regressions, coding_position_at_the_end_of_input) {
    // The fast row once returned at the end of input without storing a0.
    const loop_case cases[] = {
        {"after H W2 B2: a0 5", "001 0111 11", 8, 1, "", "-1", "unexpected EOF at byte 2/2\n", 5},
        {"after H and VL1: a0 8", "001 0111 11 010", 8, 1, "", "-1", "unexpected EOF at byte 2/2\n",
         8},
        {"in the second run of H: a0 0, the mode dropped", "001 0111", 8, 1, "", "",
         "unexpected EOF at byte 1/1\n", 0},
        {"in the second row, after V0 on a dotted row: a0 4", page_of({ROW_DOTS}, "1"), 8, 2, "18",
         "-1", "unexpected EOF at byte 2/2\n", 4},
    };
    for (const loop_case &c : cases) expect_case(c);
}

TEST_F(regressions, extension_code_left_whole_to_the_reader) {
    // The fast mode reader once took EXT's seven bits and then handed the
    // row to the bit-by-bit reader, which read the three bits after them as
    // a mode code and never wrote the message.
    const loop_case cases[] = {
        {"EXT at the start of the page", "0000001 000 1 EOFB", 8, 1, "0000", "",
         "<EXT> detected at 1/1: not supported.\n", 0},
        {"EXT mid-row at a0 5, its three bits 101, then VL1 and V0", "001 0111 11 0000001 101 010 1 EOFB",
         8, 1, "3100", "", "<EXT> detected at 2/2: not supported.\n", 0},
        {"EXT mid-row with two of its three bits: the page ends silently", "1^6 001 0111 11 0000001 10", 8,
         7, "000000000000", "", "<EXT> detected at 3/3: not supported.\n", 5},
        {"two EXT in a row", "0000001 111 0000001 000 1 EOFB", 8, 1, "0000", "",
         "<EXT> detected at 1/1: not supported.\n<EXT> detected at 3/3: not supported.\n", 0},
    };
    for (const loop_case &c : cases) expect_case(c);
}

TEST_F(regressions, codes_the_fast_readers_hand_back) {
    // Whatever the direct tables do not settle goes to the bit-by-bit
    // readers from its first bit, with the bits and the byte count as they
    // had them, also when its first bits came in an earlier byte.
    const loop_case cases[] = {
        {"EOL mid-row: the rest of the row as the buffer held it",
         page_of({ROW_BLACK, ROW_WHITE, "001 1000 11 EOL"}, "EOL"), 8, 2, "ff001b", "", "", 0},
        {"EOL in place of the first run: the mode is dropped, the row goes on", "001 EOL 1 EOFB", 8, 1,
         "0000", "", "Unexpected EOL at line 1\n", 0},
        {"EOL after a make-up code in the second run: its 64 dropped too",
         "001 1000 0000001111 EOL 1 EOFB", 8, 1, "0000", "", "Unexpected EOL at line 1\n", 0},
        {"fill before an EOL: a mode code overflow, then the skip to the EOL", "1 0^13 1 1^16 EOL 1 EOFB",
         8, 1, "00", "", "symbol overflow in line 2, byte 4 (4001ffff), skipping to EOL\n", 0},
        {"a run code overflow across bytes, phase B", "001 0111 0^9 1 1^20", 8, 1, "", "",
         "symbol overflow in line 1, byte 5 (401fffff), phase B, skipping to EOL\n", 0},
        {"thirty-one 0 bits pass silently between mode codes", "001 0111 11 0^31 1 1 EOFB", 8, 1, "3000",
         "", "", 0},
        {"thirty-one 0 bits pass silently inside a run", "001 0^31 1 0111 11 1 EOFB", 8, 1, "3000", "",
         "", 0},
    };
    for (const loop_case &c : cases) expect_case(c);
}

TEST_F(regressions, coding_position_moving_back_or_staying) {
    // The fast row leaves a VL mode that puts a1 at or left of a0 to the
    // reference routines, on the cells.
    const loop_case cases[] = {
        {"VL3 from a0 4 to 3 under ...XX..., then V0 three times", page_of({ROW_DOTS}, "1 0000010 1 1 1 EOFB"),
         8, 2, "181818", "", "", 0},
        {"VL2 from a0 4 to 4 under ...XX...: cell 4 turns white again, V0 to the end",
         page_of({ROW_DOTS}, "1 000010 1 EOFB"), 8, 2, "180018", "", "", 0},
        // The change at 4 that VL2 takes back is gone from the row that the
        // next row is coded against: V0 there ends a white row.
        {"the same, and a V0 row under it", page_of({ROW_DOTS}, "1 000010 1 1 EOFB"), 8, 3, "18000000", "",
         "", 0},
        // Cell 0 turned black makes b1 the next change to white.
        {"VL1 at a0 0 under XXXXXXXX: cell 0 black, then V0 to the end", page_of({ROW_BLACK}, "010 1 EOFB"),
         8, 2, "ffffff", "", "", 0},
        {"VL2 at a0 0 under XXXXXXXX: a1 -1, a runaway", page_of({ROW_BLACK}, "000010"), 8, 2, "ff", "",
         "oops: parameter runaway!", -1},
    };
    for (const loop_case &c : cases) expect_case(c);
}

TEST_F(regressions, rows_past_the_width_and_runs_of_0) {
    const loop_case cases[] = {
        // The last mode writes cells past the width: VR3 to width + 4, H
        // runs to the buffer's last cell; the next row reads none of them.
        {"VR3 on a white row: a1 at width + 4", "0000011 EOFB", 8, 1, "0000", "", "", 0},
        {"a 2560 white run at width 8", "001 000000011111 00110101 11 EOFB", 8, 1, "0000", "", "", 0},
        {"P on a white row: a0 at width + 1", "0001 EOFB", 8, 1, "0000", "", "", 0},
        // A run of 0 puts a1 or a2 on the change before it: the two cancel.
        {"H W2 B0, then H W0 B2, then V0", "001 0111 0000110111 001 00110101 11 1 EOFB", 8, 1, "3000",
         "", "", 0},
        // Rows equal to the one above, or to the one two rows back.
        {"rows repeating", page_of({ROW_DOTS, ROW_BLACK, ROW_DOTS, ROW_DOTS, ROW_BLACK, ROW_BLACK, ROW_WHITE},
                                   "EOFB"),
         8, 7, "18ff1818ffff00ff", "", "", 0},
        {"width 0: each V0 is a row of no bytes", "1 1 1 EOFB", 0, 3, "", "", "", 0},
    };
    for (const loop_case &c : cases) expect_case(c);
}

TEST_F(regressions, cells_read_after_rows_that_the_fast_loop_kept) {
    // The reference routines read the cells of both rows, and a row ended by
    // an EOL shows the cells that its buffer held: rows that the fast loop
    // finished must have left their cells as the modes write them.
    const loop_case cases[] = {
        {"an EOL in row 6 shows row 4's cells after a0",
         page_of({ROW_DOTS, ROW_WHITE, ROW_DOTS, ROW_BLACK, ROW_WHITE, "001 1000 11 EOL"}, "EOL"), 8, 5,
         "180018ff001b", "", "", 0},
        {"EXT hands row 4 to the reference routines, which find b1 in row 3's cells",
         page_of({ROW_DOTS, ROW_BLACK, ROW_DOTS, "0000001 000 1 1 1"}, "EOFB"), 8, 4, "18ff181818", "",
         "<EXT> detected at 6/6: not supported.\n", 0},
        // The row two rows back shows from a0 + 1 on: a change of it at
        // a0 + 1, at a0, and rows ended with a0 at width - 1 and at width.
        {"an EOL at a0 3 under a held row changing at 4",
         page_of({ROW_DOTS, ROW_WHITE, "001 000111 010 EOL"}, "EOL"), 8, 2, "180058", "", "", 0},
        // There the held row is black as a0 is: no change at 4, and the
        // row ended is the next one's reference.
        {"an EOL at a0 3, black, under a held row changing to black at 4, then V0s",
         page_of({ROW_DOTS, ROW_BLACK, "000011 EOL", "1 1 1"}, "EOFB"), 8, 3, "18ff3838", "", "", 0},
        {"an EOL at a0 4 under a held row changing at 4",
         page_of({ROW_DOTS, ROW_WHITE, "001 0111 010 EOL"}, "EOL"), 8, 2, "180028", "", "", 0},
        {"an EOL at a0 7, width - 1", page_of({ROW_BLACK, ROW_WHITE, "001 1000 10 EOL"}, "EOL"), 8, 2,
         "ff001d", "", "", 0},
        {"an EOL at a0 8, the width", page_of({ROW_BLACK, ROW_WHITE, "001 1000 011 EOL"}, "EOL"), 8, 2,
         "ff001e", "", "", 0},
        {"the end of input at a0 3 under a held row changing at 4",
         page_of({ROW_DOTS, ROW_WHITE, "001 000111 010"}, ""), 8, 3, "1800", "-1",
         "unexpected EOF at byte 5/5\n", 3},
        {"an EOL row after a row that EXT handed over",
         page_of({ROW_BLACK, "0000001 000 001 1000 11 1", "001 1000 11 EOL"}, "EOL"), 8, 2, "ff181b", "",
         "<EXT> detected at 3/3: not supported.\n", 0},
    };
    for (const loop_case &c : cases) expect_case(c);
}

TEST_F(regressions, runs_of_v0_and_both_runs_of_h) {
    const std::string zeros8 = "0000000000000000";  // 8 white bytes, in hex
    const loop_case cases[] = {
        // A V0 copies a change of the row above: runs of them go on across
        // the end of a row into the next, and may meet the end of input.
        {"V0 runs across the ends of rows", page_of({ROW_DOTS}, "1^9 EOFB"), 8, 4, "1818181818", "", "", 0},
        {"a V0 run cut by the end of input", page_of({ROW_DOTS}, "1^4"), 8, 3, "1818", "-1",
         "unexpected EOF at byte 2/2\n", 4},
        // H W 64 + 2, B 64 + 2: pixels 67 to 132 black, at width 200.
        {"make-up codes in both runs of one H", "001 11011 0111 0000001111 11 1 EOFB", 200, 1,
         zeros8 + "3f" + "ffffffffffffff" + "f0" + zeros8 + std::string(50, '0'), "", "", 0},
    };
    for (const loop_case &c : cases) expect_case(c);

    // Rows the same as the one above are all V0, one code a change: runs of
    // 150 and more, longer than any window, at every place in a byte.
    bitmap page = blank_page(300, 6);
    for (int y = 0; y < page.height; ++y)
        for (int x = 1; x < page.width; x += 4) page.set(x, y), page.set(x + 1, y);
    const bytes stream = g4_encode(page);
    for (int k = 0; k < 8; ++k) {
        const bytes input = behind_white_rows(k, stream);
        const page_outcome plain = run_page_loop(false, input.data(), input.size(), page.width);
        EXPECT_EQ(plain.line, page.height + k) << k;
        EXPECT_EQ(plain.err, "") << k;
        EXPECT_EQ(outcome_difference(plain, run_page_loop(true, input.data(), input.size(), page.width)), "")
            << "behind " << k << " white rows";
    }
}

TEST_F(regressions, several_codes_a_lookup) {
    // The row loop takes the vertical and pass codes of the next 12 bits in
    // one step (mode_group), and leaves the first that does not keep
    // a0 < a1 <= width to the one-code path, with the codes before it taken.
    // 1-pixel stripes, 16 wide: .X.X.X.X.X.X.X.X, a change at every pixel
    // from 2 on.
    std::string stripes;
    for (int k = 0; k < 8; ++k) stripes += "001 000111 010 ";  // H W1 B1
    const loop_case cases[] = {
        {"VR1 and VL1 by turns under stripes: four codes a lookup, across the end of the row",
         page_of({stripes.c_str()}, "011 010 011 010 011 010 011 010 011 010 011 010 011 010 011 010 EOFB"), 16, 2,
         "555522227775", "", "", 0},
        {"every vertical mode and P among the stripes",
         page_of({stripes.c_str()}, "000011 010 1 0000011 0001 011 000010 1 0000010 011 011 1 EOFB"), 16, 2,
         "555507800395", "", "", 0},
        {"P, then VL1 and VR1 in the same lookup under stripes: b1 found on from b1 + 2",
         page_of({stripes.c_str()}, "0001 010 011 1 EOFB"), 16, 1, "55553900", "", "", 0},
        {"VR1, then VR1 under ...XX...: the second b1 found on from entry -1, the 0 in front of the list",
         page_of({ROW_DOTS}, "011 011 1 EOFB"), 8, 2, "180c18", "", "", 0},
        {"P, then V0 ending the row: the group stops at its second code", page_of({ROW_DOTS}, "0001 1 EOFB"), 8,
         2, "180018", "", "", 0},
        {"VR1, then VL1 onto a0: the colour flips on the one-code path", page_of({ROW_DOTS}, "011 010 1 1 EOFB"),
         8, 3, "18000000", "", "", 0},
        {"VR1, then VL3 left of a0: a0 moves back from inside a group",
         page_of({ROW_DOTS}, "011 0000010 1 1 1 EOFB"), 8, 2, "181818", "", "", 0},
        // Runs of 8 V0 codes or more are copied at once, shorter ones go
        // with the codes around them.
        {"V0 runs of 16, 3, 2 and 7 among other codes",
         page_of({stripes.c_str()}, "1^16 1^3 011 1^2 010 1^7 011 010 1^3 EOFB"), 16, 3, "5555555559d531d5", "", "", 0},
        // An entry without a group holds the first code's action: H, or
        // nothing for what the bit-by-bit readers take.
        {"H after VR1", page_of({ROW_DOTS}, "011 001 11 0111 EOFB"), 8, 2, "180c18", "", "", 0},
        {"EXT after two VR1", page_of({ROW_DOTS}, "011 011 0000001 000 1 EOFB"), 8, 2, "180c18", "",
         "<EXT> detected at 3/3: not supported.\n", 0},
        {"an EOL after two VR1", page_of({ROW_DOTS, "011 011 EOL"}, "EOL"), 8, 1, "180c", "", "", 0},
        {"a group at the end of the input", page_of({ROW_DOTS}, "011 011"), 8, 2, "18", "-1",
         "unexpected EOF at byte 2/2\n", 7},
    };
    for (const loop_case &c : cases) expect_case(c);
}

TEST_F(regressions, rows_past_the_write_limit_are_decoded_in_full) {
    // 0x55 is VL1 V0 VL1 V0: two rows a byte, each coded against the one
    // above, whatever the width.  Rows from line 8000 on are not written,
    // but each is the next one's reference, and the last two stay in the
    // buffers: the cells at the end must be the plain loop's, also at the
    // widest rows.
    const bytes input(5000, 0x55);
    for (int width : {64, MAX_WIDTH}) {
        const page_outcome plain = run_page_loop(false, input.data(), input.size(), width);
        EXPECT_EQ(plain.line, 10001) << width;
        EXPECT_EQ(plain.rows.size(), size_t(7999) * size_t((width + 7) / 8)) << width;
        EXPECT_EQ(plain.out, "-1") << width;
        EXPECT_EQ(plain.err, "unexpected EOF at byte 5000/1388\n") << width;
        const page_outcome fast = run_page_loop(true, input.data(), input.size(), width);
        EXPECT_EQ(outcome_difference(plain, fast), "") << width;
    }
    // After 8000 white rows, rows that differ from the row two rows back,
    // then one that EXT hands to the reference routines, which find b1 in
    // the cells of the unwritten row above, and a row that an EOL ends.
    expect_case({"an EXT row and an EOL row after line 8000",
                 page_of({"1^8000", ROW_BLACK, ROW_WHITE, ROW_DOTS, "0000001 000 1 1 1", ROW_WHITE,
                          "001 1000 11 EOL"},
                         "EOL"),
                 8, 8005, std::string(2 * 7999, '0'), "", "<EXT> detected at 1007/3EF: not supported.\n", 0});
}

// ============================================================================
//  Saturation
// ============================================================================

TEST_F(regressions, make_up_sum_saturates_inside_a_run) {
    // 838,861 make-up codes of 2560 in one white run: 2^31 + 512, past the
    // int range.  The sum stops at RUN_BOUND and the row ends there, white.
    // A sum that wrapped below 0 would put a0 far left of the row, and the
    // next row's codes would go on with this one.
    const std::string huge = "001 000000011111^838861 00110101 0000110111";  // H W 2^31 + 512, B 0
    const bytes input = bits(page_of({ROW_DOTS, ROW_BLACK, huge.c_str(), "1", ROW_DOTS, ROW_BLACK}, "EOFB"));
    EXPECT_EQ(input.size(), 1258304u);
    const page_outcome plain = run_page_loop(false, input.data(), input.size(), 8);
    EXPECT_EQ(plain.line, 6);
    EXPECT_EQ(hex(plain.rows), "18ff000018ff18");
    EXPECT_EQ(plain.err, "");
    const page_outcome fast = run_page_loop(true, input.data(), input.size(), 8);
    EXPECT_EQ(outcome_difference(plain, fast), "");
    // A fast reader may take codes only from the bytes held: given the
    // whole input in one piece, the whole run goes through it.
    struct whole {
        const bytes *data;
        bool given;
    };
    for (void (*loop)(decoder_record &) : {decode_page_fast, decode_page}) {
        whole w{&input, false};
        const refill_function once = [](void *user, const uint8_t **next, const uint8_t **end) {
            whole &h = *static_cast<whole *>(user);
            if (h.given) return 0;
            h.given = true;
            *next = h.data->data();
            *end = h.data->data() + h.data->size();
            return 1;
        };
        EXPECT_EQ(outcome_difference(plain, run_page_loop_on(loop, once, &w, 8)), "") << "from one piece";
    }
}

// What one call of a line decoder leaves.
struct row_outcome {
    int result;
    int32_t a0, byte_count;
    int bits_left;
    streams text;
};

// One row by either line decoder from a page whose byte count starts at
// `byte_count`: the count of a page past 2 GiB, without reading 2 GiB.
row_outcome decode_one_row(bool fast, const std::string &words, int width, int32_t byte_count) {
    begin_page(width);
    s.byte_count = byte_count;
    decoder_record &in = input_stream(bits(words));
    row_outcome o{};
    o.text = capture([&] { o.result = fast ? decode_line_fast(in) : decode_line(in); });
    o.a0 = s.a0;
    o.byte_count = s.byte_count;
    o.bits_left = s.bits_left;
    return o;
}

TEST_F(regressions, byte_count_saturates) {
    // Past 2^31 - 1 bytes the count stays there, in the record and in every
    // message, on the fast readers as on the bit reader.
    std::string hs;  // H W2 B2, nine bits: four of them take a0 from 0 to 17
    for (int k = 0; k < 4; ++k) hs += "001 0111 11 ";
    const struct {
        const char *what;
        std::string words;
        int result, a0;
        const char *out, *err;
    } cases[] = {
        {"mode codes to the end of input", hs + hs, 0, 33, "-1", "unexpected EOF at byte 2147483647/7FFFFFFF\n"},
        {"EXT, then the end of input", hs + "0000001 000 " + hs, 0, 33, "-1",
         "<EXT> detected at 2147483647/7FFFFFFF: not supported.\n"
         "unexpected EOF at byte 2147483647/7FFFFFFF\n"},
        {"a run code overflow", hs + "001 0111 0^9 1 1^20", 0, 17, "",
         "symbol overflow in line 1, byte 2147483647 (401fffff), phase B, skipping to EOL\n"},
        {"a mode code overflow, then the end of input in the skip", hs + "0^13 1 1^16", 0, 17, "-1",
         "symbol overflow in line 1, byte 2147483647 (4001ffff), skipping to EOL\n"
         "unexpected EOF at byte 2147483647/7FFFFFFF\n"},
    };
    for (const auto &c : cases)
        for (int32_t start : {INT32_MAX - 3, INT32_MAX}) {
            const row_outcome plain = decode_one_row(false, c.words, 5000, start);
            EXPECT_EQ(plain.result, c.result) << c.what;
            EXPECT_EQ(plain.a0, c.a0) << c.what;
            EXPECT_EQ(plain.byte_count, INT32_MAX) << c.what;
            EXPECT_EQ(plain.text.out, c.out) << c.what;
            EXPECT_EQ(plain.text.err, c.err) << c.what;
            const row_outcome fast = decode_one_row(true, c.words, 5000, start);
            EXPECT_EQ(fast.result, plain.result) << c.what;
            EXPECT_EQ(fast.a0, plain.a0) << c.what;
            EXPECT_EQ(fast.byte_count, plain.byte_count) << c.what;
            EXPECT_EQ(fast.bits_left, plain.bits_left) << c.what;
            EXPECT_EQ(fast.text.out, plain.text.out) << c.what;
            EXPECT_EQ(fast.text.err, plain.text.err) << c.what;
        }
}

// ============================================================================
//  Switches
// ============================================================================

TEST_F(regressions, each_switch_alone_sends_the_page_to_the_plain_loop) {
    // Only the plain loop carries out the switches.  A libtiff page of
    // blocks: horizontal modes, whose run codes the search trace shows.
    bitmap page = blank_page(64, 6);
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            if ((x / 5 + y / 2) % 3 == 0) page.set(x, y);
    const bytes stream = g4_encode(page);
    const struct {
        const char *name;
        int *field;
        const char *shows;  // in stderr; null for stop_at_limit
    } switches[] = {
        {"trace", &s.trace, "setting line 1...\n"},
        {"trace_search", &s.trace_search, "comparing: (0,51,103) "},
        {"announce", &s.announce, "decoding...\n"},
        {"stop_at_limit", &s.stop_at_limit, nullptr},
    };
    for (const auto &sw : switches) {
        *sw.field = 1;
        s.line_limit = 2;
        const page_outcome plain = run_page_loop(false, stream.data(), stream.size(), page.width);
        const page_outcome taken = run_decode_page(stream.data(), stream.size(), page.width);
        *sw.field = 0;
        s.line_limit = 8000;
        EXPECT_EQ(outcome_difference(plain, taken), "") << sw.name;
        if (sw.shows) {
            EXPECT_NE(plain.err.find(sw.shows), std::string::npos) << sw.name << ": " << plain.err;
            EXPECT_EQ(plain.line, 6) << sw.name;
        } else {  // the page ends after the row that passes line_limit
            EXPECT_EQ(plain.line, 3);
            EXPECT_EQ(plain.rows, bytes(page.data.begin(), page.data.begin() + 2 * page.stride()));
        }
    }
}

// ============================================================================
//  Reading ahead
// ============================================================================

// Decodes `input` from a pipe whose writer holds it open after the last
// byte until the page is over, or for 2 s: true if the page ended with the
// pipe still open, that is without asking for a byte after the last one
// that its codes take.
// The pipe's read end as morvane() reads its file: what read() has ready.
struct pipe_end {
    int fd;
    uint8_t buffer[4096];
};

int refill_from_pipe(void *user, const uint8_t **next, const uint8_t **end) {
    pipe_end &p = *static_cast<pipe_end *>(user);
    const ssize_t n = read(p.fd, p.buffer, sizeof p.buffer);
    if (n <= 0) return 0;
    *next = p.buffer;
    *end = p.buffer + n;
    return 1;
}

bool ends_with_the_pipe_open(void (*loop)(decoder_record &), const bytes &input, int width) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::mutex m;
    std::condition_variable cv;
    bool over = false, timed_out = false;
    std::thread writer([&] {
        for (size_t at = 0; at < input.size();) {
            const ssize_t n = write(fds[1], input.data() + at, input.size() - at);
            if (n <= 0) break;
            at += size_t(n);
        }
        std::unique_lock<std::mutex> lock(m);
        timed_out = !cv.wait_for(lock, std::chrono::seconds(2), [&] { return over; });
        close(fds[1]);
    });
    pipe_end in{fds[0], {}};
    if (loop) {
        run_page_loop_on(loop, refill_from_pipe, &in, width);
    } else {
        // morvane() itself, on the pipe by its name.
        const std::string name = "/dev/fd/" + std::to_string(fds[0]);
        morvane(name.c_str(), "/dev/null", width, 8000);
    }
    {
        std::lock_guard<std::mutex> lock(m);
        over = true;
    }
    cv.notify_one();
    writer.join();
    close(fds[0]);
    return !timed_out;
}

TEST_F(regressions, no_byte_is_read_after_the_page_ends) {
    // A host may feed the page through a pipe and keep it open after the
    // EOFB: a reader that fetched ahead of its codes would wait there for
    // ever.  Pages that end with the EOFB at every place in a byte, one from
    // libtiff, and pages that a fault ends before the end of input.
    std::vector<std::pair<std::string, bytes>> pages;
    for (int k = 0; k < 8; ++k)
        pages.emplace_back("EOFB behind " + std::to_string(k) + " white rows",
                           bits("1^" + std::to_string(k) + " " + page_of({ROW_DOTS, ROW_BLACK}, "EOFB")));
    bitmap page = blank_page(8, 40);
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            if ((x + y / 3) % 5 < 2) page.set(x, y);
    pages.emplace_back("a libtiff page", g4_encode(page));
    pages.emplace_back("a run code overflow", bits(page_of({ROW_DOTS}, "001 0^8 1 1^21")));
    pages.emplace_back("a mode code overflow ended by an EOL", bits("1 1 0^13 1 1^16 EOL"));
    pages.emplace_back("a runaway", bits(page_of({ROW_BLACK}, "000010")));
    const struct {
        const char *name;
        void (*loop)(decoder_record &);
    } loops[] = {{"plain", decode_page_reference},
                 {"fast", decode_page_fast},
                 {"decode_page", decode_page},
                 {"morvane", nullptr}};
    for (const auto &l : loops)
        for (const auto &[what, input] : pages) {
            const bytes &data = input;  // a lambda may not name a structured binding
            bool open = false;
            const streams text = capture([&] { open = ends_with_the_pipe_open(l.loop, data, 8); });
            EXPECT_EQ(text.out, "") << what << ", " << l.name;
            if (!open) {
                ADD_FAILURE() << l.name << " loop: " << what << ": read after the page";
                break;  // each wait costs seconds
            }
        }
}

// ============================================================================
//  Stream buffers
// ============================================================================

// A stream that gives the C library 1 to 13 bytes a read, as a pipe fed in
// small writes does: the bytes it holds end anywhere in a code.
struct trickle {
    const bytes *data;
    size_t at;
    std::mt19937 rng;
};

int trickling(void *user, const uint8_t **next, const uint8_t **end) {
    trickle &t = *static_cast<trickle *>(user);
    const size_t n = std::min({size_t(1 + t.rng() % 13), t.data->size() - t.at});
    if (n == 0) return 0;
    *next = t.data->data() + t.at;
    *end = *next + n;
    t.at += n;
    return 1;
}

TEST_F(regressions, stream_buffers_that_end_anywhere) {
    // The shared fault cases and libtiff pages, through each page loop from
    // a stream whose buffer holds a few bytes at a time, against the plain
    // loop on the whole input in memory.
    std::vector<std::pair<std::string, std::pair<bytes, int>>> inputs;
    for (const fault_case &c : fault_cases()) inputs.push_back({c.name, {bits(c.words), c.width}});
    std::mt19937 rng(11);
    for (int width : {9, 300, 1728})
        for (int percent : {5, 50}) {
            bitmap page = blank_page(width, 30);
            for (int y = 0; y < page.height; ++y)
                for (int x = 0; x < width; ++x)
                    if (int(rng() % 100) < percent || (x / 9 + y / 4) % 7 == 0) page.set(x, y);
            const bytes stream = g4_encode(page);
            inputs.push_back({"page " + std::to_string(width) + " " + std::to_string(percent), {stream, width}});
            // Cut, and with a byte flipped: the page ends on a fault.
            inputs.push_back({"cut page " + std::to_string(width), {bytes(stream.begin(), stream.begin() + long(stream.size() / 2)), width}});
            bytes flipped = stream;
            flipped[flipped.size() / 3] ^= 0x24;
            inputs.push_back({"damaged page " + std::to_string(width), {flipped, width}});
        }
    const struct {
        const char *name;
        void (*loop)(decoder_record &);
        bool fast;
    } loops[] = {{"plain", decode_page_reference, false}, {"fast", decode_page_fast, true}, {"decode_page", decode_page, true}};
    int runs = 0;
    for (const auto &[what, input] : inputs) {
        const auto &[data, width] = input;
        const page_outcome whole = run_page_loop(false, data.data(), data.size(), width);
        for (const auto &l : loops) {
            if (l.fast && width < 0) continue;  // the fast loop is made for widths 0 to 5000
            trickle t{&data, 0, std::mt19937(uint32_t(runs))};
            EXPECT_EQ(outcome_difference(whole, run_page_loop_on(l.loop, trickling, &t, width)), "")
                << what << ", " << l.name << " loop";
            ++runs;
        }
    }
    EXPECT_EQ(runs, 3 * int(fault_cases().size() + 18) - 2);  // the page at width -1 goes once
}

TEST_F(regressions, pages_longer_than_the_stream_buffers) {
    // morvane reads through a 64 KiB buffer: a page of some 200 KiB, at
    // each of the 8 places in a byte, has codes across every refill.
    std::mt19937 rng(12);
    bitmap page = blank_page(2480, 400);
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            if (rng() % 2) page.set(x, y);
    const bytes stream = g4_encode(page);
    ASSERT_GT(stream.size(), 3u * 65536);
    for (int k = 0; k < 8; ++k) {
        const bytes input = behind_white_rows(k, stream);
        const page_outcome plain = run_page_loop(false, input.data(), input.size(), page.width);
        EXPECT_EQ(plain.line, page.height + k) << k;
        EXPECT_EQ(plain.err, "") << k;
        const decoded d = decode(input, page.width);
        EXPECT_EQ(d.result, plain.line) << k;
        EXPECT_TRUE(d.output == plain.rows) << k;
        EXPECT_EQ(d.text.out, plain.out) << k;
        EXPECT_EQ(d.text.err, plain.err) << k;
    }
}

TEST_F(regressions, every_pixel_a_change_at_the_widest_rows) {
    // 5000 changes a row fill the list of changing elements; rows swap
    // between the densest patterns and blank or black rows.
    bitmap page = blank_page(MAX_WIDTH, 8);
    const auto black = [](int x, int y) {
        switch (y % 8) {
        case 0: case 4: return x % 2 == 0;
        case 1: return x % 2 == 1;
        case 2: return true;
        case 3: return false;
        case 5: return x / 2 % 2 == 0;
        case 6: return x % 2 == 1 || x == MAX_WIDTH - 1;
        default: return x % 3 == 0;
        }
    };
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            if (black(x, y)) page.set(x, y);
    const bytes stream = g4_encode(page);
    EXPECT_EQ(compare_page_loops(stream.data(), stream.size(), MAX_WIDTH), "");
    const decoded d = decode(stream, MAX_WIDTH);
    EXPECT_EQ(d.result, page.height);
    bytes expected = page.data;  // and the EOFB's row: row 7 again
    const bytes row7 = page.row(page.height - 2);
    expected.insert(expected.end(), row7.begin(), row7.end());
    EXPECT_TRUE(d.output == expected);
    EXPECT_EQ(d.text.err, "");
}

// ============================================================================
//  From page to page
// ============================================================================

TEST_F(regressions, nothing_carries_over_from_the_page_before) {
    // Each loop decodes a page after a page of another width: the first
    // page's rows, changes and packed bytes must not reach the second.  Both
    // loops run the same pair, one after the other, and must end alike.
    bitmap dense = blank_page(MAX_WIDTH, 6);
    for (int y = 0; y < dense.height; ++y)
        for (int x = y % 2; x < dense.width; x += 2) dense.set(x, y);
    bitmap narrow = blank_page(12, 5);
    for (int y = 0; y < narrow.height; ++y) narrow.set(y, y), narrow.set(11 - y, y);
    const std::vector<std::pair<bytes, int>> firsts = {{g4_encode(dense), MAX_WIDTH}, {g4_encode(narrow), 12}};
    int pairs = 0;
    for (const auto &[first, first_width] : firsts)
        for (const fault_case &c : fault_cases()) {
            if (c.width < 0) continue;
            const bytes second = bits(c.words);
            run_page_loop(false, first.data(), first.size(), first_width);
            const page_outcome plain = run_page_loop(false, second.data(), second.size(), c.width);
            run_page_loop(true, first.data(), first.size(), first_width);
            const page_outcome fast = run_page_loop(true, second.data(), second.size(), c.width);
            EXPECT_EQ(hex(plain.rows), hex(c.output)) << c.name << " after width " << first_width;
            EXPECT_EQ(outcome_difference(plain, fast), "") << c.name << " after width " << first_width;
            ++pairs;
        }
    EXPECT_EQ(pairs, 2 * (int(fault_cases().size()) - 1));
}

}  // namespace
