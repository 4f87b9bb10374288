/*
 * Discards input bits singly through read_bit, crossing bytes as needed.
 */
#include "bitstream/bitstream.h"

int skip_bits(decoder_record &s, int n) {
    // With n <= 0 nothing is read and the result is 1.
    for (int i = 0; i < n; ++i)
        if (read_bit(s) < 0) return 0;
    return 1;
}
