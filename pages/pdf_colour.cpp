// The look of a 1-bit image's samples; see pdf_colour.h.
#include "pdf_colour.h"

#include <qpdf/Pipeline.hh>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <vector>

namespace pages {

namespace {

// Colour spaces inside colour spaces (an /Indexed base, an alternate) are
// followed this deep at most.
constexpr int MOST_SPACE_DEPTH = 4;
// The bytes of a palette stream read at most: 256 entries of 4 components
// is all a palette holds.
constexpr size_t MOST_PALETTE = 1024;

// The first bytes a stream pipes; past `most` the pipe is broken off.
class prefix_sink : public Pipeline {
  public:
    prefix_sink(std::string *out, size_t most) : Pipeline("morvane palette", nullptr), out_(out), most_(most) {}
    void write(unsigned char const *data, size_t len) override {
        const size_t room = most_ - out_->size();
        out_->append(reinterpret_cast<const char *>(data), len < room ? len : room);
        if (len >= room) throw std::length_error("palette read");
    }
    void finish() override {}

  private:
    std::string *out_;
    size_t most_;
};

double clamp01(double v) { return v != v ? 0 : v < 0 ? 0 : v > 1 ? 1 : v; }

bool number_at(QPDFObjectHandle array, int i, double *out) {
    if (!array.isArray() || i >= array.getArrayNItems()) return false;
    QPDFObjectHandle v = array.getArrayItem(i);
    if (!v.isNumber()) return false;
    *out = v.getNumericValue();
    return true;
}

// An inline image's abbreviations of the colour space families.
std::string family_name(const std::string &n) {
    if (n == "/G") return "/DeviceGray";
    if (n == "/RGB") return "/DeviceRGB";
    if (n == "/CMYK") return "/DeviceCMYK";
    if (n == "/I") return "/Indexed";
    return n;
}

bool device_family(const std::string &n) {
    return n == "/DeviceGray" || n == "/DeviceRGB" || n == "/DeviceCMYK" || n == "/Pattern";
}

// A colour space as an object: a name of a family stays, another name is
// looked up in the resources' /ColorSpace (for an inline image only: an
// image XObject's colour space is a family or an array, and readers take
// no other name there).
QPDFObjectHandle resolve(QPDFObjectHandle cs, QPDFObjectHandle resources) {
    if (cs.isName() && !device_family(family_name(cs.getName())) && resources.isDictionary()) {
        QPDFObjectHandle named = resources.getKey("/ColorSpace");
        if (named.isDictionary() && named.hasKey(cs.getName())) return named.getKey(cs.getName());
    }
    return cs;
}

std::string family_of(QPDFObjectHandle cs) {
    if (cs.isName()) return family_name(cs.getName());
    if (cs.isArray() && cs.getArrayNItems() > 0 && cs.getArrayItem(0).isName())
        return family_name(cs.getArrayItem(0).getName());
    return "";
}

// ---------------------------------------------------------------------------
// Tint functions of one input: exponential (type 2), sampled (type 0) and
// PostScript calculator (type 4), as PDF defines them.
// ---------------------------------------------------------------------------

// A function's stream data, up to `most` bytes; false when it is longer.
bool stream_bytes(QPDFObjectHandle stream, size_t most, std::string *out) {
    prefix_sink sink(out, most + 1);
    try {
        stream.pipeStreamData(&sink, nullptr, 0, qpdf_dl_generalized, true);
    } catch (const std::exception &) {
    }
    return out->size() <= most;
}

// The bounds of a function's program and its run.
constexpr size_t MOST_PROGRAM = 65536;
constexpr size_t MOST_STACK = 100;
constexpr int MOST_NESTING = 32;
constexpr long MOST_STEPS = 100000;

// A type 4 program: numbers, operators and the procedures of if and ifelse.
struct ps_item {
    bool number = false;
    double value = 0;
    std::string op;             // an operator, or "{" for a procedure
    std::vector<ps_item> proc;  // a procedure's items
};

bool ps_parse(const std::string &text, size_t *at, int nesting, std::vector<ps_item> *out) {
    while (*at < text.size()) {
        const char c = text[*at];
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0') {
            ++*at;
        } else if (c == '%') {
            while (*at < text.size() && text[*at] != '\n' && text[*at] != '\r') ++*at;
        } else if (c == '{') {
            if (nesting >= MOST_NESTING) return false;
            ++*at;
            ps_item p;
            p.op = "{";
            if (!ps_parse(text, at, nesting + 1, &p.proc)) return false;
            out->push_back(std::move(p));
        } else if (c == '}') {
            ++*at;
            return nesting > 0;
        } else {
            size_t end = *at;
            while (end < text.size() && !strchr(" \n\r\t\f{}%", text[end]) && text[end] != '\0') ++end;
            ps_item item;
            item.op = text.substr(*at, end - *at);
            char *stop = nullptr;
            const double v = strtod(item.op.c_str(), &stop);
            if (stop && *stop == '\0' && !item.op.empty()) {
                item.number = true;
                item.value = v;
            }
            *at = end;
            out->push_back(std::move(item));
        }
    }
    return nesting == 0;
}

bool ps_run(const std::vector<ps_item> &program, std::vector<double> *s, long *steps) {
    const auto need = [&](size_t n) { return s->size() >= n; };
    const auto pop = [&]() {
        const double v = s->back();
        s->pop_back();
        return v;
    };
    const auto push = [&](double v) {
        if (s->size() >= MOST_STACK) return false;
        s->push_back(v != v ? 0 : v);
        return true;
    };
    const std::vector<ps_item> *procs[2] = {nullptr, nullptr};  // the last two procedures met
    for (const ps_item &item : program) {
        if (++*steps > MOST_STEPS) return false;
        if (item.number) {
            if (!push(item.value)) return false;
            continue;
        }
        const std::string &op = item.op;
        if (op == "{") {
            procs[0] = procs[1];
            procs[1] = &item.proc;
            continue;
        }
        if (op == "true" || op == "false") {
            if (!push(op == "true")) return false;
        } else if (op == "if" || op == "ifelse") {
            const bool two = op == "ifelse";
            if (!need(1) || !procs[1] || (two && !procs[0])) return false;
            const bool cond = pop() != 0;
            const std::vector<ps_item> *run = two ? (cond ? procs[0] : procs[1]) : (cond ? procs[1] : nullptr);
            procs[0] = procs[1] = nullptr;
            if (run && !ps_run(*run, s, steps)) return false;
        } else if (op == "pop") {
            if (!need(1)) return false;
            pop();
        } else if (op == "dup") {
            if (!need(1) || !push(s->back())) return false;
        } else if (op == "exch") {
            if (!need(2)) return false;
            std::swap((*s)[s->size() - 1], (*s)[s->size() - 2]);
        } else if (op == "copy") {
            if (!need(1)) return false;
            const double n = pop();
            if (n < 0 || n > double(s->size())) return false;
            const size_t from = s->size() - size_t(n);
            for (size_t i = 0; i < size_t(n); ++i)
                if (!push((*s)[from + i])) return false;
        } else if (op == "index") {
            if (!need(1)) return false;
            const double n = pop();
            if (n < 0 || n >= double(s->size())) return false;
            if (!push((*s)[s->size() - 1 - size_t(n)])) return false;
        } else if (op == "roll") {
            if (!need(2)) return false;
            const double j = pop(), n = pop();
            if (n < 0 || n > double(s->size()) || j != j || std::fabs(j) > 1e6) return false;
            const size_t count = size_t(n);
            if (count > 0) {
                long shift = long(j) % long(count);
                if (shift < 0) shift += long(count);
                std::rotate(s->end() - long(count), s->end() - shift, s->end());
            }
        } else if (op == "neg" || op == "abs" || op == "ceiling" || op == "floor" || op == "round" ||
                   op == "truncate" || op == "sqrt" || op == "sin" || op == "cos" || op == "ln" ||
                   op == "log" || op == "cvi" || op == "cvr" || op == "not") {
            if (!need(1)) return false;
            const double a = pop();
            const double pi = 3.14159265358979323846;
            const double r = op == "neg"       ? -a
                             : op == "abs"     ? std::fabs(a)
                             : op == "ceiling" ? std::ceil(a)
                             : op == "floor"   ? std::floor(a)
                             : op == "round"   ? std::floor(a + 0.5)
                             : op == "truncate" || op == "cvi" ? std::trunc(a)
                             : op == "sqrt"    ? std::sqrt(a)
                             : op == "sin"     ? std::sin(a * pi / 180)
                             : op == "cos"     ? std::cos(a * pi / 180)
                             : op == "ln"      ? std::log(a)
                             : op == "log"     ? std::log10(a)
                             : op == "not"     ? double(a == 0)
                             : a;  // cvr
            if (!push(r)) return false;
        } else if (op == "add" || op == "sub" || op == "mul" || op == "div" || op == "idiv" || op == "mod" ||
                   op == "atan" || op == "exp" || op == "eq" || op == "ne" || op == "gt" || op == "ge" ||
                   op == "lt" || op == "le" || op == "and" || op == "or" || op == "xor" || op == "bitshift") {
            if (!need(2)) return false;
            const double b = pop(), a = pop();
            const auto whole = [](double v) { return long(v < -1e9 ? -1e9 : v > 1e9 ? 1e9 : v); };
            double r = 0;
            if (op == "add") r = a + b;
            else if (op == "sub") r = a - b;
            else if (op == "mul") r = a * b;
            else if (op == "div") r = b == 0 ? 0 : a / b;
            else if (op == "idiv") r = whole(b) == 0 ? 0 : double(whole(a) / whole(b));
            else if (op == "mod") r = whole(b) == 0 ? 0 : double(whole(a) % whole(b));
            else if (op == "atan") r = std::fmod(std::atan2(a, b) * 180 / 3.14159265358979323846 + 360, 360);
            else if (op == "exp") r = std::pow(a, b);
            else if (op == "eq") r = a == b;
            else if (op == "ne") r = a != b;
            else if (op == "gt") r = a > b;
            else if (op == "ge") r = a >= b;
            else if (op == "lt") r = a < b;
            else if (op == "le") r = a <= b;
            else if (op == "and") r = double(whole(a) & whole(b));
            else if (op == "or") r = double(whole(a) | whole(b));
            else if (op == "xor") r = double(whole(a) ^ whole(b));
            else {
                const long shift = whole(b);
                const unsigned long v = static_cast<unsigned long>(whole(a)) & 0xFFFFFFFFul;
                r = shift >= 32 || shift <= -32 ? 0 : shift >= 0 ? double((v << shift) & 0xFFFFFFFFul) : double(v >> -shift);
            }
            if (!push(r)) return false;
        } else {
            return false;  // an operator a calculator function may not hold
        }
    }
    return true;
}

// A function of one input at t, its outputs clipped to its /Range; false
// where it cannot be evaluated here (types 3, or a malformed one).
bool evaluate(QPDFObjectHandle function, double t, std::vector<double> *out) {
    out->clear();
    QPDFObjectHandle fd = function.isStream() ? function.getDict() : function;
    if (!fd.isDictionary() || !fd.getKey("/FunctionType").isInteger()) return false;
    const long long type = fd.getKey("/FunctionType").getIntValue();
    double d0 = 0, d1 = 1;
    number_at(fd.getKey("/Domain"), 0, &d0);
    number_at(fd.getKey("/Domain"), 1, &d1);
    t = t < d0 ? d0 : t > d1 ? d1 : t;
    QPDFObjectHandle range = fd.getKey("/Range");
    if (type == 2) {
        double n = 1;
        if (fd.getKey("/N").isNumber()) n = fd.getKey("/N").getNumericValue();
        QPDFObjectHandle c0 = fd.getKey("/C0"), c1 = fd.getKey("/C1");
        const int count = c0.isArray() ? c0.getArrayNItems() : c1.isArray() ? c1.getArrayNItems() : 1;
        const double tn = std::pow(t, n);
        for (int i = 0; i < count && i < 32; ++i) {
            double a = 0, b = 1;
            number_at(c0, i, &a);
            number_at(c1, i, &b);
            out->push_back(a + (tn == tn ? tn : 0) * (b - a));
        }
    } else if (type == 0 && function.isStream()) {
        // Sampled: the sample nearest below Encode(t), decoded.
        double size = 0, bits = 0;
        if (!number_at(fd.getKey("/Size"), 0, &size) || !fd.getKey("/BitsPerSample").isInteger()) return false;
        bits = double(fd.getKey("/BitsPerSample").getIntValue());
        const int outputs = range.isArray() ? range.getArrayNItems() / 2 : 0;
        if (size < 1 || size > 65536 || outputs < 1 || outputs > 32 ||
            !(bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32))
            return false;
        double e0 = 0, e1 = size - 1;
        number_at(fd.getKey("/Encode"), 0, &e0);
        number_at(fd.getKey("/Encode"), 1, &e1);
        double e = d1 == d0 ? e0 : e0 + (t - d0) * (e1 - e0) / (d1 - d0);
        e = e > 0 ? (e < size - 1 ? e : size - 1) : 0;  // NaN too: 0
        const size_t index = size_t(e);
        std::string data;
        const size_t need = size_t((size * outputs * bits + 7) / 8);
        if (!stream_bytes(function, MOST_PROGRAM, &data) || data.size() < need) return false;
        const double most = std::pow(2.0, bits) - 1;
        for (int i = 0; i < outputs; ++i) {
            const size_t bit = (index * size_t(outputs) + size_t(i)) * size_t(bits);
            unsigned long long v = 0;
            for (size_t k = 0; k < size_t(bits); ++k) {
                const size_t at = bit + k;
                v = v << 1 | ((static_cast<unsigned char>(data[at / 8]) >> (7 - at % 8)) & 1u);
            }
            double r0 = 0, r1 = 1;
            number_at(range, 2 * i, &r0);
            number_at(range, 2 * i + 1, &r1);
            double y0 = r0, y1 = r1;
            number_at(fd.getKey("/Decode"), 2 * i, &y0);
            number_at(fd.getKey("/Decode"), 2 * i + 1, &y1);
            out->push_back(y0 + double(v) * (y1 - y0) / most);
        }
    } else if (type == 4 && function.isStream()) {
        std::string text;
        if (!stream_bytes(function, MOST_PROGRAM, &text)) return false;
        std::vector<ps_item> program;
        size_t at = 0;
        if (!ps_parse(text, &at, 0, &program) || program.size() != 1 || program[0].op != "{") return false;
        std::vector<double> stack{t};
        long steps = 0;
        if (!ps_run(program[0].proc, &stack, &steps)) return false;
        *out = stack;
    } else {
        return false;
    }
    if (range.isArray())
        for (size_t i = 0; i < out->size(); ++i) {
            double r0 = 0, r1 = 0;
            if (number_at(range, int(2 * i), &r0) && number_at(range, int(2 * i + 1), &r1))
                (*out)[i] = (*out)[i] < r0 ? r0 : (*out)[i] > r1 ? r1 : (*out)[i];
        }
    return !out->empty();
}

// The components of a family, where they are fixed; 0 when not known.
int components(QPDFObjectHandle cs, int depth) {
    const std::string f = family_of(cs);
    if (f == "/DeviceGray" || f == "/CalGray" || f == "/Separation" || f == "/Indexed") return 1;
    if (f == "/DeviceRGB" || f == "/CalRGB" || f == "/Lab") return 3;
    if (f == "/DeviceCMYK") return 4;
    if (f == "/ICCBased" && cs.isArray() && cs.getArrayNItems() > 1 && cs.getArrayItem(1).isStream()) {
        QPDFObjectHandle n = cs.getArrayItem(1).getDict().getKey("/N");
        if (n.isInteger() && n.getIntValue() >= 1 && n.getIntValue() <= 4) return int(n.getIntValue());
        if (depth < MOST_SPACE_DEPTH) return components(cs.getArrayItem(1).getDict().getKey("/Alternate"), depth + 1);
    }
    if (f == "/DeviceN" && cs.isArray() && cs.getArrayNItems() > 1 && cs.getArrayItem(1).isArray())
        return cs.getArrayItem(1).getArrayNItems();
    return 0;
}

struct looker {
    std::string note;  // the reasons to note, "; " between them

    void say(const std::string &why) {
        if (note.find(why) != std::string::npos) return;
        note += (note.empty() ? "" : "; ") + why;
    }

    // A colour's brightness, 0 black .. 1 white, from its components as
    // the space takes them (Lab's L 0..100, the others 0..1).
    double brightness(QPDFObjectHandle cs, const std::vector<double> &c, int depth) {
        const std::string f = family_of(cs);
        const auto at = [&](size_t i) { return i < c.size() ? c[i] : 0.0; };
        if (f == "/DeviceGray" || f == "/CalGray") return clamp01(at(0));
        if (f == "/DeviceRGB" || f == "/CalRGB") return clamp01(0.299 * at(0) + 0.587 * at(1) + 0.114 * at(2));
        if (f == "/DeviceCMYK") return 1 - clamp01(0.3 * at(0) + 0.59 * at(1) + 0.11 * at(2) + at(3));
        if (f == "/Lab") return clamp01(at(0) / 100);
        if (depth < MOST_SPACE_DEPTH) {
            if (f == "/ICCBased") {
                const int n = components(cs, depth);
                if (n == 1) return clamp01(at(0));
                if (n == 3) return clamp01(0.299 * at(0) + 0.587 * at(1) + 0.114 * at(2));
                if (n == 4) return 1 - clamp01(0.3 * at(0) + 0.59 * at(1) + 0.11 * at(2) + at(3));
            }
            if (f == "/Separation" || f == "/DeviceN") return tint(cs, at(0), depth + 1);
            if (f == "/Indexed") return indexed(cs, at(0), depth + 1);
        }
        say("the colour space " + (f.empty() ? std::string("(not a colour space)") : f) +
            " is not read: its samples are taken as grey levels");
        return clamp01(at(0));
    }

    // A tint through a /Separation's (or a one-colorant /DeviceN's)
    // function into its alternate space.  /None paints nothing; /All and
    // a function not evaluated here (type 3): the tint as coverage.
    double tint(QPDFObjectHandle cs, double t, int depth) {
        t = clamp01(t);
        const std::string f = family_of(cs);
        QPDFObjectHandle name = cs.isArray() && cs.getArrayNItems() > 1 ? cs.getArrayItem(1) : QPDFObjectHandle();
        if (f == "/DeviceN" && name.isArray()) {
            if (name.getArrayNItems() != 1) {
                say("a /DeviceN colour space of " + std::to_string(name.getArrayNItems()) +
                    " colorants for one sample: the sample is taken as a tint");
                return 1 - t;
            }
            name = name.getArrayItem(0);
        }
        const std::string colorant = name.isName() ? name.getName() : "(no name)";
        if (colorant == "/None") {
            say("the colour space " + f + " /None paints nothing: the image is written white");
            return 1;
        }
        QPDFObjectHandle alternate = cs.isArray() && cs.getArrayNItems() > 2 ? cs.getArrayItem(2) : QPDFObjectHandle();
        QPDFObjectHandle function = cs.isArray() && cs.getArrayNItems() > 3 ? cs.getArrayItem(3) : QPDFObjectHandle();
        std::vector<double> out;
        if (colorant != "/All" && evaluate(function, t, &out)) {
            const double v = brightness(alternate, out, depth + 1);
            say("the colour space " + f + " " + colorant + ": written as its brightness says");
            return v;
        }
        say("the colour space " + f + " " + colorant +
            (colorant == "/All" ? std::string(": the tint taken as coverage")
                                : ": its tint function is not evaluated, the tint taken as coverage"));
        return 1 - t;
    }

    // An index into an /Indexed palette, its entry through the base.
    double indexed(QPDFObjectHandle cs, double v, int depth) {
        if (!cs.isArray() || cs.getArrayNItems() < 4 || !cs.getArrayItem(2).isInteger()) {
            say("an /Indexed colour space that is not [/Indexed base hival lookup]: its samples are taken as grey levels");
            return clamp01(v);
        }
        QPDFObjectHandle base = cs.getArrayItem(1);
        const long long hival = cs.getArrayItem(2).getIntValue();
        long long index = std::llround(v == v ? (v < 0 ? 0 : v > 255 ? 255 : v) : 0);
        if (index > hival) index = hival < 0 ? 0 : hival;
        std::string table;
        QPDFObjectHandle lookup = cs.getArrayItem(3);
        if (lookup.isString()) {
            table = lookup.getStringValue();
        } else if (lookup.isStream()) {
            prefix_sink sink(&table, MOST_PALETTE);
            try {
                lookup.pipeStreamData(&sink, nullptr, 0, qpdf_dl_generalized, true);
            } catch (const std::exception &) {
                // The bytes had before the cap or the fault stand.
            }
        }
        const int n = components(base, depth);
        if (n < 1) {
            say("the base of the /Indexed colour space is not read: its samples are taken as grey levels");
            return clamp01(v);
        }
        std::vector<double> c;
        const bool lab = family_of(base) == "/Lab";
        for (int i = 0; i < n; ++i) {
            const size_t at = size_t(index) * size_t(n) + size_t(i);
            if (at >= table.size()) {
                say("the /Indexed palette has no entry " + std::to_string(index) + ": it is taken as black");
                return 0;
            }
            const double byte = static_cast<unsigned char>(table[at]) / 255.0;
            c.push_back(lab && i == 0 ? byte * 100 : byte);
        }
        return brightness(base, c, depth);
    }
};

std::string two_places(double v) {
    char s[16];
    snprintf(s, sizeof s, "%.2f", v);
    return s;
}

}  // namespace

sample_look look_of_samples(QPDFObjectHandle dict, QPDFObjectHandle resources, bool inline_image) {
    sample_look look;
    if (!dict.isDictionary()) return look;
    const auto key = [&](const char *k, const char *abbreviation) {
        QPDFObjectHandle v = dict.getKey(k);
        if (v.isNull() && inline_image && abbreviation) v = dict.getKey(abbreviation);
        return v;
    };
    QPDFObjectHandle decode = key("/Decode", "/D");
    double d0 = 0, d1 = 1;
    if (decode.isArray() && decode.getArrayNItems() >= 2) {
        double a = 0, b = 0;
        if (number_at(decode, 0, &a) && number_at(decode, 1, &b)) {
            d0 = a;
            d1 = b;
        }
    }
    QPDFObjectHandle mask = key("/ImageMask", "/IM");
    if (mask.isBool() && mask.getBoolValue()) {
        // A stencil paints the samples that decode to 0.
        const bool flipped = d0 > d1;
        look.black[0] = !flipped;
        look.black[1] = flipped;
        look.brightness[0] = flipped ? 1 : 0;
        look.brightness[1] = flipped ? 0 : 1;
        return look;
    }
    looker l;
    QPDFObjectHandle cs = key("/ColorSpace", "/CS");
    if (inline_image) cs = resolve(cs, resources);
    if (cs.isNull()) {
        cs = QPDFObjectHandle::newName("/DeviceGray");
        l.say("no /ColorSpace: read as /DeviceGray");
    }
    const std::string f = family_of(cs);
    const int n = components(cs, 0);
    if (n > 1 && f != "/DeviceN") {
        l.say("the colour space " + f + " has " + std::to_string(n) +
              " components and the image one a pixel: its samples are taken as grey levels");
        cs = QPDFObjectHandle::newName("/DeviceGray");
    }
    for (int s = 0; s < 2; ++s) {
        const double v = d0 + s * (d1 - d0);
        look.brightness[s] = l.brightness(cs, std::vector<double>{v}, 0);
        look.black[s] = look.brightness[s] < 0.5;
    }
    if (look.black[0] == look.black[1])
        l.say("both sample values are shown " + std::string(look.black[0] ? "dark" : "light") + " (brightness " +
              two_places(look.brightness[0]) + " and " + two_places(look.brightness[1]) + "): the image is written " +
              (look.black[0] ? "black" : "white"));
    look.note = l.note;
    return look;
}

}  // namespace pages
