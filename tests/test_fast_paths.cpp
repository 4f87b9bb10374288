// The fast paths against the reference routines: on every input both page
// loops leave the same rows, messages and decoder record, cell for cell.
// Over 20,000 inputs: libtiff pages at their own and at wrong widths, the
// same pages with bit flips, cuts and inserted bytes, random bytes, random
// sequences of mode and run codes, and the last under odd code tables.
#include <algorithm>
#include <random>
#include <vector>

#include "bitstream/bitstream.h"
#include "cases.h"
#include "differential.h"
#include "page/page.h"

namespace {

using fast_paths = decoder_test;

// Both as the DLL reads a page and with each row from a byte boundary.
#define EXPECT_SAME_PAGE(data, size, width, what)                                     \
    do {                                                                             \
        for (const bool align : {false, true}) {                                     \
            const std::string diff = compare_page_loops((data), (size), (width), align); \
            if (!diff.empty())                                                       \
                ADD_FAILURE() << (what) << " at width " << (width) << (align ? ", aligned" : "") << ": " << diff; \
        }                                                                            \
    } while (0)

// Small pages of every kind of content, libtiff-coded.
std::vector<std::pair<bitmap, bytes>> coded_pages() {
    std::vector<std::pair<bitmap, bytes>> pages;
    std::mt19937 rng(7);
    for (int width : {1, 7, 8, 9, 16, 17, 31, 64, 100, 257, 1728})
        for (int percent : {3, 50, 97}) {
            bitmap page = blank_page(width, 24);
            for (int y = 0; y < page.height; ++y)
                for (int x = 0; x < width; ++x)
                    if (int(rng() % 100) < percent) page.set(x, y);
            pages.emplace_back(page, g4_encode(page));
        }
    // Blocks and bars: long runs, pass modes, rows like the one two back.
    for (int width : {40, 300, 2000}) {
        bitmap page = blank_page(width, 60);
        for (int y = 0; y < page.height; ++y)
            for (int x = 0; x < width; ++x)
                if (((x / 7 + y / 5) % 3 == 0) || (y % 17 < 2 && x > width / 3)) page.set(x, y);
        pages.emplace_back(page, g4_encode(page));
    }
    const named_page fax = fax_page();
    pages.emplace_back(fax.page, g4_encode(fax.page));

    // A photograph made bilevel: a grey of gradients, discs and noise, by
    // error diffusion (Floyd and Steinberg) and by a clustered-dot screen.
    const auto grey = [&](int x, int y, int w, int h) {
        double g = 0.7 * x / w + 0.3 * y / h;
        const double dx = x - w / 2.0, dy = (y - h / 2.0) * 4;
        if (dx * dx + dy * dy < w * w / 16.0) g = 1 - g;
        return g + int(rng() % 100) / 500.0 - 0.1;
    };
    for (int kind = 0; kind < 2; ++kind) {
        bitmap page = blank_page(600, 80);
        std::vector<double> error(size_t(page.width + 2) * 2, 0.0);
        for (int y = 0; y < page.height; ++y) {
            double *row = &error[size_t(y % 2) * size_t(page.width + 2)];
            double *below = &error[size_t((y + 1) % 2) * size_t(page.width + 2)];
            std::fill(below, below + page.width + 2, 0.0);
            for (int x = 0; x < page.width; ++x) {
                const double g = grey(x, y, page.width, page.height);
                bool black;
                if (kind == 0) {
                    const double v = g + row[x + 1];
                    black = v > 0.5;
                    const double e = v - black;
                    row[x + 2] += e * 7 / 16, below[x] += e * 3 / 16, below[x + 1] += e * 5 / 16, below[x + 2] += e / 16;
                } else {
                    const int u = (x + y) % 8 - 4, v = (x - y + 800) % 8 - 4;  // a dot every 8 pixels at 45 degrees
                    black = g > (u * u + v * v) / 32.0;
                }
                if (black) page.set(x, y);
            }
        }
        pages.emplace_back(page, g4_encode(page));
    }
    // A sparse page: a few short strokes on a wide, tall page.
    bitmap sparse = blank_page(2480, 200);
    for (int stroke = 0; stroke < 12; ++stroke) {
        const int x0 = int(rng() % 2400), y0 = int(rng() % 180);
        for (int t = 0; t < 40; ++t)
            for (int d = 0; d < 3; ++d) sparse.set(x0 + t, y0 + t / 3 + d);
    }
    pages.emplace_back(sparse, g4_encode(sparse));
    // Pages as wide as the buffers hold: long runs, isolated dots, text.
    for (int kind = 0; kind < 3; ++kind) {
        bitmap page = blank_page(MAX_WIDTH, 40);
        for (int y = 0; y < page.height; ++y)
            for (int x = 0; x < page.width; ++x) {
                const bool black = kind == 0   ? (y / 8) % 2 && x > y * 37 && x < MAX_WIDTH - y * 53
                                   : kind == 1 ? rng() % 800 == 0
                                               : (x / 3 + y / 4) % 5 == 0 && (x / 40 + y / 10) % 3 != 0;
                if (black) page.set(x, y);
            }
        pages.emplace_back(page, g4_encode(page));
    }
    return pages;
}

TEST_F(fast_paths, libtiff_pages_at_every_width_and_damaged) {
    std::mt19937 rng(1);
    int inputs = 0;
    for (const auto &[page, stream] : coded_pages()) {
        const int w = page.width;
        for (int width : {w, w - 1, std::min(w + 1, MAX_WIDTH), w / 2, std::min(2 * w, MAX_WIDTH), 0}) {
            EXPECT_SAME_PAGE(stream.data(), stream.size(), width, "page " + std::to_string(w));
            ++inputs;
        }
        const int damaged = page.width * page.height > 100000 ? 40 : 150;
        for (int i = 0; i < damaged; ++i) {
            bytes input = stream;
            const size_t at = rng() % input.size();
            switch (i % 4) {
            case 0:  // one to three bits flipped
                for (int f = 0; f <= int(rng() % 3); ++f)
                    input[rng() % input.size()] ^= uint8_t(1u << (rng() % 8));
                break;
            case 1: input.resize(at); break;  // cut
            case 2: input.insert(input.begin() + long(at), uint8_t(rng())); break;
            default: {  // a few bytes of the page again, elsewhere
                const size_t from = rng() % stream.size(), to = std::min(stream.size(), from + 1 + rng() % 8);
                input.insert(input.begin() + long(at), stream.begin() + long(from), stream.begin() + long(to));
            }
            }
            EXPECT_SAME_PAGE(input.data(), input.size(), w, "damaged page " + hex(input).substr(0, 64));
            ++inputs;
        }
    }
    // 43 pages at 6 widths, and 150 damaged copies of each (40 of the six
    // largest).
    EXPECT_EQ(inputs, 43 * 6 + 37 * 150 + 6 * 40);
}

// Pages whose rows each start on a byte boundary: both loops read them
// aligned to the source page, every row judged clean, and damaged copies
// alike.  Unaligned, the same bytes are damage from the first padded row.
TEST_F(fast_paths, aligned_rows_read_alike_and_judged_clean) {
    std::mt19937 rng(5);
    for (const auto &[page, stream] : coded_pages()) {
        const bytes aligned = align_g4_rows(stream, page.width);
        const page_outcome fast = run_page_loop(true, aligned.data(), aligned.size(), page.width, true);
        const std::string what = "aligned page " + std::to_string(page.width);
        EXPECT_SAME_PAGE(aligned.data(), aligned.size(), page.width, what);
        bytes want;
        for (int y = 0; y < page.height; ++y) {
            const bytes row = page.row(y);
            want.insert(want.end(), row.begin(), row.end());
        }
        const bytes got(fast.rows.begin(), fast.rows.begin() + std::min(fast.rows.size(), want.size()));
        EXPECT_EQ(got, want) << what;
        EXPECT_EQ(fast.line, page.height) << what;
        // The only row off is the one that the EOFB's first EOL finishes.
        EXPECT_EQ(fast.rows_finished, page.height + 1) << what;
        EXPECT_EQ(fast.off_row, page.height + 1) << what;
        EXPECT_EQ(fast.off_flags, ROW_EOL) << what;
        for (int i = 0; i < 20; ++i) {
            bytes input = aligned;
            input[rng() % input.size()] ^= uint8_t(1u << (rng() % 8));
            EXPECT_SAME_PAGE(input.data(), input.size(), page.width, what + " damaged");
        }
    }
}

TEST_F(fast_paths, alternating_bits_past_the_row_write_limit) {
    // 0x55 is VL1 V0 again and again: a row of 4 bits that soon turns cell
    // 0 BLACK every row.  4100 bytes make some 8200 rows, past the 8000
    // that are written.
    for (const uint8_t byte : {uint8_t(0x55), uint8_t(0xAA)})
        for (const int width : {64, MAX_WIDTH}) {
            const bytes input(4100, byte);
            EXPECT_SAME_PAGE(input.data(), input.size(), width, "bytes " + hex(bytes(1, byte)));
        }
}

// Blank rows under blank rows are taken by the page loop itself, one V0
// code each, while both buffers' rows are blank and the rows are written;
// every other row goes through the row loop.  The ways in and out, as code
// words at width 8 unless said, each against the reference loop.
TEST_F(fast_paths, blank_rows_taken_by_the_page_loop) {
    const std::string blank_8100 = [] {
        std::string w;
        for (int i = 0; i < 8100; ++i) w += "1 ";
        return w + "EOFB";
    }();
    const struct {
        const char *what;
        std::string words;
        int width;
    } cases[] = {
        {"blank rows from the page's start", "1 1 1 EOFB", 8},
        {"at width 0, where b1 is pixel 1", "1 1 1 EOFB", 0},
        {"as wide as the buffers", "1 1 1 1 EOFB", MAX_WIDTH},
        // The blank row after a black one: its buffer holds the black row
        // (two back) until the row loop makes it blank; the path takes the
        // rows after it.
        {"a black row, a white one, blank rows", page_of({ROW_BLACK, ROW_WHITE}, "1 1 1 EOFB"), 8},
        {"dots, then V0 copying them, then blank rows", page_of({ROW_DOTS, "1 1 1", ROW_WHITE}, "1 1 1 EOFB"), 8},
        {"blank rows, a row of dots, blank rows", page_of({"1", "1", ROW_DOTS, ROW_WHITE, ROW_WHITE}, "1 1 EOFB"), 8},
        // The row write limit: from line 8000 on the rows are counted, and
        // the row loop keeps the row list it makes.
        {"8100 blank rows", blank_8100, 8},
        // The input ends inside the blank rows, with no EOFB; and an EOL
        // among them.
        {"the input ends", "1 1 1 1 1 1 1 1 1 1 1", 8},
        {"an EOL among blank rows", "1 1 EOL 1 1 EOFB", 8},
        {"a VL code under a blank row", "1 1 010 1 1 EOFB", 8},
    };
    for (const auto &c : cases) {
        const bytes input = bits(c.words);
        EXPECT_SAME_PAGE(input.data(), input.size(), c.width, c.what);
    }
}

// EOLs, which the fast loop takes whole from its window when it holds
// twelve bits, and the bit-by-bit reader otherwise: the second of a page is
// EOFB's wherever it stands.
TEST_F(fast_paths, eols_taken_from_the_window) {
    const struct {
        const char *what;
        const char *words;
        int width;
    } cases[] = {
        {"EOFB alone", "EOFB", 8},
        {"EOFB after rows", "1 1 1 EOFB", 8},
        {"an EOL inside a page, then rows (its second EOL ends the page)", "1 EOL 1 1 EOL 1 EOFB", 8},
        {"an EOL inside a row", "010 EOL 1 EOFB", 8},
        {"an EOL after a horizontal mode", "001 00110101 0000110111 EOL EOFB", 8},
        {"an EOL inside a run", "001 EOL 1 1 EOFB", 8},
        {"fill before the EOL: more than eleven 0 bits", "1 0000 EOL 1 EOFB", 8},
        {"the input ends in the EOL's first eleven bits", "1 1 00000000000", 8},
        {"the input ends right after an EOL", "1 1 EOL", 8},
        {"eleven 0 bits at the input's end after an EOL", "1 EOL 00000000000", 8},
        {"an EOL after a code overflow's skip", "000000000000 1 1111111111111111111 EOL 1 EOL", 8},
        {"EOLs on every bit place", "1 EOL 1 1 EOL 1 1 1 EOL 1 EOL 1 1 1 1 1 EOL", 8},
        {"EOFB at a wide row's start", "EOFB", 1728},
    };
    for (const auto &c : cases) {
        const bytes input = bits(c.words);
        EXPECT_SAME_PAGE(input.data(), input.size(), c.width, c.what);
    }
}

// A caller that wants only a page's first rows (a strip's, the extra row
// before EOFB dropped) has both loops hand over the same ones, and count
// every row alike.
TEST_F(fast_paths, first_rows_wanted) {
    const struct {
        const char *what;
        std::string words;
        int width;
    } cases[] = {
        {"blank rows and EOFB", "1 1 1 EOFB", 8},
        {"rows of dots", page_of({ROW_DOTS, "1", ROW_DOTS, ROW_WHITE}, "EOFB"), 8},
        {"the input ends", page_of({ROW_DOTS, ROW_BLACK}, "1 1"), 8},
        {"an EOL inside the page", "1 EOL 1 1 EOFB", 8},
    };
    for (const auto &c : cases) {
        const bytes input = bits(c.words);
        const page_outcome whole = run_page_loop(false, input.data(), input.size(), c.width);
        const int32_t counted = decoder_state.rows_counted;
        for (const int32_t wanted : {1, 2, 3, 100}) {
            decoder_state.rows_wanted = wanted;
            const page_outcome reference = run_page_loop(false, input.data(), input.size(), c.width);
            EXPECT_EQ(decoder_state.rows_counted, counted) << c.what;
            const page_outcome fast = run_page_loop(true, input.data(), input.size(), c.width);
            EXPECT_EQ(decoder_state.rows_counted, counted) << c.what;
            decoder_state.rows_wanted = 0;
            const std::string diff = outcome_difference(reference, fast);
            EXPECT_TRUE(diff.empty()) << c.what << ", " << wanted << " rows wanted: " << diff;
            const size_t kept = std::min(size_t(wanted), size_t(counted)) * size_t((c.width + 7) / 8);
            EXPECT_EQ(reference.rows, std::vector<uint8_t>(whole.rows.begin(), whole.rows.begin() + long(kept)))
                << c.what << ", " << wanted << " rows wanted";
        }
    }
}

TEST_F(fast_paths, decode_page_takes_them_with_every_switch_off) {
    // Only the fast loop keeps each row's changing elements; a dense row has
    // many.  With a switch on, decode_page leaves them as the reset left them.
    bitmap page = blank_page(64, 2);
    for (int x = 0; x < 64; x += 2) page.set(x, 0), page.set(x, 1);
    const bytes stream = g4_encode(page);
    for (int switched = 0; switched < 2; ++switched) {
        decoder_state.announce = switched;
        run_decode_page(stream.data(), stream.size(), 64);
        const int rows = decoder_state.change_count[decoder_state.row_list[0]] +
                         decoder_state.change_count[decoder_state.row_list[1]];
        if (switched)
            EXPECT_EQ(rows, 0);
        else
            EXPECT_EQ(rows, 2 * 64);  // each pixel a change, in both buffers
    }
}

// What a page loop handed its row sink: the rows in order, the size of
// each put_row call, the messages and the count.
struct row_sink_outcome {
    bytes rows;
    std::vector<size_t> calls;
    std::string err, out;
    int32_t line, rows_counted;
};

// One page through `loop` with its rows to put_row alone (buffer_bytes 0)
// or packed into a row buffer of buffer_bytes, whose rest is taken at the
// end as morvane() takes it.
row_sink_outcome through_row_sink(void (*loop)(decoder_record &), const bytes &input, int width,
                                  size_t buffer_bytes) {
    decoder_record &s = input_stream(input);
    s.width = width;
    row_sink_outcome o;
    std::vector<uint8_t> buffer(buffer_bytes + 1, 0xEE);
    sunk messages;
    sink_into(s, messages, [&] {
        s.put_row = [](void *user, const uint8_t *row, size_t n) {
            row_sink_outcome &k = *static_cast<row_sink_outcome *>(user);
            k.rows.insert(k.rows.end(), row, row + n);
            k.calls.push_back(n);
        };
        s.put_row_user = &o;
        s.row_buffer = buffer_bytes ? buffer.data() : nullptr;
        s.row_buffer_bytes = buffer_bytes;
        s.row_buffer_used = 0;
        loop(s);
        if (buffer_bytes) {
            EXPECT_LT(s.row_buffer_used, buffer_bytes) << "a full buffer left behind";
            o.rows.insert(o.rows.end(), buffer.begin(), buffer.begin() + long(s.row_buffer_used));
        }
        EXPECT_EQ(buffer[buffer_bytes], 0xEE) << "a write past the row buffer";
        s.row_buffer = nullptr;
        s.row_buffer_used = 0;
    });
    o.err = messages.err;
    o.out = messages.out;
    o.line = s.line;
    o.rows_counted = s.rows_counted;
    return o;
}

// morvane()'s rows go into its output buffer in place, and put_row gets
// only whole buffers.  Both page loops, against put_row alone: the same
// rows in the same order, messages and counts, at buffer sizes that rows
// fill exactly, overrun by a byte, or span several times over.
TEST_F(fast_paths, row_buffer_takes_the_rows_that_put_row_takes) {
    struct page_case {
        std::string what;
        bytes input;
        int width;
    };
    std::vector<page_case> pages;
    const named_page fax = fax_page();
    pages.push_back({"libtiff's fax page", g4_encode(fax.page), fax.page.width});
    const named_page long_one = long_page();  // past the row write limit
    pages.push_back({"libtiff's 8100 rows", g4_encode(long_one.page), long_one.page.width});
    for (const fault_case &c : fault_cases()) pages.push_back({c.name, bits(c.words), c.width});

    const struct {
        const char *name;
        void (*loop)(decoder_record &);
    } loops[] = {{"reference", decode_page_reference}, {"fast", decode_page_fast}};
    for (const page_case &p : pages) {
        const size_t stride = size_t(p.width > 0 ? (p.width + 7) / 8 : 0);
        for (const auto &l : loops) {
            if (p.width < 0 && l.loop == decode_page_fast) continue;  // a negative width is the reference loop's
            const row_sink_outcome plain = through_row_sink(l.loop, p.input, p.width, 0);
            std::vector<size_t> sizes = {1, 3, 4096, size_t(STREAM_BUFFER_BYTES)};
            if (stride > 1) sizes.insert(sizes.end(), {stride - 1, stride, stride + 1, 3 * stride});
            for (const size_t size : sizes) {
                const std::string what = p.what + ", " + l.name + " loop, buffer of " + std::to_string(size);
                const row_sink_outcome held = through_row_sink(l.loop, p.input, p.width, size);
                EXPECT_EQ(held.rows, plain.rows) << what;
                EXPECT_EQ(held.err, plain.err) << what;
                EXPECT_EQ(held.out, plain.out) << what;
                EXPECT_EQ(held.line, plain.line) << what;
                EXPECT_EQ(held.rows_counted, plain.rows_counted) << what;
                for (const size_t n : held.calls) EXPECT_EQ(n, size) << what << ": put_row took a part of the buffer";
                EXPECT_EQ(held.calls.size(), plain.rows.size() / size) << what;
            }
        }
    }
}

TEST_F(fast_paths, random_bytes) {
    std::mt19937 rng(2);
    for (int i = 0; i < 6000; ++i) {
        bytes input(rng() % 160);
        // Mostly zero bits, or nothing but the longest codes would come.
        const unsigned density = rng() % 4;
        for (uint8_t &b : input) b = uint8_t(rng() & rng() >> (density * 2) & 0xFF);
        const int width = i % 10 ? int(rng() % 70) : int(rng() % (MAX_WIDTH + 1));
        EXPECT_SAME_PAGE(input.data(), input.size(), width, "bytes " + hex(input));
    }
}

TEST_F(fast_paths, random_mode_and_run_codes) {
    std::mt19937 rng(3);
    for (int i = 0; i < 10000; ++i) {
        const int width = i % 20 ? int(rng() % 40) : int(rng() % 3000);
        const bytes input = pack_bit_text(random_code_words(rng, width));
        EXPECT_SAME_PAGE(input.data(), input.size(), width, "codes " + hex(input));
    }
}

// The reset after a page of the fast loop writes only the black spans its
// lists give, and cells 0 and width + 1..width + 3: it must leave the cells
// exactly as the reset that whitens 0..width + 3 whole does, after pages
// that end anyhow (EOFB, a fault, the input's end, a row handed to the
// reference routines, cells past width written by a row's last mode).  A
// reset at another width, or after the reference loop, whitens them whole.
TEST_F(fast_paths, page_reset_after_the_fast_loop_whitens_what_it_left) {
    decoder_record &s = decoder_state;
    std::vector<std::pair<bytes, int>> inputs;
    for (const fault_case &c : fault_cases())
        if (c.width >= 0) inputs.push_back({bits(c.words), c.width});
    for (const auto &[page, stream] : coded_pages()) inputs.push_back({stream, page.width});
    std::mt19937 rng(11);
    for (int i = 0; i < 3000; ++i) {
        const int width = i % 10 ? int(rng() % 40) : int(rng() % 3000);
        inputs.push_back({pack_bit_text(random_code_words(rng, width)), width});
    }
    int listed = 0, black_left = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const auto &[input, width] = inputs[i];
        const bool fast = i % 7 != 6;
        run_page_loop(fast, input.data(), input.size(), width);
        EXPECT_EQ(s.cells_listed, fast ? 1 : 0);
        // Every few pages the next reset is at another width.
        const int next = i % 5 == 4 ? int(rng() % 60) : width;
        listed += s.cells_listed && next == width;
        const std::vector<int32_t> before(&s.rows[0][0], &s.rows[0][0] + 2 * ROW_CELLS);
        bool black = false;
        for (int b = 0; b < 2; ++b)
            for (int k = 1; k <= width; ++k) black |= s.rows[b][k] == BLACK;
        black_left += s.cells_listed && next == width && black;
        begin_page(next);
        for (int b = 0; b < 2; ++b)
            for (int k = 0; k < ROW_CELLS; ++k) {
                const int32_t want = k <= next + 3 ? WHITE : before[size_t(b * ROW_CELLS + k)];
                if (s.rows[b][k] != want) {
                    ADD_FAILURE() << "input " << i << " at width " << width << ", reset at " << next << ": cell " << k
                                  << " of buffer " << b << " is " << s.rows[b][k];
                    return;
                }
            }
    }
    // Most resets took the black spans alone, many of them over black.
    EXPECT_GT(listed, int(inputs.size()) / 2);
    EXPECT_GT(black_left, 100);
}

// Odd code tables: a code equal to EOL, equal codes, a 16-bit code, runs
// that do not fit a direct entry, and codes longer than its 13 bits.
const source_entry odd_white[] = {
    {5, "000000000001"}, {1, "01"}, {2, "01"}, {3, "1"},          {7, "0011"},
    {64, "0010"},        {4100, "00011"}, {6, "1000000000000011"}, {9, "00000000000001"},
    {0, "0000111"},      {0, nullptr}};
const source_entry odd_black[] = {
    {2, "11"}, {128, "10"}, {0, "011"}, {30000, "0101"}, {1, "0000000000000000"}, {0, nullptr}};

// A record whose cells are left to the next reset (cells_at_end 0, as the
// page layer's are) gives the same rows, messages and state but the cells,
// page after page, and the next reset leaves its cells white whatever the
// fast loop left in them: a stale cell would show in a later page.
TEST_F(fast_paths, cells_left_to_the_next_reset) {
    decoder_record &s = decoder_state;
    std::vector<std::pair<bytes, int>> inputs;
    for (const fault_case &c : fault_cases())
        if (c.width >= 0) inputs.push_back({bits(c.words), c.width});
    for (const auto &[page, stream] : coded_pages()) inputs.push_back({stream, page.width});
    std::mt19937 rng(12);
    for (int i = 0; i < 3000; ++i) {
        const int width = i % 10 ? int(rng() % 40) : int(rng() % 3000);
        inputs.push_back({pack_bit_text(random_code_words(rng, width)), width});
    }
    // Each fast page from whatever the page before left in the cells.
    for (size_t i = 0; i < inputs.size(); ++i) {
        const auto &[input, width] = inputs[i];
        s.cells_at_end = 0;
        page_outcome fast = run_page_loop(true, input.data(), input.size(), width);
        s.cells_at_end = 1;
        begin_page(width);
        for (int b = 0; b < 2; ++b)
            for (int k = 0; k <= width + 3; ++k)
                ASSERT_EQ(s.rows[b][k], WHITE) << "input " << i << ": cell " << k << " of buffer " << b;
        page_outcome plain = run_page_loop(false, input.data(), input.size(), width);
        fast.cells.clear();
        plain.cells.clear();
        ASSERT_EQ(outcome_difference(plain, fast), "") << "input " << i << " at width " << width;
        // And the next fast page starts from the reference loop's cells.
        run_page_loop(true, input.data(), input.size(), width);
    }
}

TEST_F(fast_paths, odd_tables_hold_no_runs_below_0) {
    // These tables once held a run of -7, and the loops differed on it.  A
    // run below 0 moves a0 back inside a horizontal mode, which the mode
    // actions themselves are not made for (the plain one may write before the
    // row): no table may hold one, the built-in ones included, whose runs
    // lie in 0..2560 after translation.
    for (const source_entry *table : {odd_white, odd_black})
        for (const source_entry *e = table; e->text; ++e) EXPECT_GE(e->run, 0) << e->text;
    ASSERT_EQ(translate_code_tables(odd_white, odd_black), 1);
    for (const lookup_table &t : decoder_state.codes->tables)
        for (int i = 0; i < t.lookup_count; ++i) EXPECT_GE(t.slots[i].run, 0) << i;
    ASSERT_EQ(build_lookup_tables(), 1);
    for (const lookup_table &t : decoder_state.codes->tables)
        for (int i = 0; i < t.lookup_count; ++i) {
            EXPECT_GE(t.slots[i].run, 0) << i;
            EXPECT_LE(t.slots[i].run, 2560) << i;
        }
}

TEST_F(fast_paths, random_codes_under_odd_tables) {
    const source_entry *const white_tables[] = {odd_white, white_codes, odd_black};
    const source_entry *const black_tables[] = {black_codes, odd_black, odd_white};
    std::mt19937 rng(4);
    for (int t = 0; t < 3; ++t) {
        ASSERT_EQ(translate_code_tables(white_tables[t], black_tables[t]), 1);
        for (int i = 0; i < 1500; ++i) {
            const int width = int(rng() % 40);
            std::string words = random_code_words(rng, width);
            // And bits that the odd codes match.
            for (int k = int(rng() % 20); k > 0; --k) words.insert(rng() % (words.size() + 1), rng() % 2 ? "01" : "0000");
            const bytes input = pack_bit_text(words);
            EXPECT_SAME_PAGE(input.data(), input.size(), width, "odd tables " + std::to_string(t) + ": " + hex(input));
        }
    }
}

// run_direct is filled a block of windows at a time: every entry must be
// what the bit-by-bit reading of its own window gives, under T.4's tables
// and the odd ones (a code equal to EOL, equal codes, a code that loses its
// leading 1, codes longer than 13 bits).
TEST_F(fast_paths, run_direct_holds_each_windows_own_entry) {
    const source_entry *const white_tables[] = {white_codes, odd_white, odd_black};
    const source_entry *const black_tables[] = {black_codes, odd_black, odd_white};
    for (int t = 0; t < 3; ++t) {
        ASSERT_EQ(translate_code_tables(white_tables[t], black_tables[t]), 1);
        for (int colour : {WHITE, BLACK})
            for (uint32_t window = 0; window < (1u << RUN_WINDOW_BITS); ++window)
                if (decoder_state.codes->run_direct[colour][window] !=
                    run_direct_entry(decoder_state.codes->tables[colour], window)) {
                    ADD_FAILURE() << "tables " << t << ", colour " << colour << ", window " << window;
                    return;
                }
    }
}

}  // namespace
