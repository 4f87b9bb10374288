// Inputs shared by the tests of the Linux library and the comparison of the
// Windows DLL with it: short fault cases written as code words, and whole
// pages for libtiff's encoder.
#ifndef MORVANE_TEST_CASES_H
#define MORVANE_TEST_CASES_H

#include <initializer_list>
#include <string>
#include <vector>

#include "support.h"

// Rows of width 8, each one code-word string.
extern const char *const ROW_DOTS;   // ...XX... (0x18)
extern const char *const ROW_BLACK;  // XXXXXXXX
extern const char *const ROW_WHITE;  // ........
std::string page_of(std::initializer_list<const char *> rows, const char *tail);

// A short stream and everything a call of morvane gives for it.
struct fault_case {
    const char *name;  // also a file name
    std::string words;
    int width;
    int result;
    bytes output;
    const char *out, *err;
};
const std::vector<fault_case> &fault_cases();

// Bi-level pages for libtiff's Group 4 encoder, by group.
struct named_page {
    std::string name;  // also a file name
    bitmap page;
};
// Random pixels at the widths 1, 7, 8, 9, 1728, 2560 and 5000, dense and sparse.
std::vector<named_page> noise_pages();
// Rows starting with white and black runs of every length 0..5000.
std::vector<named_page> run_length_pages();
// 8100 rows, past the row write limit.
named_page long_page();
// An A4 page at 204 x 196 dpi of text, a table and line art.
named_page fax_page();

#endif
