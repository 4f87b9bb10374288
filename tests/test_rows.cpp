// Changing elements, mode actions and the line decoder.
#include "rows/rows.h"
#include "support.h"

namespace {

decoder_record &s = decoder_state;

// ============================================================================
//  Changing elements
// ============================================================================

using changing_elements = decoder_test;

TEST_F(changing_elements, b1_and_b2) {
    struct {
        int width;
        const char *ref;  // cells 1..width; cell 0 stays WHITE
        int a0;
        int colour;  // of a0, in the current row
        int b1, b2;
    } cases[] = {
        {8, "........", 0, WHITE, 9, 9},  // all white: the element after the row
        {8, "........", 4, BLACK, 9, 9},
        {8, "XXXXXXXX", 0, WHITE, 1, 9},  // a BLACK pixel 1 changes against cell 0
        {8, "X.......", 0, WHITE, 1, 2},
        {8, "X.X.X.X.", 8, BLACK, 9, 9},  // a0 at the last pixel: no scan
        {0, "", 0, WHITE, 1, 1},
        {6, "..XX..", 2, BLACK, 5, 7},  // the change at 3 has a0's colour: pass its run
        {6, "..XX..", 0, WHITE, 3, 5},
        {6, "..XX..", 3, WHITE, 7, 7},  // a change exactly at a0 does not count
        {6, "..XX..", 3, BLACK, 5, 7},
        // Cell 0 turned BLACK by a VL mode: look for a WHITE element.
        {6, "XXX...", 0, BLACK, 4, 7},
    };
    for (const auto &c : cases) {
        begin_page(c.width);
        set_cells(s.ref, c.ref);
        s.cur[c.a0] = c.colour;
        int b1 = -7, b2 = -7, only_b1 = -7;
        find_changing_elements(s, c.a0, &b1, &b2);
        find_changing_elements(s, c.a0, &only_b1, nullptr);
        EXPECT_EQ(b1, c.b1) << c.ref << " a0=" << c.a0;
        EXPECT_EQ(b2, c.b2) << c.ref << " a0=" << c.a0;
        EXPECT_EQ(only_b1, c.b1);
    }
}

// ============================================================================
//  Mode actions
// ============================================================================

using mode_actions = decoder_test;

TEST_F(mode_actions, vertical) {
    struct {
        const char *ref;  // width 8
        const char *cur;  // cells 0..12 before
        int a0;
        int right, k;
        int new_a0;
        const char *after;  // cells 0..12 after
    } cases[] = {
        // V0 under an all-white row: a complete white row, its end marked.
        {"........", ".............", 0, 1, 0, 9, ".........X..."},
        // VR3 past the end of the row: cells to width + 3, change at + 4.
        {"........", ".............", 0, 1, 3, 12, "............X"},
        {"...XX...", ".............", 0, 1, 1, 5, ".....X......."},
        {"...XX...", ".............", 0, 0, 1, 3, "...X........."},
        // VL1 onto cell 0: nothing filled, cell 0 turns BLACK, a0 stays.
        {"X.......", ".............", 0, 0, 1, 0, "X............"},
        // Below 0: nothing written at all.
        {"X.......", ".............", 0, 0, 2, -1, "............."},
        {".X......", ".............", 1, 0, 3, -1, "............."},
        // Left of a0: cell a1 flips over what the row held, a0 moves back.
        {".....X..", "XXXXXXX......", 6, 0, 3, 4, "XXXX.XX......"},
    };
    for (const auto &c : cases) {
        begin_page(8);
        set_cells(s.ref, c.ref);
        for (int i = 0; i <= 12; ++i) s.cur[i] = c.cur[i] == 'X' ? BLACK : WHITE;
        s.a0 = c.a0;
        apply_vertical(s, c.right, c.k);
        EXPECT_EQ(s.a0, c.new_a0) << c.ref << " " << c.right << c.k;
        EXPECT_EQ(cells(s.cur, 0, 12), c.after) << c.ref << " " << c.right << c.k;
    }
}

TEST_F(mode_actions, horizontal) {
    struct {
        int a0, colour, run1, run2;
        int new_a0;
        const char *after;  // cells 0..13, from an all-white row, or BLACK from 7
    } cases[] = {
        {0, WHITE, 0, 5, 6, ".XXXXX........"},  // counted from pixel 1
        {0, WHITE, 3, 2, 6, "....XX........"},
        {7, BLACK, 3, 2, 12, ".......XXX..X."},
        {0, BLACK, 2, 3, 6, ".XX...X......."},
    };
    for (const auto &c : cases) {
        begin_page(12);
        s.a0 = c.a0;
        s.cur[c.a0] = c.colour;
        apply_horizontal(s, c.colour, c.run1, c.run2);
        EXPECT_EQ(s.a0, c.new_a0) << c.a0 << " " << c.run1 << " " << c.run2;
        EXPECT_EQ(cells(s.cur, 1, 13), std::string(c.after).substr(1)) << c.run1 << " " << c.run2;
    }
}

TEST_F(mode_actions, horizontal_runs_past_the_buffer_stop_at_its_last_cell) {
    begin_page(20);
    s.a0 = 10;
    apply_horizontal(s, WHITE, 0, 100000);
    EXPECT_EQ(s.a0, 100010);
    for (int i = 10; i < ROW_CELLS; ++i) ASSERT_EQ(s.rows[0][i], BLACK) << i;
    // The other buffer follows the current one in memory and is untouched.
    for (int i = 0; i < ROW_CELLS; ++i) ASSERT_EQ(s.rows[1][i], WHITE) << i;
}

TEST_F(mode_actions, pass) {
    begin_page(8);
    set_cells(s.ref, "..XX....");
    apply_pass(s);
    EXPECT_EQ(s.a0, 5);
    EXPECT_EQ(cells(s.cur, 0, 9), "..........");

    // b2 on the imaginary element after the row: filled to width + 1.
    begin_page(8);
    s.a0 = 8;
    s.cur[8] = BLACK;
    apply_pass(s);
    EXPECT_EQ(s.a0, 9);
    EXPECT_EQ(cells(s.cur, 8, 10), "XX.");

    // A BLACK a0 passes a white run of the reference row.
    begin_page(8);
    set_cells(s.ref, "XX..XX..");
    set_cells(s.cur, "XX");
    s.a0 = 2;
    apply_pass(s);
    EXPECT_EQ(s.a0, 5);
    EXPECT_EQ(cells(s.cur, 1, 8), "XXXXX...");
}

TEST_F(mode_actions, traces) {
    s.trace = 1;
    begin_page(8);
    EXPECT_EQ(capture([&] { apply_vertical(s, 1, 0); }).err, "<VR(0)> code detected (0->9)\n");
    begin_page(8);
    set_cells(s.ref, "X.......");
    EXPECT_EQ(capture([&] { apply_vertical(s, 0, 2); }).err, "<VL(2)> code detected (0->-1)\n");
    begin_page(8);
    EXPECT_EQ(capture([&] { apply_horizontal(s, WHITE, 3, 2); }).err, "<H(WB,3,2) > found.\n");
    begin_page(8);
    s.line = 4;
    set_cells(s.ref, "..XX....");
    EXPECT_EQ(capture([&] { apply_pass(s); }).err, "P for color 0 at line 4 (0->5)\n");
}

// ============================================================================
//  Line decoder
// ============================================================================

using line_decoder = decoder_test;

TEST_F(line_decoder, each_way_a_row_ends) {
    struct {
        const char *name;
        int width;
        int eol_seen;
        const char *ref;
        const char *words;
        int result, line, a0;
        const char *err;
        const char *row;  // cells 1..width after the call
    } cases[] = {
        {"a0 passes width", 8, 0, "", "001 1000 11 1", 1, 1, 9, "", "...XX..."},
        {"long runs overshoot", 8, 0, "", "001 000000011111 0111 11", 1, 1, 2565, "", "........"},
        {"EOL mid-row", 8, 0, "", "001 1000 11 EOL", 1, 0, 6, "", "...XX..."},
        {"EOL in resync", 8, 0, "", "0^29 1 EOL", 0, 0, 0,
         "symbol overflow in line 1, byte 4 (40000001), skipping to EOL\n", ""},
        {"EOFB", 8, 1, "", "EOL", 0, 0, 0, "", ""},
        {"end of input", 8, 0, "", "", 0, 1, 0, "unexpected EOF at byte 0/0\n", ""},
        {"run overflow", 8, 0, "", "001 0^8 1 1^21", 0, 1, 0,
         "symbol overflow in line 1, byte 5 (403fffff), phase W, skipping to EOL\n", ""},
        {"run end of input", 8, 0, "", "001 11011", 0, 1, 0, "unexpected EOF at byte 1/1\n", ""},
        {"negative width", -1, 0, "", "1", 0, 1, 0, "oops: parameter runaway!", ""},
        {"VL2 left of the row", 8, 0, "X.......", "000010", 0, 1, -1, "oops: parameter runaway!",
         ""},
        // An EOL for the second run drops the mode; the row goes on.
        {"EOL for a run", 8, 0, "", "001 1000 EOL 1", 1, 1, 9, "Unexpected EOL at line 1\n",
         "........"},
        // Extension: reported, three bits dropped, decoding goes on.
        {"extension", 8, 0, "", "0000001 000 1", 1, 1, 9,
         "<EXT> detected at 1/1: not supported.\n", "........"},
        {"extension at the end", 8, 0, "", "0000001 1", 0, 1, 0,
         "<EXT> detected at 1/1: not supported.\n", ""},
        // Width 0: the first V0 finishes the row.
        {"width 0", 0, 0, "", "1", 1, 1, 1, "", ""},
    };
    for (const auto &c : cases) {
        begin_page(c.width);
        s.eol_seen = c.eol_seen;
        set_cells(s.ref, c.ref);
        decoder_record &in = input_stream(bits(c.words));
        int result = -1;
        const streams text = capture([&] { result = decode_line(in); });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(s.line, c.line) << c.name;
        EXPECT_EQ(s.a0, c.a0) << c.name;
        EXPECT_EQ(text.err, c.err) << c.name;
        if (*c.row) {
            EXPECT_EQ(cells(s.cur, 1, c.width), c.row) << c.name;
        }
    }
}

TEST_F(line_decoder, traces_eol_and_eofb) {
    s.trace = 1;
    begin_page(8);
    decoder_record &in = input_stream(bits("EOFB"));
    const std::string err = capture([&] {
                                EXPECT_EQ(decode_line(in), 1);
                                EXPECT_EQ(decode_line(in), 0);
                            }).err;
    EXPECT_EQ(err, "<EOL> detected.\n<EOFB> detected.\n");
}

}  // namespace
