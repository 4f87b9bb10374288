// The fuzz corpora as a regression suite: every committed input replayed as
// its fuzz target runs it, against fuzz/corpus/expected.tsv, which gives for
// each input the result, the number of output bytes and a hash of the
// output and both standard streams.  With MORVANE_WRITE_CORPUS_TABLE set to
// a path, the test writes the table there instead (after a deliberate
// change of behaviour, to be reviewed line by line).
#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "differential.h"
#include "support.h"

namespace {

// FNV-1a, 64 bits, over the parts with a separator between them.
std::string hash_of(std::initializer_list<std::string> parts) {
    uint64_t h = 14695981039346656037ull;
    for (const std::string &part : parts) {
        for (unsigned char c : part) h = (h ^ c) * 1099511628211ull;
        h = (h ^ 0xFF) * 1099511628211ull;
    }
    char text[17];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

std::vector<std::string> files_in(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A corpus input as its target runs it: "result output_bytes hash".
std::string replay(const std::string &target, const bytes &input) {
    if (input.size() < 2) return "ignored 0 -";  // as both targets ignore it
    if (target == "fuzz_morvane") {  // the width behind the stream, -2 to 5001
        const int width = int((input[input.size() - 2] | input[input.size() - 1] << 8) % 5004) - 2;
        const decoded d = decode(bytes(input.begin(), input.end() - 2), width);
        const std::string out(d.output.begin(), d.output.end());
        return std::to_string(d.result) + " " + std::to_string(out.size()) + " " +
               hash_of({out, d.text.out, d.text.err});
    }
    // fuzz_page: the width in front, -1 to 5000; fuzz_fast_paths: 0 to 5000.
    const int code = input[0] | input[1] << 8;
    const int width = target == "fuzz_fast_paths" ? code % (MAX_WIDTH + 1) : code % (MAX_WIDTH + 2) - 1;
    const page_outcome o = run_decode_page(input.data() + 2, input.size() - 2, width);
    const std::string rows(o.rows.begin(), o.rows.end());
    return std::to_string(o.line) + " " + std::to_string(rows.size()) + " " + hash_of({rows, o.out, o.err});
}

TEST(corpus, every_committed_input_replays_as_recorded) {
    const std::string root = MORVANE_CORPUS_DIR;
    std::map<std::string, std::string> recorded;
    std::ifstream table(root + "/expected.tsv");
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string target, name, result, size, hash;
        fields >> target >> name >> result >> size >> hash;
        recorded[target + "/" + name] = result + " " + size + " " + hash;
    }
    std::ostringstream written;
    written << "# target\tinput\tresult\toutput bytes\thash of output, stdout and stderr\n";
    size_t replayed = 0;
    for (const std::string target : {"fuzz_page", "fuzz_morvane", "fuzz_fast_paths"}) {
        for (const std::string &name : files_in(root + "/" + target)) {
            const std::string got = replay(target, read_file(root + "/" + target + "/" + name));
            std::istringstream parts(got);
            std::string result, size, hash;
            parts >> result >> size >> hash;
            written << target << '\t' << name << '\t' << result << '\t' << size << '\t' << hash << '\n';
            const auto it = recorded.find(target + "/" + name);
            if (!getenv("MORVANE_WRITE_CORPUS_TABLE")) {
                if (it == recorded.end())
                    ADD_FAILURE() << target << "/" << name << " is not in expected.tsv";
                else
                    EXPECT_EQ(got, it->second) << target << "/" << name;
            }
            ++replayed;
        }
    }
    if (const char *path = getenv("MORVANE_WRITE_CORPUS_TABLE")) {
        std::ofstream(path) << written.str();
    } else {
        EXPECT_EQ(replayed, recorded.size()) << "expected.tsv names inputs that are gone";
    }
    EXPECT_GE(replayed, 680u);
}

}  // namespace
