/*
 * Turns code-word text into packed bytes, catches what a piece of code prints or hands to its
 * sinks, and drives the one global decoder_state row by row. Routine-level tests attach the input
 * with input_stream, then reset the page with begin_page, and count bits from there; TearDown puts
 * the switches, sinks and tables back, as the state outlives each test. Whole calls go through
 * files instead: decode writes the input, runs morvane under capture and reads the output back.
 * The files of both routes lie in one temporary folder, made at first use.
 */
#include "support.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <tuple>
#include <stdexcept>

#include "code_words.h"
#include "libtiff_g4.h"
#include "morvane.h"

namespace {

// The bits of a test's code words; a word that is none is the test's own
// fault.
std::string spell(const std::string &words) {
    std::string bad;
    std::string all = code_word_bits(words, &bad);
    if (!bad.empty()) throw std::invalid_argument("not a code word: " + bad);
    return all;
}

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The test's own folder, removed when the process that made it ends, pass
// or fail; a death test's child, which ends by exit too, leaves it alone.
std::string temp_folder;
pid_t temp_folder_owner;

void remove_temp_folder() {
    if (getpid() != temp_folder_owner) return;
    // FTW_DEPTH visits a folder's contents before the folder, so that remove finds it empty;
    // FTW_PHYS keeps the walk from following symbolic links out of it.
    nftw(temp_folder.c_str(), [](const char *path, const struct stat *, int, struct FTW *) { return remove(path); },
         16, FTW_DEPTH | FTW_PHYS);
}

const std::string &temp_dir() {
    if (temp_folder.empty()) {
        // mkdtemp writes the real name over the X's. temp_folder is set only once that has
        // succeeded, so after a failure it stays empty and the next call tries again.
        std::string pattern = "/tmp/morvane-test-XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        temp_folder = pattern;
        temp_folder_owner = getpid();
        atexit(remove_temp_folder);
    }
    return temp_folder;
}

}  // namespace

size_t bit_count(const std::string &words) { return spell(words).size(); }

bytes bits(const std::string &words) { return pack_bit_text(spell(words)); }

std::string hex(const bytes &b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) (s += digits[x >> 4]) += digits[x & 15];
    return s;
}

streams capture(const std::function<void()> &body) {
    const std::string out_path = temp_path("stdout"), err_path = temp_path("stderr");
    // Text still buffered from before the call must go out to the old descriptors, or it would
    // land in the capture files.
    fflush(stdout);
    fflush(stderr);
    const int saved_out = dup(1), saved_err = dup(2);
    const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    close(out_fd);
    close(err_fd);
    body();
    // The body's own buffered text has to reach the files before descriptors 1 and 2 are put back.
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    return {slurp(out_path), slurp(err_path)};
}

std::string temp_path(const std::string &name) {
    // The serial number keeps two uses of one name apart: "stdout" may give 1-stdout and later
    // 3-stdout.
    static int serial = 0;
    return temp_dir() + "/" + std::to_string(++serial) + "-" + name;
}

void write_file(const std::string &path, const bytes &data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

bytes read_file(const std::string &path) {
    const std::string s = slurp(path);
    return bytes(s.begin(), s.end());
}

bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

decoder_record &input_stream(const bytes &data) {
    static bytes held;
    // Assigning may move the buffer, so pointers into the previous input are dead after this.
    // Empty input is given as two null pointers.
    held = data;
    decoder_state.in_next = held.empty() ? nullptr : held.data();
    decoder_state.in_end = held.empty() ? nullptr : held.data() + held.size();
    decoder_state.refill = nullptr;
    return decoder_state;
}

void sink_into(decoder_record &s, sunk &into, const std::function<void()> &body) {
    // The sinks that were set are put back by the tie below, which must name the four fields in
    // this same order.
    const auto saved = std::make_tuple(s.messages_to, s.messages_user, s.put_row, s.put_row_user);
    s.messages_to = [](void *user, int channel, const char *format, va_list args) {
        sunk &k = *static_cast<sunk *>(user);
        char text[4096];
        const int n = vsnprintf(text, sizeof text, format, args);
        // vsnprintf returns the full length even when it had to cut the text: a message of 5000
        // characters is kept as its first 4095. A negative result adds nothing.
        if (n > 0) (channel == NUMBERS ? k.out : k.err).append(text, size_t(n) < sizeof text ? size_t(n) : sizeof text - 1);
    };
    s.messages_user = &into;
    s.put_row = [](void *user, const uint8_t *row, size_t n) {
        bytes &rows = static_cast<sunk *>(user)->rows;
        rows.insert(rows.end(), row, row + n);
    };
    s.put_row_user = &into;
    body();
    std::tie(s.messages_to, s.messages_user, s.put_row, s.put_row_user) = saved;
}

decoded decode(const bytes &input, int width, int line_limit) {
    const std::string in = temp_path("in.t6"), out = temp_path("out.raw");
    write_file(in, input);
    decoded d{};
    d.text = capture([&] { d.result = morvane(in.c_str(), out.c_str(), width, line_limit); });
    d.output = read_file(out);
    return d;
}

bytes bitmap::row(int y) const {
    return bytes(data.begin() + y * stride(), data.begin() + (y + 1) * stride());
}

bitmap blank_page(int width, int height) {
    // Widths round up to whole bytes: 9 pixels take 2 bytes a row.
    return bitmap{width, height, bytes(size_t((width + 7) / 8) * size_t(height), 0)};
}

bytes g4_encode(const bitmap &page) {
    bytes stream;
    if (!libtiff_g4_encode(page.width, page.height, page.data, temp_path("page.tif").c_str(), &stream))
        throw std::runtime_error("libtiff's Group 4 encoder failed");
    return stream;
}

// ---------------------------------------------------------------------------

#include "bitstream/bitstream.h"
#include "entry/entry.h"
#include "page/page.h"
#include "rows/rows.h"
#include "state/state.h"

void begin_page(int width) {
    decoder_state.width = width;
    reset_page(decoder_state);
}

// Whole bytes fetched, less the bits still waiting in the reader: 3 bytes with 5 bits left make
// 19.
long bits_taken() { return 8L * decoder_state.byte_count - decoder_state.bits_left; }

void set_cells(int32_t *row, const std::string &picture) {
    // The picture's first character goes to cell 1, since cell 0 is the element in front of the
    // row. Cells past the picture's end keep their values.
    for (size_t i = 0; i < picture.size(); ++i) row[i + 1] = picture[i] == 'X' ? BLACK : WHITE;
}

std::string cells(const int32_t *row, int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) out += row[i] == BLACK ? 'X' : '.';
    return out;
}

void decoder_test::TearDown() {
    decoder_state.trace = decoder_state.trace_search = 0;
    decoder_state.announce = decoder_state.stop_at_limit = 0;
    decoder_state.messages_to = standard_streams;
    decoder_state.put_row = nullptr;
    decoder_state.refill = nullptr;
    decoder_state.write_limit = ROW_WRITE_LIMIT;
    decoder_state.codes = &morvane_tables;
    build_lookup_tables();
}

// Works in two passes: the decoder first runs over the stream to find where each row's codes end,
// then the bits are copied with padding put in at those places.
bytes align_g4_rows(const bytes &stream, int width) {
    decoder_record &s = input_stream(stream);
    begin_page(width);
    // Each finished row's end, in bits from the stream's start; after an
    // EOL-finished row (the EOFB's first EOL) no padding.
    std::vector<long> ends;
    std::vector<bool> by_eol;
    for (;;) {
        const int before = s.line;
        if (!decode_line(s)) break;
        ends.push_back(bits_taken());
        // A row that an EOL finished shows as a line number lower than before the call, so this is
        // read before the ++ below.
        by_eol.push_back(s.line < before);
        // The next row, as the page loop starts it.
        s.toggle = 1 - s.toggle;
        // The row just decoded becomes the reference line before cur moves to the other buffer.
        s.ref = s.cur;
        s.cur = s.rows[s.toggle];
        ++s.line;
        s.a0 = 0;
        s.cur[0] = s.ref[0] = WHITE;
    }
    const auto bit = [&](long i) { return (stream[size_t(i / 8)] >> (7 - i % 8)) & 1; };
    bytes out;
    long at = 0, put = 0;  // bits read, bits written
    const auto copy = [&](long to) {
        // Goes on from where the last copy stopped and opens a new byte whenever put stands on a
        // byte boundary.
        for (; at < to; ++at, ++put) {
            if (put % 8 == 0) out.push_back(0);
            if (bit(at)) out.back() |= uint8_t(0x80 >> (put % 8));
        }
    };
    for (size_t r = 0; r < ends.size(); ++r) {
        copy(ends[r]);
        // After a first row of 13 bits, out holds 2 bytes and put moves from 13 to 16; new bytes
        // start as 0, so the skipped bits need no writing. A row that ends on a boundary gets no
        // padding.
        if (!by_eol[r]) put = long(out.size()) * 8;  // 0 bits to the byte's end
    }
    copy(long(stream.size()) * 8);  // the EOFB's second EOL and whatever follows
    return out;
}

