// The fast page loop against the reference one: both run on the same
// stream and width, and everything they leave is compared: the rows, what
// reached standard output and standard error, and the decoder record (line,
// coding position, bit reader, EOL flag, buffer toggle and every cell of
// both row buffers).  Shared by the test suite and a libFuzzer target, so it
// uses no test framework.
#ifndef MORVANE_TEST_DIFFERENTIAL_H
#define MORVANE_TEST_DIFFERENTIAL_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "code_words.h"  // pack_bit_text
#include "state/state.h"

// What one page loop left.
struct page_outcome {
    std::vector<uint8_t> rows;
    std::string out, err;
    int32_t line, a0, byte_count;
    int toggle, bits_left, eol_seen;
    uint8_t cur_byte;
    std::vector<int32_t> cells;  // both row buffers
    // The rows judged: rows finished, and the first row off its width.
    int32_t rows_finished, off_row, off_byte, off_a0;
    int off_flags;
};

// One page of `data` at `width` (0..5000) through the reference page loop
// or the fast one, from memory, with the messages and rows caught.
// With `align`, each row's codes start on a byte boundary (align_rows).
page_outcome run_page_loop(bool fast, const uint8_t *data, size_t size, int width, bool align = false);

// The same through decode_page, which picks the loop (any width up to 5000).
page_outcome run_decode_page(const uint8_t *data, size_t size, int width);

// One page loop (decode_page_reference, decode_page_fast or decode_page) on
// the input that `refill` gives a piece at a time.
page_outcome run_page_loop_on(void (*loop)(decoder_record &), refill_function refill, void *user, int width,
                              bool align = false);

// "" when the two outcomes agree, else what differs first.
std::string outcome_difference(const page_outcome &reference, const page_outcome &fast);

// Both loops on one input: the difference, as above.  Each loop judges
// the rows (judge_rows, as the page layer's records do); unaligned, both
// also run as morvane() runs them, judging nothing, and must give the same
// rows, messages and record.
std::string compare_page_loops(const uint8_t *data, size_t size, int width, bool align = false);

// Streams of random mode codes, each followed by what it takes: two runs of
// either colour (terminating, make-up and extended codes, runs past the
// row) after H, three bits after EXT; now and then an EOL, an EOFB, fill
// or stray bits.  Bits in order, as 0 and 1 characters.
std::string random_code_words(std::mt19937 &rng, int width);

// The T.4 code of a run of `colour`, as 0 and 1 characters: extended
// make-up codes of 2560 while the run is longer, one make-up code, one
// terminating code.
std::string t4_run_code(int colour, int run);

#endif
