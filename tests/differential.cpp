/*
 * Runs a page decoding loop on the one global decoder record, catches its rows and messages in
 * memory, and reports where two such runs part. The entry points first set the record's input,
 * either a block of memory or a refill callback, then pass the loop to run_held, which installs
 * the catching callbacks, runs it and copies the record into a page_outcome. Since every run uses
 * decoder_state, runs must not overlap. The last two functions spell random code streams as 0 and
 * 1 characters, to be packed into bytes before they are decoded.
 */
#include "differential.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bitstream/bitstream.h"
#include "page/page.h"
#include "state/state.h"

namespace {

// Lives on run_held's stack; both callbacks get its address as their user pointer.
struct caught {
    std::string out, err;
    std::vector<uint8_t> rows;
};

void catch_message(void *user, int channel, const char *format, va_list args) {
    caught &c = *static_cast<caught *>(user);
    char text[4096];
    const int n = vsnprintf(text, sizeof text, format, args);
    // vsnprintf returns the length the whole message needs, so a message of 5000 characters is cut
    // to the 4095 that fit; a failed or empty one adds nothing.
    if (n > 0) (channel == NUMBERS ? c.out : c.err).append(text, size_t(n) < sizeof text ? size_t(n) : sizeof text - 1);
}

void catch_row(void *user, const uint8_t *row, size_t n) {
    std::vector<uint8_t> &rows = static_cast<caught *>(user)->rows;
    rows.insert(rows.end(), row, row + n);
}

// The caller must have set in_next, in_end and refill already, as this leaves them alone until the
// loop is done.
page_outcome run_held(void (*loop)(decoder_record &), int width, bool align, bool judge = true) {
    decoder_record &s = decoder_state;
    s.width = width;
    s.align_rows = align;
    s.judge_rows = judge;
    caught c;
    const message_function saved_say = s.messages_to;
    void *const saved_user = s.messages_user;
    s.messages_to = catch_message;
    s.messages_user = &c;
    s.put_row = catch_row;
    s.put_row_user = &c;
    loop(s);
    // The callbacks point at the local c, so they must be out of the global record before this
    // returns.
    s.align_rows = 0;
    s.judge_rows = 0;  // as morvane() has it
    s.messages_to = saved_say;
    s.messages_user = saved_user;
    s.put_row = nullptr;
    s.put_row_user = nullptr;
    s.refill = nullptr;

    // Read from the record at once, because the next run overwrites it.
    page_outcome o;
    o.rows = std::move(c.rows);
    o.out = std::move(c.out);
    o.err = std::move(c.err);
    o.line = s.line;
    o.a0 = s.a0;
    o.byte_count = s.byte_count;
    o.toggle = s.toggle;
    // With 3 bits left the mask below is 0xFF00 >> 3 = 0x1FE0, whose low byte 0xE0 keeps the top
    // three bits of cur_byte.
    o.bits_left = s.bits_left;
    o.eol_seen = s.eol_seen;
    // The bits of cur_byte that are left; the rest is stale in both.
    o.cur_byte = static_cast<uint8_t>(s.bits_left ? s.cur_byte & (0xFF00 >> s.bits_left) : 0);
    o.cells.assign(&s.rows[0][0], &s.rows[0][0] + 2 * ROW_CELLS);
    o.rows_finished = s.rows_finished;
    o.off_row = s.off_row;
    o.off_byte = s.off_byte;
    o.off_a0 = s.off_a0;
    o.off_flags = s.off_flags;
    return o;
}

// Empty input becomes two null pointers, so data is not used when size is 0.
page_outcome run_loop(void (*loop)(decoder_record &), const uint8_t *data, size_t size, int width,
                      bool align = false, bool judge = true) {
    decoder_state.in_next = size ? data : nullptr;
    decoder_state.in_end = size ? data + size : nullptr;
    decoder_state.refill = nullptr;
    return run_held(loop, width, align, judge);
}

}  // namespace

page_outcome run_page_loop_on(void (*loop)(decoder_record &), refill_function refill, void *user, int width,
                              bool align) {
    // Equal pointers mean nothing is buffered, so even the first byte has to come from refill.
    decoder_state.in_next = decoder_state.in_end = nullptr;
    decoder_state.refill = refill;
    decoder_state.refill_user = user;
    return run_held(loop, width, align);
}

page_outcome run_page_loop(bool fast, const uint8_t *data, size_t size, int width, bool align) {
    return run_loop(fast ? decode_page_fast : decode_page_reference, data, size, width, align);
}

page_outcome run_decode_page(const uint8_t *data, size_t size, int width) {
    return run_loop(decode_page, data, size, width);
}

std::string outcome_difference(const page_outcome &a, const page_outcome &b) {
    if (a.rows != b.rows) {
        // Where one output is a prefix of the other, this stops at the shorter length: 3 and 5
        // bytes that agree so far differ at byte 3.
        size_t at = 0;
        while (at < a.rows.size() && at < b.rows.size() && a.rows[at] == b.rows[at]) ++at;
        return "rows differ at byte " + std::to_string(at) + " (" + std::to_string(a.rows.size()) +
               " and " + std::to_string(b.rows.size()) + " bytes)";
    }
    if (a.out != b.out) return "stdout: \"" + a.out + "\" and \"" + b.out + "\"";
    if (a.err != b.err) return "stderr: \"" + a.err + "\" and \"" + b.err + "\"";
    const struct {
        const char *name;
        long x, y;
    } fields[] = {
        {"line", a.line, b.line},           {"a0", a.a0, b.a0},
        {"byte_count", a.byte_count, b.byte_count}, {"toggle", a.toggle, b.toggle},
        {"bits_left", a.bits_left, b.bits_left},   {"eol_seen", a.eol_seen, b.eol_seen},
        {"cur_byte", a.cur_byte, b.cur_byte},
        {"rows_finished", a.rows_finished, b.rows_finished}, {"off_row", a.off_row, b.off_row},
        {"off_byte", a.off_byte, b.off_byte},       {"off_a0", a.off_a0, b.off_a0},
        {"off_flags", a.off_flags, b.off_flags},
    };
    for (const auto &f : fields)
        if (f.x != f.y)
            return std::string(f.name) + ": " + std::to_string(f.x) + " and " + std::to_string(f.y);
    // Both row buffers lie end to end in cells, so index ROW_CELLS + 3 is reported as cell 3 of
    // row buffer 1.
    for (size_t k = 0; k < a.cells.size(); ++k)
        if (a.cells[k] != b.cells[k])
            return "cell " + std::to_string(k % ROW_CELLS) + " of row buffer " +
                   std::to_string(k / ROW_CELLS) + ": " + std::to_string(a.cells[k]) + " and " +
                   std::to_string(b.cells[k]);
    return "";
}

std::string compare_page_loops(const uint8_t *data, size_t size, int width, bool align) {
    const page_outcome reference = run_page_loop(false, data, size, width, align);
    const page_outcome fast = run_page_loop(true, data, size, width, align);
    std::string diff = outcome_difference(reference, fast);
    if (!diff.empty() || align) return diff;
    // The loops as morvane() runs them, judging no row: the same rows,
    // messages and record, and no judgement left.
    const page_outcome plain = run_loop(decode_page_reference, data, size, width, false, false);
    const page_outcome unjudged = run_loop(decode_page_fast, data, size, width, false, false);
    diff = outcome_difference(plain, unjudged);
    if (!diff.empty()) return "not judging rows: " + diff;
    // The judging run with its five judgement fields zeroed is what the unjudged run must equal,
    // so a judgement left behind by the latter shows up as a difference.
    page_outcome judged = reference;
    judged.rows_finished = judged.off_row = judged.off_byte = judged.off_a0 = judged.off_flags = 0;
    diff = outcome_difference(judged, unjudged);
    return diff.empty() ? "" : "judging rows or not: " + diff;
}

// Expects run to be 0 or more. A run of 5200 takes the 2560 code twice, leaving 80, then entry 64
// for 64 and entry 16 for the rest. A run of exactly 2560 skips the loop, uses entry 103 once and
// still ends with the terminating code for 0.
std::string t4_run_code(int colour, int run) {
    const source_entry *codes = colour == BLACK ? black_codes : white_codes;
    std::string bits;
    for (; run > 2560; run -= 2560) bits += codes[103].text;
    if (run >= 64) {
        bits += codes[63 + run / 64].text;  // 64..1728 at 64..90, 1792..2560 at 91..103
        run %= 64;
    }
    return bits + codes[run].text;
}

std::string random_code_words(std::mt19937 &rng, int width) {
    static const char *const modes[] = {"1", "011", "010", "000011", "000010", "0000011", "0000010", "0001"};
    // Taking the remainder directly, rather than through a standard distribution, gives the same
    // stream for the same seed with any standard library. n must be above 0.
    const auto below = [&](int n) { return int(rng() % unsigned(n)); };
    std::string bits;
    const int codes = 1 + below(60);
    for (int i = 0; i < codes; ++i) {
        const int pick = below(100);
        if (pick < 30) {
            bits += "1";  // V0
        } else if (pick < 62) {
            bits += modes[1 + below(7)];  // VR1..VR3, VL1..VL3, P
        } else if (pick < 90) {
            bits += "001";  // H and its runs, of either colour
            for (int r = 0; r < 2; ++r) {
                const int kind = below(10);
                // Six runs in ten are 0 to 7 pixels, three reach up to width + 9 and one up to
                // 5999, so some overshoot the row. The added 10 also keeps the divisor above 0 at
                // width 0.
                const int run = kind < 6 ? below(8) : kind < 9 ? below(width + 10) : below(6000);
                // The colour is drawn anew for each run, so a pair may break the alternation that
                // T.6 asks for.
                bits += t4_run_code(below(2), run);
            }
        } else if (pick < 93) {
            bits += "0000001";  // EXT
            for (int b = 0; b < 3; ++b) bits += char('0' + below(2));
        } else if (pick < 96) {
            bits += "000000000001";  // EOL
        } else if (pick < 98) {
            bits += std::string(size_t(below(40)), '0');  // fill, or an overflow to come
        } else {
            for (int b = below(20); b > 0; --b) bits += char('0' + below(2));
        }
    }
    // About two streams in three get no closing EOFB, so the loops also meet input that just runs
    // out.
    if (below(3) == 0) bits += "000000000001000000000001";  // EOFB
    return bits;
}

