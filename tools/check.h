// morvane check: every Group 4 page of every file decoded, no image
// written, a report of the damaged pages (or JSON Lines of every page) and
// a summary.
#ifndef MORVANE_CHECK_H
#define MORVANE_CHECK_H

#include <string>
#include <vector>


// `morvane check ARGS...`: the arguments after "check".
int check_main(const std::vector<std::string> &args);

#endif
