// Writes every fault case and every libtiff-encoded page as a stream file
// into DIR, with DIR/manifest.txt listing "NAME WIDTH LINE_LIMIT INPUT" for
// the test host.  Both libraries then decode the same files.
#include <cstdio>
#include <fstream>

#include "cases.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_fixtures DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::ofstream manifest(dir + "/manifest.txt");
    const auto add = [&](const std::string &name, int width, int limit, const std::string &input) {
        manifest << name << " " << width << " " << limit << " " << input << "\n";
    };
    for (const fault_case &c : fault_cases()) {
        write_file(dir + "/" + c.name + ".t6", bits(c.words));
        add(c.name, c.width, 8000, std::string(c.name) + ".t6");
    }
    std::vector<named_page> pages = noise_pages();
    for (named_page &p : run_length_pages()) pages.push_back(p);
    pages.push_back(long_page());
    pages.push_back(fax_page());
    for (const named_page &p : pages) {
        write_file(dir + "/" + p.name + ".t6", g4_encode(p.page));
        add(p.name, p.page.width, 8000, p.name + ".t6");
    }
    // Calls that open nothing, other line limits, and a call repeated.
    add("missing_input", 8, 8000, "no-such-file.t6");
    add("width_5001", 5001, 8000, "three_rows.t6");
    add("line_limit_0", 8, 0, "three_rows.t6");
    add("line_limit_negative", 8, -1, "no_eofb.t6");
    add("fax_a4_again", 1728, 8000, "fax_a4.t6");
    return 0;
}
