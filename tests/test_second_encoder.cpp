// Whole pages from the second encoder, which picks among all the modes that
// T.4 allows at each step: each page is first decoded by libtiff, which must
// give back the source bitmap, and only then by morvane, which must give
// the same rows.  1200 pages, widths 1 to 5000, from noise to text.
#include <algorithm>
#include <cstdio>

#include "libtiff_g4.h"
#include "morvane.h"
#include "random_encoder.h"

namespace {

// Shapes, each row drawn from the one above where it matters.
bitmap shaped_page(std::mt19937 &rng, int width, int height, int shape) {
    bitmap page = blank_page(width, height);
    const auto below = [&](int n) { return int(rng() % unsigned(std::max(n, 1))); };
    std::vector<int> edges;  // shape 2: edges that drift by -3..3 a row
    for (int k = below(12); k >= 0; --k) edges.push_back(below(width));
    const int density = 1 + below(99);
    for (int y = 0; y < height; ++y) {
        switch (shape) {
        case 0:  // noise of any density
            for (int x = 0; x < width; ++x)
                if (below(100) < density) page.set(x, y);
            break;
        case 1:  // blocks, as glyphs and rules are
            for (int k = below(6); k > 0; --k) {
                const int x = below(width), w = 1 + below(std::min(width, 40));
                for (int i = x; i < std::min(width, x + w); ++i) page.set(i, y);
            }
            if (y > 0 && below(3) > 0)  // often the row above again
                std::copy(page.data.begin() + (y - 1) * page.stride(), page.data.begin() + y * page.stride(),
                          page.data.begin() + y * page.stride());
            break;
        case 2: {  // drifting edges: vertical modes at every offset
            for (int &e : edges) e = std::clamp(e + below(7) - 3, 0, width);
            std::vector<int> sorted = edges;
            std::sort(sorted.begin(), sorted.end());
            for (size_t k = 0; k + 1 < sorted.size(); k += 2)
                for (int x = sorted[k]; x < sorted[k + 1]; ++x) page.set(x, y);
            break;
        }
        default:  // few changes in a wide row: long runs, make-up codes mid-row
            for (int k = below(4); k > 0; --k) {
                const int x = below(width), w = below(width);
                for (int i = x; i < std::min(width, x + w); ++i) page.set(i, y);
            }
        }
    }
    return page;
}

TEST(second_encoder, pages_that_libtiff_confirms_decode_the_same) {
    std::mt19937 rng(20261223);
    int confirmed = 0;
    encoder_counts counts;
    for (int n = 0; n < 1200; ++n) {
        const int width = n % 4 == 0 ? 1 + int(rng() % 64) : n % 4 == 1 ? 1 + int(rng() % 5000)
                                                                        : 1 + int(rng() % 1800);
        const int height = 2 + int(rng() % 20);
        const bitmap page = shaped_page(rng, width, height, n % 4);
        const bytes stream = random_g4_encode(page, rng, &counts);

        bytes theirs;
        ASSERT_TRUE(libtiff_g4_decode(stream, width, height, temp_path("second.tif").c_str(), &theirs))
            << "page " << n;
        ASSERT_EQ(theirs, page.data) << "libtiff does not confirm page " << n << ", width " << width;
        ++confirmed;

        const decoded ours = decode(stream, width);
        ASSERT_EQ(ours.result, height) << "page " << n;
        EXPECT_EQ(ours.text.err, "") << "page " << n;
        // N rows and the one that the EOFB's first EOL finishes.
        ASSERT_EQ(ours.output.size(), page.data.size() + size_t(page.stride())) << "page " << n;
        EXPECT_TRUE(std::equal(page.data.begin(), page.data.end(), ours.output.begin()))
            << "page " << n << ", width " << width;
    }
    EXPECT_EQ(confirmed, 1200);
    // The paths that libtiff's encoder never takes were taken.
    printf("second encoder: %d pages; pass %ld (%ld right after a pass); vertical", confirmed, counts.pass,
           counts.pass_after_pass);
    for (long v : counts.vertical) printf(" %ld", v);
    printf(" (a1 - b1 = -3..3); horizontal %ld (%ld where vertical fits); make-up codes mid-row %ld\n",
           counts.horizontal, counts.horizontal_where_vertical_fits, counts.make_up_mid_row);
    // The seeded choices, exactly.
    EXPECT_EQ(counts.pass, 2838);
    EXPECT_EQ(counts.pass_after_pass, 410);
    EXPECT_EQ(std::vector<long>(counts.vertical, counts.vertical + 7),
              (std::vector<long>{1741, 2356, 2956, 10664, 2006, 1096, 907}));
    EXPECT_EQ(counts.horizontal, 37341);
    EXPECT_EQ(counts.horizontal_where_vertical_fits, 21961);
    EXPECT_EQ(counts.make_up_mid_row, 12773);
}

}  // namespace
