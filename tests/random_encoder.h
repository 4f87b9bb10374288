// A second Group 4 encoder, for the tests alone: at each coding step it
// picks at random among the modes that T.4 allows there (pass where b2 lies
// left of a1, vertical where a1 lies within 3 of b1, horizontal always),
// seeded, so that pages take the paths that libtiff's encoder never takes:
// horizontal where vertical fits, chains of passes, every vertical offset
// in every position, make-up runs in the middle of a row.  Its pages are
// used only after libtiff's decoder has given back the source bitmap.
#ifndef MORVANE_TEST_RANDOM_ENCODER_H
#define MORVANE_TEST_RANDOM_ENCODER_H

#include <random>

#include "support.h"

// What the encoder chose, summed over pages.
struct encoder_counts {
    long pass = 0, pass_after_pass = 0;
    long vertical[7] = {};  // a1 - b1 = -3..3
    long horizontal = 0, horizontal_where_vertical_fits = 0, make_up_mid_row = 0;
};

// The T.6 stream of `page`, closed by EOFB, with the modes drawn from `rng`.
bytes random_g4_encode(const bitmap &page, std::mt19937 &rng, encoder_counts *counts = nullptr);

#endif
