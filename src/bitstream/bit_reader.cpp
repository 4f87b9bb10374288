/*
 * Discards input bits one by one through read_bit.
 */
#include "bitstream/bitstream.h"

int skip_bits(FILE *in, int n) {
    // n <= 0 reads nothing and returns 1.
    for (int i = 0; i < n; ++i)
        if (read_bit(in) < 0) return 0;
    return 1;
}
