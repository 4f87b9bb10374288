// Hostile calls and inputs: every width bound, line limits, floods of one
// bit, random bytes, pages cut at every byte, paths that are no files, a
// full disk, and pages far longer than any real one, decoded in flat memory.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <random>

#include "cases.h"
#include "morvane.h"

namespace {

TEST(hostile, every_width_bound) {
    // Only the EOFB: one white row where the width is usable.
    struct {
        int width, result;
        long output;  // bytes; -1: no file
        const char *err;
    } cases[] = {
        {INT_MIN, 1, 0, "oops: parameter runaway!"},
        {-1, 1, 0, "oops: parameter runaway!"},
        {0, 0, 0, ""},
        {1, 0, 1, ""},
        {5000, 0, 625, ""},
        {5001, 0, -1, ""},
        {INT_MAX, 0, -1, ""},
    };
    for (const auto &c : cases) {
        const std::string in = temp_path("in.t6"), out = temp_path("out.raw");
        write_file(in, bits("EOFB"));
        int result = -7;
        const streams text =
            capture([&] { result = morvane(in.c_str(), out.c_str(), c.width, 8000); });
        EXPECT_EQ(result, c.result) << c.width;
        EXPECT_EQ(text.err, c.err) << c.width;
        if (c.output < 0) {
            EXPECT_FALSE(file_exists(out)) << c.width;
        } else {
            EXPECT_EQ(long(read_file(out).size()), c.output) << c.width;
        }
    }
}

TEST(hostile, line_limits_change_nothing) {
    const named_page page = fax_page();
    const bytes stream = g4_encode(page.page);
    const decoded first = decode(stream, page.page.width, 8000);
    for (int limit : {0, -1, INT_MIN, 1, INT_MAX}) {
        const decoded d = decode(stream, page.page.width, limit);
        EXPECT_EQ(d.result, first.result) << limit;
        EXPECT_EQ(d.output, first.output) << limit;
    }
}

TEST(hostile, floods_of_one_bit) {
    // 4096 bytes of 0 bits: thirty and more zeros pass silently, forever.
    const decoded zeros = decode(bytes(4096, 0x00), 1728);
    EXPECT_EQ(zeros.result, 1);
    EXPECT_EQ(zeros.output.size(), 0u);
    EXPECT_EQ(zeros.text.out, "-1");
    EXPECT_EQ(zeros.text.err, "unexpected EOF at byte 4096/1000\n");
    // 4096 bytes of 1 bits: a V0 row per bit, written up to line 7999.
    const decoded ones = decode(bytes(4096, 0xFF), 1728);
    EXPECT_EQ(ones.result, 4096 * 8 + 1);
    EXPECT_EQ(ones.output, bytes(7999 * 216, 0));
    EXPECT_EQ(ones.text.err, "unexpected EOF at byte 4096/1000\n");
}

TEST(hostile, random_bytes) {
    std::mt19937 rng(2026);
    for (int round = 0; round < 60; ++round) {
        bytes input(1 + rng() % 3000);
        for (uint8_t &b : input) b = uint8_t(rng());
        const int width = int(rng() % 5002) - 1;
        const decoded d = decode(input, width);
        const size_t stride = width > 0 ? size_t(width + 7) / 8 : 0;
        EXPECT_EQ(stride ? d.output.size() % stride : d.output.size(), 0u) << round;
        EXPECT_GE(d.result, 0) << round;
        // Random input repeats exactly, messages and all.
        const decoded again = decode(input, width);
        EXPECT_EQ(again.result, d.result) << round;
        EXPECT_EQ(again.output, d.output) << round;
        EXPECT_EQ(again.text.err, d.text.err) << round;
        EXPECT_EQ(again.text.out, d.text.out) << round;
    }
}

TEST(hostile, a_page_cut_at_every_byte) {
    std::mt19937 rng(5);
    bitmap page = blank_page(96, 40);
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            if (rng() % 9 == 0) page.set(x, y);
    const bytes stream = g4_encode(page);
    const decoded full = decode(stream, page.width);
    ASSERT_EQ(full.result, page.height);
    const size_t stride = size_t(page.stride());
    for (size_t cut = 0; cut < stream.size(); ++cut) {
        const decoded d = decode(bytes(stream.begin(), stream.begin() + long(cut)), page.width);
        char expected[64];
        snprintf(expected, sizeof expected, "unexpected EOF at byte %zu/%zX\n", cut, cut);
        ASSERT_EQ(d.text.err, expected) << cut;
        // -1 comes from the mode code reader alone, not inside a run length.
        ASSERT_TRUE(d.text.out == "-1" || d.text.out == "") << cut;
        // The rows decoded are the page's first rows; the result counts the
        // row that the input ended in, or stays at N + 1 inside the EOFB.
        ASSERT_EQ(d.output.size() % stride, 0u) << cut;
        const long rows = long(d.output.size() / stride);
        ASSERT_EQ(bytes(full.output.begin(), full.output.begin() + long(d.output.size())), d.output)
            << cut;
        ASSERT_EQ(d.result, rows <= page.height ? rows + 1 : page.height + 1) << cut;
    }
}

TEST(hostile, paths_that_are_no_files) {
    const std::string dir = temp_path("folder");
    mkdir(dir.c_str(), 0755);
    const std::string in = temp_path("in.t6"), out = temp_path("out.raw");
    write_file(in, bits("EOFB"));
    // A folder opens as a stream on Linux, which delivers no byte.
    int result = -7;
    const streams text = capture([&] { result = morvane(dir.c_str(), out.c_str(), 8, 8000); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(text.out, "-1");
    EXPECT_EQ(text.err, "unexpected EOF at byte 0/0\n");
    // A folder as output cannot be written; nor can a path under a file.
    EXPECT_EQ(morvane(in.c_str(), dir.c_str(), 8, 8000), 0);
    EXPECT_EQ(morvane(in.c_str(), (in + "/out.raw").c_str(), 8, 8000), 0);
    EXPECT_EQ(morvane((dir + "/missing.t6").c_str(), out.c_str(), 8, 8000), 0);
}

// On a full disk every row is lost: the call fails as if the output could
// not be opened, whether the error shows while writing or on closing.
TEST(hostile, a_full_disk_is_a_failure) {
    const std::string in = temp_path("in.t6");
    write_file(in, bits("EOFB"));
    EXPECT_EQ(morvane(in.c_str(), "/dev/full", 8, 8000), 0);  // fails on closing
    const named_page page = fax_page();
    write_file(in, g4_encode(page.page));
    EXPECT_EQ(morvane(in.c_str(), "/dev/full", page.page.width, 8000), 0);  // while writing
    EXPECT_EQ(morvane(in.c_str(), "/dev/null", page.page.width, 8000), page.page.height);
}

// ----------------------------------------------------------------------------
//  Stress: long pages in flat memory.
// ----------------------------------------------------------------------------

struct child_run {
    int result;
    long max_rss_kb;
};

// morvane in a child process, for its own peak resident set.
child_run run_in_child(const std::string &in, int width) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {-1, -1};
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string out = in + ".raw";
        int result = 0;
        capture([&] { result = morvane(in.c_str(), out.c_str(), width, 8000); });
        if (write(pipe_fds[1], &result, sizeof result) != sizeof result) _exit(1);
        _exit(0);
    }
    close(pipe_fds[1]);
    child_run run{-1, -1};
    if (read(pipe_fds[0], &run.result, sizeof run.result) != sizeof run.result) run.result = -1;
    close(pipe_fds[0]);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    run.max_rss_kb = usage.ru_maxrss;
    return run;
}

TEST(stress, long_pages_decode_in_flat_memory) {
    // 100,000 rows of 1728 pixels: two diagonals and a ruled margin.
    const std::string tall = temp_path("tall.t6");
    {
        bitmap page = blank_page(1728, 100000);
        for (int y = 0; y < page.height; ++y) {
            page.set(y % 1728, y);
            page.set(1727 - (y * 7) % 1728, y);
            if (y % 40 < 2)
                for (int x = 100; x < 1600; ++x) page.set(x, y);
        }
        write_file(tall, g4_encode(page));
    }
    // 50 MiB of 0 bits: one endless run that never completes a code.
    const std::string flood = temp_path("flood.t6");
    write_file(flood, bytes(50u << 20, 0));
    const std::string small = temp_path("small.t6");
    write_file(small, bits("1 1 1 EOFB"));

    const child_run base = run_in_child(small, 1728);
    const child_run rows = run_in_child(tall, 1728);
    const child_run bytes_run = run_in_child(flood, 1728);
    EXPECT_EQ(base.result, 3);
    EXPECT_EQ(rows.result, 100000);
    EXPECT_EQ(bytes_run.result, 1);
    // Neither the rows nor the bytes of the input add to the peak.
    EXPECT_LT(rows.max_rss_kb - base.max_rss_kb, 1024) << base.max_rss_kb;
    EXPECT_LT(bytes_run.max_rss_kb - base.max_rss_kb, 1024) << base.max_rss_kb;
    unlink(tall.c_str());
    unlink(flood.c_str());
}

}  // namespace
