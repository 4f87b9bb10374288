// Writes a bare T.6 stream re-coded with each row from a byte boundary
// (align_g4_rows): make_aligned IN WIDTH OUT.
#include <cstdio>
#include <cstdlib>

#include "../support.h"

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: make_aligned IN WIDTH OUT\n");
        return 2;
    }
    write_file(argv[3], align_g4_rows(read_file(argv[1]), atoi(argv[2])));
    return 0;
}
