// The command on a TIFF: every Group 4 page (or the one of --page) decoded
// and written as PBM, PNG or raw rows.
#ifndef MORVANE_TIFF_OUTPUT_H
#define MORVANE_TIFF_OUTPUT_H

#include <string>

struct tiff_command {
    std::string input;        // the file to read (a copy of standard input, for -)
    std::string input_name;   // the name in messages
    std::string output;       // a path, a path with %d, or -
    std::string format;       // raw, pbm or png; empty: by OUTPUT's name, else pbm
    bool quiet = false;
    long page = 0;            // 1-based; 0 for every page
};

// Exit status: 0 every page clean, 1 a page with a fault, 2 a page or a
// file that cannot be read or written.
int run_tiff_command(const tiff_command &c);

// Whether an OUTPUT holds a page number conversion (%d, %03d ...); false
// with *error set for any other conversion, or more than one.
bool page_pattern(const std::string &output, bool *has_number, std::string *error);

#endif
