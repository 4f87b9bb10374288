// The fuzz corpora as a regression suite: every committed input replayed as
// its fuzz target runs it, against fuzz/corpus/expected.tsv, which gives for
// each input the result, the number of output bytes and a hash of the
// output and both standard streams.  With MORVANE_WRITE_CORPUS_TABLE set to
// a path, the test writes the table there instead (after a deliberate
// change of behaviour, to be reviewed line by line).  Each input also goes
// through both page loops, the plain one and the fast one, whichever
// decode_page would take.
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

// The width that a target takes from its input, and where the stream
// starts.  fuzz_page: the width in front, -1 to 5000; fuzz_fast_paths: 0 to
// 5000; fuzz_morvane: the width behind the stream, -2 to 5001.
struct corpus_input {
    int width;
    bytes stream;
};
corpus_input split(const std::string &target, const bytes &input) {
    if (target == "fuzz_morvane")
        return {int((input[input.size() - 2] | input[input.size() - 1] << 8) % 5004) - 2,
                bytes(input.begin(), input.end() - 2)};
    const int code = input[0] | input[1] << 8;
    return {target == "fuzz_fast_paths" ? code % (MAX_WIDTH + 1) : code % (MAX_WIDTH + 2) - 1,
            bytes(input.begin() + 2, input.end())};
}

// "result output_bytes hash", as expected.tsv records it.
std::string recorded_form(int result, const std::string &rows, const std::string &out, const std::string &err) {
    return std::to_string(result) + " " + std::to_string(rows.size()) + " " + hash_of({rows, out, err});
}

std::string recorded_form(const page_outcome &o) {
    return recorded_form(o.line, std::string(o.rows.begin(), o.rows.end()), o.out, o.err);
}

// A corpus input as its target runs it.
std::string replay(const std::string &target, const bytes &input) {
    if (input.size() < 2) return "ignored 0 -";  // as every target ignores it
    const corpus_input c = split(target, input);
    if (target == "fuzz_morvane") {
        const decoded d = decode(c.stream, c.width);
        return recorded_form(d.result, std::string(d.output.begin(), d.output.end()), d.text.out, d.text.err);
    }
    return recorded_form(run_decode_page(c.stream.data(), c.stream.size(), c.width));
}

// expected.tsv as "target/input" -> "result output_bytes hash".
std::map<std::string, std::string> recorded_table(const std::string &root) {
    std::map<std::string, std::string> recorded;
    std::ifstream table(root + "/expected.tsv");
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string target, name, result, size, hash;
        fields >> target >> name >> result >> size >> hash;
        recorded[target + "/" + name] = result + " " + size + " " + hash;
    }
    return recorded;
}

const char *const targets[] = {"fuzz_page", "fuzz_morvane", "fuzz_fast_paths"};

// Inputs of the committed corpora: a new corpus changes this figure with
// expected.tsv.
constexpr size_t CORPUS_INPUTS = 843;

TEST(corpus, every_committed_input_replays_as_recorded) {
    const std::string root = MORVANE_CORPUS_DIR;
    const std::map<std::string, std::string> recorded = recorded_table(root);
    std::ostringstream written;
    written << "# target\tinput\tresult\toutput bytes\thash of output, stdout and stderr\n";
    size_t replayed = 0;
    for (const std::string target : targets) {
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
    EXPECT_EQ(replayed, CORPUS_INPUTS);
}

TEST(corpus, every_committed_input_through_both_page_loops) {
    // decode_page takes one loop; here each input goes through both, at the
    // width its target gives, and both must leave what expected.tsv
    // records, and the same record and cells.  The fast loop is made for
    // widths 0 to 5000: at the others (and at 5001, which morvane refuses)
    // only the plain loop runs.
    const std::string root = MORVANE_CORPUS_DIR;
    const std::map<std::string, std::string> recorded = recorded_table(root);
    size_t both = 0, plain_only = 0, refused = 0, ignored = 0;
    for (const std::string target : targets) {
        for (const std::string &name : files_in(root + "/" + target)) {
            const bytes input = read_file(root + "/" + target + "/" + name);
            const std::string id = target + "/" + name;
            if (input.size() < 2) {
                ++ignored;
                continue;
            }
            const corpus_input c = split(target, input);
            if (c.width > MAX_WIDTH) {
                ++refused;
                continue;
            }
            const auto it = recorded.find(id);
            ASSERT_NE(it, recorded.end()) << id;
            const page_outcome plain = run_page_loop(false, c.stream.data(), c.stream.size(), c.width);
            EXPECT_EQ(recorded_form(plain), it->second) << id << ", plain loop";
            if (c.width < 0) {
                ++plain_only;
                continue;
            }
            const page_outcome fast = run_page_loop(true, c.stream.data(), c.stream.size(), c.width);
            EXPECT_EQ(recorded_form(fast), it->second) << id << ", fast loop";
            EXPECT_EQ(outcome_difference(plain, fast), "") << id;
            ++both;
        }
    }
    EXPECT_EQ(both + plain_only + refused + ignored, CORPUS_INPUTS);
    // Of them: one input of fuzz_page and one of fuzz_morvane at width -1,
    // one of fuzz_morvane at 5001, and one of each of those two targets
    // shorter than the two bytes of the width.
    EXPECT_EQ(both, 838u);
    EXPECT_EQ(plain_only, 2u);
    EXPECT_EQ(refused, 1u);
    EXPECT_EQ(ignored, 2u);
}

}  // namespace
