// The command's reading of a page's end: each row of the table in
// tools/ending.cpp, the bounds of the row-write limit, and the messages
// passed on and counted.  The message lines are printed from the library's
// own formats.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "morvane_tool.h"
#include "state/messages.h"

namespace {

using namespace tool;

// A message line as the library prints it, without its line end.
template <typename... A>
std::string line(const char *format, A... args) {
    char text[256];
    snprintf(text, sizeof text, format, args...);
    std::string s = text;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

message_tally tally(const std::vector<std::string> &lines) {
    message_tally t;
    for (const std::string &l : lines) t.add(l.c_str());
    return t;
}

TEST(ending, message_kinds_from_the_library_formats) {
    EXPECT_EQ(kind_of(line(MSG_UNEXPECTED_EOF, 5000, 0x1388u).c_str()), message_kind::unexpected_eof);
    EXPECT_EQ(kind_of(line(MSG_UNEXPECTED_EOL, 3).c_str()), message_kind::unexpected_eol);
    EXPECT_EQ(kind_of(line(MSG_MODE_OVERFLOW, 2, 4, 0x1ul).c_str()), message_kind::mode_overflow);
    EXPECT_EQ(kind_of(line(MSG_RUN_OVERFLOW, 2, 4, 0x1ul, 'W').c_str()), message_kind::run_overflow);
    EXPECT_EQ(kind_of(MSG_RUNAWAY), message_kind::runaway);
    EXPECT_EQ(kind_of(line(MSG_EXT, 1, 1u).c_str()), message_kind::extension);
    EXPECT_EQ(kind_of("Lookuptable overflow!"), message_kind::other);
    EXPECT_EQ(kind_name(message_kind::extension), "<EXT> detected");
    EXPECT_EQ(kind_name(message_kind::unexpected_eof), "unexpected EOF");
    EXPECT_EQ(kind_name(message_kind::mode_overflow), "symbol overflow");
    EXPECT_EQ(kind_name(message_kind::runaway), "oops: parameter runaway!");
}

// The table: result r, rows written R, messages, input length -> ending.
struct ending_case {
    const char *name;
    int result;
    long rows_written;
    std::vector<std::string> messages;
    long input_size;
    ending_kind kind;
    long page_rows;
    int status;
};

TEST(ending, every_row_of_the_table) {
    const std::string ext1 = line(MSG_EXT, 1, 1u), ext3 = line(MSG_EXT, 3, 3u);
    const ending_case cases[] = {
        {"EOFB", 2, 3, {}, 10, ending_kind::eofb, 2, 0},
        {"EOFB after a stepped-over EOL", 1, 2, {line(MSG_UNEXPECTED_EOL, 1)}, 10, ending_kind::eofb, 1, 1},
        {"EOFB after an EXT inside the input", 1, 2, {ext1}, 6, ending_kind::eofb, 1, 1},
        {"EOFB, input length unknown", 1, 2, {ext1}, -1, ending_kind::eofb, 1, 1},
        {"input ends after an EXT code", 2, 1, {ext1}, 1, ending_kind::extension_cut, 1, 1},
        {"input ends after EXT after an EOL row", 4, 4, {ext3}, 3, ending_kind::extension_cut, 4, 1},
        {"input ends", 2, 1, {line(MSG_UNEXPECTED_EOF, 1, 1u)}, 1, ending_kind::input_ended, 1, 1},
        {"mode code overflow", 1, 1, {line(MSG_MODE_OVERFLOW, 2, 5, 0x40000000ul)}, 9,
         ending_kind::code_overflow, 1, 1},
        {"run code overflow", 1, 0, {line(MSG_RUN_OVERFLOW, 1, 6, 0x40000000ul, 'W')}, 9,
         ending_kind::code_overflow, 0, 1},
        {"overflow, then the end of the input", 2, 1,
         {line(MSG_MODE_OVERFLOW, 2, 5, 0x40000000ul), line(MSG_UNEXPECTED_EOF, 9, 9u)}, 9,
         ending_kind::code_overflow, 1, 1},
        {"runaway", 2, 1, {MSG_RUNAWAY}, 4, ending_kind::runaway, 1, 1},
        // Rows that fit no silent ending were lost on their way.
        {"EOFB with a row missing", 2, 2, {}, 10, ending_kind::rows_lost, 0, 2},
        {"EXT cut with rows missing", 4, 1, {ext3}, 3, ending_kind::rows_lost, 0, 2},
        // No rows: nothing to show, status 1 even at a clean EOFB.
        {"only the EOFB", 0, 1, {}, 3, ending_kind::eofb, 0, 1},
        {"an empty input", 1, 0, {line(MSG_UNEXPECTED_EOF, 0, 0u)}, 0, ending_kind::input_ended, 0, 1},
    };
    for (const ending_case &c : cases) {
        const page_ending e = classify_ending(c.result, c.rows_written, tally(c.messages), c.input_size);
        EXPECT_EQ(e.kind, c.kind) << c.name;
        if (c.kind != ending_kind::rows_lost) {
            EXPECT_EQ(e.page_rows, c.page_rows) << c.name;
        }
        EXPECT_EQ(e.status, c.status) << c.name;
        EXPECT_FALSE(e.cut) << c.name;
    }
}

// At the row-write bound: the EOFB's extra row is written at line 7999, so
// a 7999-row page gives 8000 rows; from 8000 rows on, 7999 are written and
// the page is cut.
TEST(ending, the_row_write_bound) {
    constexpr long L = ROW_WRITE_LIMIT, LAST = L - 1;  // 8000, and the last row an image holds
    const struct {
        long result;
        long rows_written;
        long page_rows, image_rows;
        bool cut;
    } eofb[] = {
        {LAST - 1, LAST, LAST - 1, LAST - 1, false},
        {LAST, L, LAST, LAST, false},
        {L, LAST, L, LAST, true},
        {L + 400, LAST, L + 400, LAST, true},
    };
    for (const auto &c : eofb) {
        const page_ending e = classify_ending(int(c.result), c.rows_written, message_tally(), 100);
        EXPECT_EQ(e.kind, ending_kind::eofb) << c.result;
        EXPECT_EQ(e.page_rows, c.page_rows) << c.result;
        EXPECT_EQ(e.image_rows, c.image_rows) << c.result;
        EXPECT_EQ(e.raw_rows, c.rows_written) << c.result;
        EXPECT_EQ(e.cut, c.cut) << c.result;
        EXPECT_EQ(e.status, c.cut ? 1 : 0) << c.result;
    }
    // A 7999-row page whose 8000 rows were cut to 7999 lost one.
    EXPECT_EQ(classify_ending(int(LAST), LAST, message_tally(), 100).kind, ending_kind::rows_lost);

    // Pages ending on a fault past the bound: the rows before the faulty one.
    const page_ending cut_input =
        classify_ending(int(L + 401), LAST, tally({line(MSG_UNEXPECTED_EOF, 900, 900u)}), 900);
    EXPECT_EQ(cut_input.page_rows, L + 400);
    EXPECT_TRUE(cut_input.cut);
    const page_ending overflow =
        classify_ending(int(L + 400), LAST, tally({line(MSG_MODE_OVERFLOW, int(L + 401), 900, 0x40000000ul)}), 999);
    EXPECT_EQ(overflow.page_rows, L + 400);
    const page_ending ext = classify_ending(int(L + 1), LAST, tally({line(MSG_EXT, 900, 900u)}), 900);
    EXPECT_EQ(ext.kind, ending_kind::extension_cut);
    EXPECT_EQ(ext.page_rows, L);
    EXPECT_EQ(ext.image_rows, LAST);
    // An EOL-finished 8000th row is written before a fault: cut to 7999 in an image.
    const page_ending eol_row = classify_ending(int(L), L, tally({line(MSG_UNEXPECTED_EOF, 900, 900u)}), 900);
    EXPECT_EQ(eol_row.page_rows, L);
    EXPECT_EQ(eol_row.image_rows, LAST);
    EXPECT_TRUE(eol_row.cut);
}

TEST(ending, words) {
    page_ending e = classify_ending(2, 3, message_tally(), 9);
    EXPECT_EQ(ending_words(e), "ended at EOFB");
    e = classify_ending(2, 1, tally({line(MSG_EXT, 1, 1u)}), 1);
    EXPECT_EQ(ending_words(e), "ended on a fault: the input ended in the bits after an extension code");
    e = classify_ending(2, 1, tally({MSG_RUNAWAY}), 4);
    EXPECT_EQ(ending_words(e), "ended on a fault: the coding position left the row");
}

// What the relay writes, read back whole from a file.
std::string relayed(const std::string &text, bool all, size_t piece) {
    FILE *back = tmpfile();
    message_relay r;
    r.fd = fileno(back);
    r.all = all;
    for (size_t i = 0; i < text.size(); i += piece) r.take(text.data() + i, std::min(piece, text.size() - i));
    r.finish();
    std::string out;
    rewind(back);
    for (int c; (c = getc(back)) != EOF;) out += char(c);
    fclose(back);
    return out;
}

TEST(messages, first_hundred_then_counts_by_kind) {
    std::string text, shown;
    for (int i = 1; i <= 150; ++i) {
        const std::string l = line(MSG_EXT, i, unsigned(i)) + "\n";
        text += l;
        if (i <= 100) shown += l;
    }
    text += line(MSG_UNEXPECTED_EOL, 7) + "\n";
    text += line(MSG_UNEXPECTED_EOF, 151, 151u) + "\n";  // ends the page: always shown
    const std::string expected = shown + line(MSG_UNEXPECTED_EOF, 151, 151u) + "\n" +
                                 "\xE2\x80\xA6 and 50 more \"<EXT> detected\" messages\n"
                                 "\xE2\x80\xA6 and 1 more \"Unexpected EOL\" message\n";
    for (size_t piece : {size_t(1), size_t(7), size_t(4096)}) {
        EXPECT_EQ(relayed(text, false, piece), expected) << piece;
        EXPECT_EQ(relayed(text, true, piece), text) << piece;
    }
}

TEST(messages, the_runaway_line_is_ended_and_tallied) {
    message_relay r;
    r.fd = -1;
    const std::string text = line(MSG_EXT, 1, 1u) + "\n" + MSG_RUNAWAY;
    r.take(text.data(), text.size());
    r.finish();
    EXPECT_EQ(r.tally.total, 2);
    EXPECT_TRUE(r.tally.ended);
    EXPECT_EQ(r.tally.ending, message_kind::runaway);
    EXPECT_TRUE(r.tally.open_line);
    EXPECT_EQ(relayed(text, false, 3), text + "\n");
}

TEST(messages, grouped_counts) {
    EXPECT_EQ(grouped(0), "0");
    EXPECT_EQ(grouped(999), "999");
    EXPECT_EQ(grouped(1000), "1,000");
    EXPECT_EQ(grouped(4194203), "4,194,203");
}

}  // namespace
