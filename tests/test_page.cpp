// The row writer, the page loop and the entry point, through whole calls of
// morvane on short streams written as code words.
#include <climits>

#include "morvane.h"
#include "page/page.h"
#include "cases.h"
#include "support.h"

namespace {

decoder_record &s = decoder_state;

// ============================================================================
//  Row writer
// ============================================================================

using row_writer = decoder_test;

TEST_F(row_writer, packs_first_pixel_into_the_top_bit) {
    struct {
        int width;
        const char *row;
        bytes expected;
    } cases[] = {
        {10, "XX.......X", {0xC0, 0x40}},
        {8, "XXXXXXXX", {0xFF}},
        {9, "XXXXXXXXX", {0xFF, 0x80}},
        {1, "X", {0x80}},
        {7, ".X.X.XX", {0x56}},
        {0, "", {}},
    };
    for (const auto &c : cases) {
        begin_page(c.width);
        set_cells(s.cur, c.row);
        s.cur[c.width + 1] = BLACK;  // beyond the row: never written
        sunk got;
        sink_into(s, got, [&] { EXPECT_EQ(write_row(s), 1); });
        EXPECT_EQ(got.rows, c.expected) << c.row;
    }
}

// ============================================================================
//  Results of whole calls
// ============================================================================

using entry_point = decoder_test;

TEST_F(entry_point, results_rows_and_messages) {
    for (const fault_case &c : fault_cases()) {
        const decoded d = decode(bits(c.words), c.width);
        EXPECT_EQ(d.result, c.result) << c.name;
        EXPECT_EQ(d.output, c.output) << c.name;
        EXPECT_EQ(d.text.out, c.out) << c.name;
        EXPECT_EQ(d.text.err, c.err) << c.name;
    }
}

TEST_F(entry_point, files_that_cannot_be_opened) {
    const std::string in = temp_path("in.t6"), out = temp_path("out.raw");
    write_file(in, bits("EOFB"));
    const std::string missing = temp_path("missing");
    EXPECT_EQ(morvane(missing.c_str(), out.c_str(), 8, 8000), 0);
    EXPECT_FALSE(file_exists(out));
    EXPECT_EQ(morvane(in.c_str(), (missing + "/out.raw").c_str(), 8, 8000), 0);
    EXPECT_EQ(morvane(nullptr, out.c_str(), 8, 8000), 0);
    EXPECT_EQ(morvane(in.c_str(), nullptr, 8, 8000), 0);
    EXPECT_FALSE(file_exists(out));
    // Width and line limit are stored also when the call fails.
    EXPECT_EQ(morvane(missing.c_str(), out.c_str(), 17, -3), 0);
    EXPECT_EQ(s.width, 17);
    EXPECT_EQ(s.line_limit, -3);
}

TEST_F(entry_point, width_above_5000_is_refused_before_any_file_is_opened) {
    const std::string in = temp_path("in.t6"), out = temp_path("out.raw");
    write_file(in, bits("EOFB"));
    write_file(out, {1, 2, 3});
    for (int width : {5001, INT_MAX}) {
        EXPECT_EQ(morvane(in.c_str(), out.c_str(), width, 8000), 0);
        EXPECT_EQ(read_file(out), (bytes{1, 2, 3}));
        EXPECT_EQ(s.width, width);
    }
    EXPECT_EQ(morvane(in.c_str(), out.c_str(), 5000, 8000), 0);  // EOFB alone
    EXPECT_EQ(read_file(out).size(), 625u);
}

TEST_F(entry_point, line_limit_has_no_effect_and_calls_repeat_exactly) {
    // A page ending in a fault, so that messages and byte numbers show too.
    const bytes input = bits(page_of({ROW_DOTS, ROW_BLACK, "0^12 1 1^17"}, "0^11 1 1 1"));
    const decoded first = decode(input, 8, 8000);
    EXPECT_EQ(first.result, 2);
    EXPECT_EQ(first.text.err, "symbol overflow in line 3, byte 8 (4003ffff), skipping to EOL\n");
    for (int limit : {0, -1, 1, INT_MIN, INT_MAX, 8000}) {
        const decoded again = decode(input, 8, limit);
        EXPECT_EQ(again.result, first.result) << limit;
        EXPECT_EQ(again.output, first.output) << limit;
        EXPECT_EQ(again.text.out, first.text.out) << limit;
        EXPECT_EQ(again.text.err, first.text.err) << limit;
    }
}

TEST_F(entry_point, rows_from_line_8000_on_are_counted_but_not_written) {
    // V0 rows are one bit each: 8005 white rows of width 8.
    const decoded d = decode(bits("1^8005 EOFB"), 8);
    EXPECT_EQ(d.result, 8005);
    EXPECT_EQ(d.output.size(), 7999u);
    EXPECT_EQ(d.text.err, "");

    const decoded e = decode(bits("1^7999 EOFB"), 8);
    EXPECT_EQ(e.result, 7999);
    // The EOL of the EOFB lowers line before the limit is tested: the extra
    // row counts as line 7999 and is written.
    EXPECT_EQ(e.output.size(), 8000u);
}

TEST_F(entry_point, switch_effects) {
    s.announce = 1;
    s.trace = 1;
    const decoded d = decode(bits(page_of({"1"}, "EOFB")), 8);
    EXPECT_EQ(d.text.err,
              "decoding...\n"
              "<VR(0)> code detected (0->9)\n"
              "setting line 1...\n"
              "<EOL> detected.\n"
              "setting line 1...\n"
              "<EOFB> detected.\n");
    s.announce = s.trace = 0;

    // stop_at_limit: the page ends after the row that passes the limit, and
    // no -1 is written once line has reached it.
    s.stop_at_limit = 1;
    const decoded limited = decode(bits("1 1 1 1 1 EOFB"), 8, 2);
    EXPECT_EQ(limited.result, 3);
    EXPECT_EQ(limited.output, (bytes{0, 0}));
    const decoded ended = decode(bits("1^7"), 8, 8);
    EXPECT_EQ(ended.result, 8);
    EXPECT_EQ(ended.text.out, "");
    EXPECT_EQ(ended.text.err, "unexpected EOF at byte 1/1\n");
}

}  // namespace
