// The command line: options before, between or after the two operands,
// "--opt value" or "--opt=value", "--" before operands that start with "-".
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "morvane_tool.h"

#ifndef MORVANE_VERSION
// A build that defines no version of its own still compiles, and --version then prints "morvane
// unknown".
#define MORVANE_VERSION "unknown"
#endif

namespace tool {
namespace {

// The usage is the command line's grammar, the same in every build; the
// help says which formats and inputs this build has, from the libraries
// it was built with.
const char *const USAGE =
    "usage: morvane [--width N] [--coding g4|g3|g3-2d|rle] [--align] [--format raw|pbm|png] [--page N]\n"
    "               [--all-messages] [--stored-orientation] [--quiet] INPUT OUTPUT\n"
    "       morvane check [-j N] [--json] [-r] [--width N] [--coding C] [--align] FILE...\n"
    "       morvane --help | -h | --version\n";

// The help, with the bounds of the library's header put in (@W the widest
// row, @R the last row written).
const char *const HELP =
    "Decodes INPUT, a bare CCITT Group 4 (ITU-T T.6) fax stream, into OUTPUT.\n"
    "INPUT - reads standard input; OUTPUT - writes standard output.\n"
    "\n"
    "Options (each also as --option=value):\n"
    "  --width N             pixels per row, 1 to @W (default 1728, the fax width)\n"
    "  --coding C            of a bare INPUT: g4 (T.6, the default); g3 (T.4 one-dimensional,\n"
    "                        an EOL before each row, fill bits taken), g3-2d (T.4\n"
    "                        two-dimensional: an EOL and a tag bit before each row), or\n"
    "                        rle (TIFF's CCITT RLE: 1D rows, no EOL, each from a byte)\n"
    "  --align               of a bare INPUT: each row's codes from a byte boundary\n"
    "                        (after its EOL in g3 and g3-2d), as PDF's EncodedByteAlign\n"
#if defined(MORVANE_WITH_PNG)
    "  --format raw|pbm|png  raw: the library's rows, ceil(width/8) bytes each, 1 = black,\n"
    "                        and after an EOFB one more row than the page has;\n"
    "                        pbm: a binary PBM (P4) image of the page as decoded;\n"
    "                        png: a 1-bit greyscale PNG of the same rows.\n"
    "                        Default: pbm for an OUTPUT ending in .pbm, png for .png\n"
    "                        (in any case), else raw\n"
#else
    "  --format raw|pbm      raw: the library's rows, ceil(width/8) bytes each, 1 = black,\n"
    "                        and after an EOFB one more row than the page has;\n"
    "                        pbm: a binary PBM (P4) image of the page as decoded.\n"
    "                        Default: pbm for an OUTPUT ending in .pbm (in any case),\n"
    "                        else raw.  This morvane was built without PNG output.\n"
#endif
    "  --page N              of a TIFF, page N only (from 1); of a PDF, its images\n"
    "  --all-messages        pass on every message of the library, not only the first 100\n"
    "  --stored-orientation  of a TIFF, write each page's rows as stored; by default a PBM\n"
    "                        or PNG shows the page as its Orientation tag says (turned or\n"
    "                        mirrored, as tifftopnm and image viewers show it)\n"
#if defined(MORVANE_WITH_PDF)
    "  --memory SIZE         of a PDF INPUT, the memory its reading may take (default 1G;\n"
    "                        512M, 2G, ...; 0 for no limit)\n"
#endif
    "  --quiet               no summary line\n"
    "  --line-limit N        accepted for old scripts and passed to the library, which\n"
    "                        ignores it: it has no effect on anything\n"
    "  --help, -h            this text\n"
    "  --version             the version\n"
    "\n"
    "The library's messages on damaged input pass to standard error as they come:\n"
    "the first 100, any that ends the page, and a count of the others by kind.\n"
    "One summary line follows: rows decoded, the result and how the page ended.\n"
    "Standard output carries only OUTPUT, when OUTPUT is -.  Rows are written up to\n"
    "row @R; a longer page is cut there, with a message.  A page without rows\n"
    "gives no OUTPUT.\n"
    "\n"
#if defined(MORVANE_WITH_TIFF)
    "A TIFF INPUT has every Group 4 page decoded, each strip or tile its own T.6\n"
    "stream; its tags give the width.  An OUTPUT holding %d (or %03d) writes one\n"
    "file per page, numbered from 1; a PBM OUTPUT or - takes several pages as\n"
    "netpbm's multi-image stream.  morvane check --help tells of checking files.\n"
    "A PDF INPUT (told by its header) has every CCITT image decoded, each a page,\n"
    "in the order of the PDF's pages and then of the images on each.\n"
#else
    "This morvane was built without TIFF input: INPUT is a bare stream.\n"
#endif
    "\n"
    "OUTPUT is written whole to a temporary file in its folder and renamed over\n"
    "OUTPUT at the end: after any failure or interruption OUTPUT is as it was.\n"
    "\n"
    "Exit status: 0 the page decoded to its EOFB with no fault message;\n"
    "1 a fault was reported, the page was cut, or it has no rows;\n"
    "2 a usage error, or a file that cannot be read or written.\n";

// Ends a run on a bad command line: the reason and the short usage go to standard error, so
// standard output stays free for OUTPUT. The 2 it returns is the exit status, which parse_options
// hands straight on.
int usage_error(const std::string &why) {
    fprintf(stderr, "morvane: %s\n%s", why.c_str(), USAGE);
    fflush(stderr);
    return 2;
}

// Fills the @W and @R marks in HELP. The result holds literal percent signs (%d, %03d), so it has
// to be printed as plain text, as print_out does with fputs, and never as a printf format.
std::string help_text() {
    std::string text = HELP;
    // The cast to long gives both pairs one type, which the braced list needs. Each search starts
    // again from the front of the text and ends only because the number put in holds no mark; a
    // replacement containing its own mark would loop for ever.
    for (const auto &bound : {std::make_pair("@W", long(MAX_WIDTH)), std::make_pair("@R", IMAGE_ROWS_MAX)})
        for (size_t at; (at = text.find(bound.first)) != std::string::npos;)
            text.replace(at, 2, std::to_string(bound.second));
    return text;
}

// Text on standard output, checked to its end: a --help into a full disk
// or a closed pipe is a failure.
int print_out(const std::string &text) {
    // fputs may only fill the buffer, so a full disk can first show at the flush; without fflush
    // here that failure would be missed. EIO stands in when the C library left errno at 0, so that
    // the message still has a reason.
    if (fputs(text.c_str(), stdout) < 0 || fflush(stdout) != 0)
        return file_error("write", "standard output", errno ? errno : EIO);
    return 0;
}

// Decimal digits only, with a leading "-" where `negative`: no sign, no
// blank, nothing after, inside [low, high].
bool parse_number(const std::string &text, long low, long high, bool negative, int *value) {
    // Where a minus is allowed, i starts behind it, so that the tests below count and read digits
    // only.
    size_t i = negative && !text.empty() && text[0] == '-' ? 1 : 0;
    // Refuses an empty text and a lone "-". Ten digits at most keep v at 9,999,999,999 or less, so
    // the sum below cannot overflow a long long; leading zeros count towards the ten.
    if (i == text.size() || text.size() - i > 10) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    // A "-" can be here only if `negative` allowed it, since the loop has refused it otherwise.
    // The sign is applied before the range test, so "-2147483648" passes for INT_MIN although its
    // digits alone exceed INT_MAX.
    if (text[0] == '-') v = -v;
    // Compared as long long, before narrowing. The cast below keeps the value only while callers
    // pass bounds that fit an int, as those here do. On failure *value keeps what it had.
    if (v < low || v > high) return false;
    *value = int(v);
    return true;
}

// Only `s` is folded to lower case, so `tail` must be given in lower case. The folding covers A to
// Z by hand and does not depend on the locale: "SCAN.PBM" ends with ".pbm".
bool ends_with_nocase(const std::string &s, const char *tail) {
    const size_t n = strlen(tail);
    // Without this test the unsigned s.size() - n below would wrap round for a name shorter than
    // the tail.
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = s[s.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != tail[i]) return false;
    }
    return true;
}

std::string quoted(const std::string &s) { return "\"" + s + "\""; }

}  // namespace

bool parse_memory(const std::string &text, unsigned long long *bytes) {
    // strtoull by itself would skip leading blanks and take a sign, turning "-1" into a huge
    // number; asking for a digit first rules both out.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char *end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise make a good number fail.
    errno = 0;
    const unsigned long long n = strtoull(text.c_str(), &end, 10);
    if (errno) return false;
    // All that follows the digits must be nothing or one unit letter: "1GB" and "1 G" are refused.
    const std::string unit = end;
    int shift = 0;
    if (unit == "K" || unit == "k") shift = 10;
    else if (unit == "M" || unit == "m") shift = 20;
    else if (unit == "G" || unit == "g") shift = 30;
    else if (!unit.empty()) return false;
    // Tests before shifting that no bits fall off the top. For G the largest count is
    // 17,179,869,183; one more would shift to 0, which means no limit at all. "512M" passes and
    // gives 536,870,912.
    if (shift && n > (~0ULL >> shift)) return false;
    *bytes = n << shift;
    return true;
}

// Takes the arguments from left to right, writing into `o` as it goes, so a repeated option's last
// value counts and `o` may be partly filled when an error ends the run. Operands are collected and
// judged only after the loop.
int parse_options(const std::vector<std::string> &args, options *o) {
    std::vector<std::string> operands;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Reached only for a "--" that is not an option's value: in "--width -- ..." the "--" has
        // already been taken as the width, and refused.
        if (arg == "--") {
            operands.insert(operands.end(), args.begin() + long(i) + 1, args.end());
            break;
        }
        // A lone "-" is an operand here, naming standard input or output, and so is an empty
        // argument.
        if (arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        // "--name=value" or "--name value".
        const size_t equals = arg.compare(0, 2, "--") == 0 ? arg.find('=') : std::string::npos;
        // With no "=", equals is npos and substr gives the whole argument. The first "=" divides,
        // so a value may hold others. Short options are not split: "-h=1" stays whole and ends as
        // unknown.
        const std::string name = arg.substr(0, equals);
        const bool inline_value = equals != std::string::npos;
        const bool takes_value =
            name == "--width" || name == "--line-limit" || name == "--format" || name == "--page" || name == "--coding" ||
            name == "--memory";
        // Only known flags get this message; an unknown name with a value falls through to
        // "unknown option" below.
        if (!takes_value && inline_value &&
            (name == "--help" || name == "--version" || name == "--quiet" || name == "--all-messages" ||
             name == "--stored-orientation" || name == "--align"))
            return usage_error(name + " takes no value");
        std::string value;
        if (takes_value) {
            if (inline_value) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                // The next argument is the value whatever it looks like, which lets "--line-limit
                // -5" work. Advancing i keeps the loop from reading it again as an option.
                value = args[++i];
            } else {
                return usage_error(name + " needs a value");
            }
        }
        // Acts as soon as it is met: a mistake further left is reported instead, one further right
        // is never seen.
        if (name == "--help" || name == "-h") {
            return print_out(std::string(USAGE) + "\n" + help_text());
        } else if (name == "--version") {
            return print_out(std::string("morvane ") + MORVANE_VERSION + "\n");
        } else if (name == "--quiet") {
            o->quiet = true;
        } else if (name == "--all-messages") {
            o->all_messages = true;
        } else if (name == "--stored-orientation") {
            o->stored_orientation = true;
        } else if (name == "--align") {
            o->align = true;
        } else if (name == "--width") {
            if (!parse_number(value, 1, MAX_WIDTH, false, &o->width))
                return usage_error("--width: " + quoted(value) + " is not a number from 1 to " +
                                   std::to_string(MAX_WIDTH));
        } else if (name == "--page") {
            if (!parse_number(value, 1, INT_MAX, false, &o->page))
                return usage_error("--page: " + quoted(value) + " is not a page number from 1");
        } else if (name == "--line-limit") {
            if (!parse_number(value, INT_MIN, INT_MAX, true, &o->line_limit))
                return usage_error("--line-limit: " + quoted(value) + " is not a whole number");
        } else if (name == "--memory") {
            if (!parse_memory(value, &o->memory_limit))
                return usage_error("--memory: " + quoted(value) + " is not a size (1G, 512M; 0 for no limit)");
        } else if (name == "--coding") {
            if (value == "g4") o->coding = coding_kind::g4;
            else if (value == "g3") o->coding = coding_kind::g3;
            else if (value == "g3-2d") o->coding = coding_kind::g3_2d;
            else if (value == "rle") o->coding = coding_kind::rle;
            else return usage_error("--coding: " + quoted(value) + " is not g4, g3, g3-2d or rle");
        } else if (name == "--format") {
            if (value == "raw") o->format = image_format::raw;
            else if (value == "pbm") o->format = image_format::pbm;
            else if (value == "png") o->format = image_format::png;
            else return usage_error("--format: " + quoted(value) + " is not raw, pbm or png");
            // Raw is also the initial format, so this flag alone tells an explicit "--format raw"
            // from none given; with it, "--format raw" holds even for an OUTPUT named page.pbm.
            o->format_given = true;
        } else {
            return usage_error("unknown option " + arg);
        }
    }
    if (operands.size() < 2) return usage_error("INPUT and OUTPUT are needed");
    if (operands.size() > 2) return usage_error("too many operands: INPUT and OUTPUT only");
    o->input = operands[0];
    o->output = operands[1];
    // Waits until after the loop because OUTPUT may come before or after the options. An OUTPUT of
    // "-" has no ending to match and gives raw.
    if (!o->format_given)
        o->format = ends_with_nocase(o->output, ".pbm")   ? image_format::pbm
                    : ends_with_nocase(o->output, ".png") ? image_format::png
                                                           : image_format::raw;
#if !defined(MORVANE_WITH_PNG)
    // Placed after the choice above, so that it sees the format whichever way it was settled.
    if (o->format == image_format::png) return usage_error("this morvane was built without PNG support (libpng)");
#endif
    // No exit status has this value: help and version end with 0 or 2, errors with 2.
    return -1;
}

}  // namespace tool
