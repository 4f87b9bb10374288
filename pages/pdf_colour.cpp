// The look of a 1-bit image's samples; see pdf_colour.h.
#include "pdf_colour.h"

#include <qpdf/Pipeline.hh>

#include <cmath>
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
    // a function that is not exponential: the tint as coverage.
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
        QPDFObjectHandle fd = function.isStream() ? function.getDict() : function;
        QPDFObjectHandle type = fd.isDictionary() ? fd.getKey("/FunctionType") : QPDFObjectHandle();
        if (colorant != "/All" && type.isInteger() && type.getIntValue() == 2) {
            // Exponential: C0 + t^N (C1 - C0), C0 [0] and C1 [1] by default.
            double n = 1;
            if (fd.getKey("/N").isNumber()) n = fd.getKey("/N").getNumericValue();
            QPDFObjectHandle c0 = fd.getKey("/C0"), c1 = fd.getKey("/C1");
            const int count = c0.isArray() ? c0.getArrayNItems() : c1.isArray() ? c1.getArrayNItems() : 1;
            std::vector<double> out;
            const double tn = std::pow(t, n);
            for (int i = 0; i < count && i < 32; ++i) {
                double a = 0, b = 1;
                number_at(c0, i, &a);
                number_at(c1, i, &b);
                out.push_back(a + (tn == tn ? tn : 0) * (b - a));
            }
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
