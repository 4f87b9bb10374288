// Documents on several threads at once: each owns its decoders, so pages
// decode in parallel with nothing shared but the codecs' read-only tables.
// Every page a thread decodes equals its decoding on one thread, rows,
// verdict and messages; and a process that forks while other threads
// decode goes on in the child (no lock is held across the fork).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pages.h"
#include "support.h"
#include "tiff_pages.h"

namespace {

// Files of several Group 4 pages, as the bench has them: fax, scan and
// photo sheets at three widths, in one strip, in strips of 16 rows and in
// one-row strips (the decoder's set-up once a row).
std::vector<std::vector<unsigned char>> sample_files() {
    std::vector<std::vector<unsigned char>> files;
    const sheet_kind kinds[] = {sheet_kind::fax, sheet_kind::scan, sheet_kind::photo};
    const int widths[] = {1728, 2480, 700};
    for (int f = 0; f < 6; ++f) {
        std::vector<tiff_sheet> sheets;
        std::vector<tiff_layout> layouts;
        for (int p = 0; p < 3; ++p) {
            sheets.push_back(draw_sheet(kinds[(f + p) % 3], widths[(f + 2 * p) % 3], 300 + 50 * p, uint32_t(f * 7 + p)));
            tiff_layout l;
            l.rows_per_strip = uint32_t(p == 0 ? 0 : p == 1 ? 16 : 1);
            layouts.push_back(l);
        }
        const std::string path = temp_path("threads.tif");
        if (!write_tiff(path, "w", sheets, layouts)) return {};
        files.push_back(read_file(path));
    }
    // A bare stream with a fault, for the messages.
    files.push_back(bits("1 1 001 0^8 1 1^21"));
    return files;
}

// Every page of a file: rows, verdict, ending and messages, as one string.
std::string decode_all(const std::vector<unsigned char> &file) {
    std::string error;
    pages::open_options options;
    options.width = 64;
    auto doc = pages::document::open_bytes(file, options, &error);
    if (!doc) return "not opened: " + error;
    std::string all;
    for (uint32_t p = 0; p < doc->page_count(); ++p) {
        std::vector<unsigned char> rows;
        const pages::page_record r = doc->decode(p, &rows);
        all += std::to_string(int(r.verdict)) + " " + r.ending + " " + std::to_string(rows.size()) + "\n";
        for (const pages::page_message &m : r.messages) all += std::to_string(m.block) + ": " + m.text + "\n";
        all.append(rows.begin(), rows.end());
    }
    return all;
}

TEST(threads, eight_documents_at_once_equal_one_at_a_time) {
    const auto files = sample_files();
    ASSERT_FALSE(files.empty());
    std::vector<std::string> alone;
    for (const auto &f : files) alone.push_back(decode_all(f));
    constexpr int THREADS = 8, ROUNDS = 3;
    std::vector<std::thread> threads;
    std::vector<int> wrong(THREADS, 0);
    std::atomic<int> ready{0};
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            // All start together, each on the files in its own order.
            ++ready;
            while (ready.load() < THREADS) std::this_thread::yield();
            for (int round = 0; round < ROUNDS; ++round)
                for (size_t i = 0; i < files.size(); ++i) {
                    const size_t k = (i + size_t(t)) % files.size();
                    if (decode_all(files[k]) != alone[k]) ++wrong[size_t(t)];
                }
        });
    for (auto &t : threads) t.join();
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(wrong[size_t(t)], 0) << "thread " << t;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MORVANE_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MORVANE_SANITIZED_ALLOCATOR 1
#endif
#endif

TEST(threads, a_fork_while_another_thread_decodes_goes_on_in_the_child) {
    // The child decodes a page at once: with a lock held by the decoding
    // thread at the fork, it would wait for ever.
#if defined(MORVANE_SANITIZED_ALLOCATOR)
    // The sanitizers' allocator (GCC 12's) keeps a lock of its own that a
    // fork can copy while held: the child's first allocation then waits,
    // whatever the decoder does.
    GTEST_SKIP() << "the sanitizer's allocator is not safe across a fork";
#endif
    const auto files = sample_files();
    ASSERT_FALSE(files.empty());
    const std::string want = decode_all(files[0]);
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        while (!stop.load())
            for (const auto &f : files) decode_all(f);
    });
    int hung = 0, failed = 0;
    for (int k = 0; k < 20; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(decode_all(files[0]) == want ? 0 : 1);
        int status = 0;
        pid_t done = 0;
        for (int waited = 0; waited < 1000 && (done = waitpid(child, &status, WNOHANG)) == 0; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done == 0) {
            ++hung;
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++failed;
        }
    }
    stop = true;
    busy.join();
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(failed, 0);
}

}  // namespace
