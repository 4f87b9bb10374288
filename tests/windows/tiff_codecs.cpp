// Lists what a libtiff build decodes: a line for each compression of
// tiff.h, saying whether this libtiff has its codec and, where libtiff can
// also encode with it, coding a small page with it into WORK_DIR and
// reading it back: the pixels' FNV-1a digest, and for the lossless codecs
// whether they are the page written.  Built against Debian's libtiff and,
// for Windows, against scripts/build-mingw-deps' static one: the two lists
// must be the same, line for line, but for COMPRESSION_JBIG, configured on
// Linux and not on Windows, where its GPL library is left out
// (tests/windows/compare_codecs.sh).
//   tiff_codecs WORK_DIR
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The page kinds: what each codec takes.
enum class Kind {
  decode_only,  // libtiff has no encoder for it, or none of its own
  bilevel,      // 1 bit, min-is-white
  grey,         // 8 bits
  rgb,          // 8 bits a sample, 3 samples
  log_l,        // SGILog luminance, float samples
  log_luv,      // SGILog colour, 3 float samples
};

struct Codec {
  const char* name;
  uint16_t scheme;
  Kind kind;
  bool lossless;
};

// Every COMPRESSION_* of tiff.h (less the TIFF 6 aliases of 3 and 4).
const Codec codecs[] = {
    {"COMPRESSION_NONE", COMPRESSION_NONE, Kind::grey, true},
    {"COMPRESSION_CCITTRLE", COMPRESSION_CCITTRLE, Kind::decode_only, true},
    {"COMPRESSION_CCITTFAX3", COMPRESSION_CCITTFAX3, Kind::bilevel, true},
    {"COMPRESSION_CCITTFAX4", COMPRESSION_CCITTFAX4, Kind::bilevel, true},
    {"COMPRESSION_LZW", COMPRESSION_LZW, Kind::grey, true},
    {"COMPRESSION_OJPEG", COMPRESSION_OJPEG, Kind::decode_only, false},
    {"COMPRESSION_JPEG", COMPRESSION_JPEG, Kind::grey, false},
    {"COMPRESSION_T85", COMPRESSION_T85, Kind::decode_only, true},
    {"COMPRESSION_T43", COMPRESSION_T43, Kind::decode_only, true},
    {"COMPRESSION_NEXT", COMPRESSION_NEXT, Kind::decode_only, true},
    {"COMPRESSION_CCITTRLEW", COMPRESSION_CCITTRLEW, Kind::decode_only, true},
    {"COMPRESSION_PACKBITS", COMPRESSION_PACKBITS, Kind::grey, true},
    {"COMPRESSION_THUNDERSCAN", COMPRESSION_THUNDERSCAN, Kind::decode_only, true},
    {"COMPRESSION_IT8CTPAD", COMPRESSION_IT8CTPAD, Kind::decode_only, true},
    {"COMPRESSION_IT8LW", COMPRESSION_IT8LW, Kind::decode_only, true},
    {"COMPRESSION_IT8MP", COMPRESSION_IT8MP, Kind::decode_only, true},
    {"COMPRESSION_IT8BL", COMPRESSION_IT8BL, Kind::decode_only, true},
    {"COMPRESSION_PIXARFILM", COMPRESSION_PIXARFILM, Kind::decode_only, false},
    {"COMPRESSION_PIXARLOG", COMPRESSION_PIXARLOG, Kind::grey, false},
    {"COMPRESSION_DEFLATE", COMPRESSION_DEFLATE, Kind::grey, true},
    {"COMPRESSION_ADOBE_DEFLATE", COMPRESSION_ADOBE_DEFLATE, Kind::grey, true},
    {"COMPRESSION_DCS", COMPRESSION_DCS, Kind::decode_only, true},
    {"COMPRESSION_JBIG", COMPRESSION_JBIG, Kind::bilevel, true},
    {"COMPRESSION_SGILOG", COMPRESSION_SGILOG, Kind::log_l, false},
    {"COMPRESSION_SGILOG24", COMPRESSION_SGILOG24, Kind::log_luv, false},
    {"COMPRESSION_JP2000", COMPRESSION_JP2000, Kind::decode_only, false},
    {"COMPRESSION_LERC", COMPRESSION_LERC, Kind::grey, true},
    {"COMPRESSION_LZMA", COMPRESSION_LZMA, Kind::grey, true},
    {"COMPRESSION_ZSTD", COMPRESSION_ZSTD, Kind::grey, true},
    {"COMPRESSION_WEBP", COMPRESSION_WEBP, Kind::rgb, true},
    {"COMPRESSION_JXL", COMPRESSION_JXL, Kind::decode_only, false},
};

// An odd size, so that bilevel rows end inside a byte and JPEG's blocks
// and WebP's macroblocks are partly outside the page.
constexpr uint32_t width = 77;
constexpr uint32_t height = 45;

// libtiff's last error, in place of its default handler (which on Windows
// may open a message box).
std::string last_error;
void keep_error(const char* module, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  last_error = std::string(module ? module : "libtiff") + ": " + text;
}

struct Closer {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using Tiff = std::unique_ptr<TIFF, Closer>;

// A fixed page of each kind: gradients with a little noise, so that the
// coders have both runs and detail.
std::vector<unsigned char> page(Kind kind) {
  uint32_t seed = 12345;
  auto noise = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0xff;
  };
  std::vector<unsigned char> bytes;
  switch (kind) {
  case Kind::bilevel: {
    uint32_t stride = (width + 7) / 8;
    bytes.assign(stride * height, 0);
    for (uint32_t y = 0; y < height; y++)
      for (uint32_t x = 0; x < width; x++)
        if (((x / 5 + y / 3) % 4 == 0) || (noise() < 8))
          bytes[y * stride + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    break;
  }
  case Kind::grey:
  case Kind::rgb: {
    uint32_t samples = kind == Kind::rgb ? 3 : 1;
    for (uint32_t y = 0; y < height; y++)
      for (uint32_t x = 0; x < width; x++)
        for (uint32_t s = 0; s < samples; s++)
          bytes.push_back(static_cast<unsigned char>(x * 3 + y * 2 + s * 60 + (noise() & 7)));
    break;
  }
  case Kind::log_l:
  case Kind::log_luv: {
    uint32_t samples = kind == Kind::log_luv ? 3 : 1;
    for (uint32_t y = 0; y < height; y++)
      for (uint32_t x = 0; x < width; x++)
        for (uint32_t s = 0; s < samples; s++) {
          float value = 0.01f + static_cast<float>(x + y + s) / 50.0f + static_cast<float>(noise()) / 4096.0f;
          unsigned char raw[sizeof value];
          std::memcpy(raw, &value, sizeof value);
          bytes.insert(bytes.end(), raw, raw + sizeof raw);
        }
    break;
  }
  case Kind::decode_only:
    break;
  }
  return bytes;
}

bool set_fields(TIFF* tif, const Codec& codec) {
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height) && TIFFSetField(tif, TIFFTAG_COMPRESSION, codec.scheme);
  switch (codec.kind) {
  case Kind::bilevel:
    ok = ok && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) &&
         TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    break;
  case Kind::grey:
    ok = ok && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) &&
         TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    if (codec.scheme == COMPRESSION_PIXARLOG)
      ok = ok && TIFFSetField(tif, TIFFTAG_PIXARLOGDATAFMT, PIXARLOGDATAFMT_8BIT);
    break;
  case Kind::rgb:
    ok = ok && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) &&
         TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    if (codec.scheme == COMPRESSION_WEBP)
      ok = ok && TIFFSetField(tif, TIFFTAG_WEBP_LOSSLESS, 1);
    break;
  case Kind::log_l:
  case Kind::log_luv:
    ok = ok && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32) &&
         TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, codec.kind == Kind::log_luv ? 3 : 1) &&
         TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP) &&
         TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, codec.kind == Kind::log_luv ? PHOTOMETRIC_LOGLUV : PHOTOMETRIC_LOGL) &&
         TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT) &&
         // Its default dither takes rand(), which is the C library's.
         TIFFSetField(tif, TIFFTAG_SGILOGENCODE, SGILOGENCODE_NODITHER);
    break;
  case Kind::decode_only:
    break;
  }
  return ok;
}

uint32_t fnv1a(const std::vector<unsigned char>& bytes) {
  uint32_t hash = 2166136261u;
  for (unsigned char b : bytes) hash = (hash ^ b) * 16777619u;
  return hash;
}

// Codes the codec's page into PATH and reads it back: the outcome, as the
// end of its line.
std::string round_trip(const Codec& codec, const std::string& path) {
  std::vector<unsigned char> written = page(codec.kind);
  last_error.clear();
  {
    Tiff out(TIFFOpen(path.c_str(), "w"));
    if (!out) return "FAILED to create " + path + ": " + last_error;
    if (!set_fields(out.get(), codec)) return "FAILED to set its fields: " + last_error;
    if (TIFFWriteEncodedStrip(out.get(), 0, written.data(), static_cast<tmsize_t>(written.size())) < 0)
      return "FAILED to encode: " + last_error;
    if (!TIFFWriteDirectory(out.get())) return "FAILED to write its directory: " + last_error;
  }
  Tiff in(TIFFOpen(path.c_str(), "r"));
  if (!in) return "FAILED to open what it wrote: " + last_error;
  // The samples' form on reading is a field of the reader's too.
  if ((codec.kind == Kind::log_l || codec.kind == Kind::log_luv) &&
      !TIFFSetField(in.get(), TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT))
    return "FAILED to ask for float samples: " + last_error;
  if (codec.scheme == COMPRESSION_PIXARLOG && !TIFFSetField(in.get(), TIFFTAG_PIXARLOGDATAFMT, PIXARLOGDATAFMT_8BIT))
    return "FAILED to ask for 8-bit samples: " + last_error;
  std::vector<unsigned char> read(written.size());
  tmsize_t got = TIFFReadEncodedStrip(in.get(), 0, read.data(), static_cast<tmsize_t>(read.size()));
  if (got != static_cast<tmsize_t>(read.size()))
    return "FAILED to decode (" + std::to_string(got) + " of " + std::to_string(read.size()) + " bytes): " +
           last_error;
  char digest[16];
  std::snprintf(digest, sizeof digest, "%08x", fnv1a(read));
  if (!codec.lossless) return std::string("decoded, lossy, digest ") + digest;
  if (read != written) return std::string("FAILED: decoded to other pixels, digest ") + digest;
  return std::string("decoded, the page written, digest ") + digest;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tiff_codecs WORK_DIR\n");
    return 2;
  }
  TIFFSetErrorHandler(keep_error);
  TIFFSetWarningHandler(nullptr);
  const std::string dir = argv[1];
  // The version's first line: the rest is its copyright.
  std::string version = TIFFGetVersion();
  std::printf("%s\n", version.substr(0, version.find('\n')).c_str());
  int status = 0;
  for (const Codec& codec : codecs) {
    std::string outcome;
    if (!TIFFIsCODECConfigured(codec.scheme))
      outcome = "not configured";
    else if (codec.kind == Kind::decode_only)
      outcome = "configured, decoder only";
    else
      outcome = "configured, " + round_trip(codec, dir + "/" + std::to_string(codec.scheme) + ".tif");
    if (outcome.find("FAILED") != std::string::npos) status = 1;
    std::printf("%s %u %s\n", codec.name, static_cast<unsigned>(codec.scheme), outcome.c_str());
  }
  return status;
}
