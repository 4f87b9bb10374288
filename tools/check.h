// morvane check: every Group 4 page of every file decoded, no image
// written, a report of the damaged pages (or JSON Lines of every page) and
// a summary.
#ifndef MORVANE_CHECK_H
#define MORVANE_CHECK_H

#include <string>
#include <vector>

#include "page_decode.h"

// `morvane check ARGS...`: the arguments after "check".
int check_main(const std::vector<std::string> &args);

// A JSON string of `text`: quotes, backslashes and control characters
// escaped; bytes that are not UTF-8 are written as the code points U+0080
// to U+00FF, so the line stays valid JSON whatever the file names hold.
std::string json_string(const std::string &text);

#endif
