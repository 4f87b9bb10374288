// Lists what a libqpdf build reads of a PDF, opened from memory: the
// library's version, the file's PDF version and encryption, its page
// count, and for each page its image XObjects by name, with their
// dictionaries' keys that a fax reader looks at, the stream's raw data
// (after decryption, before its filters) and, where qpdf decodes the
// filters (Flate, DCT, ...; not CCITTFax), the decoded data, each as a
// length and an FNV-1a digest; then qpdf's warnings.  Built against
// Debian's libqpdf and, for Windows, against scripts/build-mingw-deps'
// static one: the two listings must be the same, line for line
// (tests/windows/compare_qpdf.sh).
//   qpdf_listing FILE [PASSWORD]
// Status 0 when the file opens, 1 when it does not (the reason printed),
// 2 on a usage or I/O error.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string digest(const unsigned char* bytes, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; i++) hash = (hash ^ bytes[i]) * 16777619u;
  char text[40];
  std::snprintf(text, sizeof text, "%zu bytes %08x", size, hash);
  return text;
}

// A key of an image's dictionary, as PDF syntax; "-" where it is absent.
std::string key(QPDFObjectHandle dict, const char* name) {
  return dict.hasKey(name) ? dict.getKey(name).unparse() : "-";
}

void list_image(const std::string& name, QPDFObjectHandle image) {
  QPDFObjectHandle dict = image.getDict();
  std::printf("  image %s: /Width %s /Height %s /BitsPerComponent %s /ColorSpace %s\n", name.c_str(),
              key(dict, "/Width").c_str(), key(dict, "/Height").c_str(), key(dict, "/BitsPerComponent").c_str(),
              key(dict, "/ColorSpace").c_str());
  std::printf("    /Filter %s /DecodeParms %s\n", key(dict, "/Filter").c_str(), key(dict, "/DecodeParms").c_str());
  std::shared_ptr<Buffer> raw = image.getRawStreamData();
  std::printf("    raw: %s\n", digest(raw->getBuffer(), raw->getSize()).c_str());
  try {
    std::shared_ptr<Buffer> decoded = image.getStreamData(qpdf_dl_all);
    std::printf("    decoded: %s\n", digest(decoded->getBuffer(), decoded->getSize()).c_str());
  } catch (const std::exception& e) {
    // qpdf has no CCITTFax decoder: the stream is the fax reader's to decode.
    std::printf("    not decoded: %s\n", e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: qpdf_listing FILE [PASSWORD]\n");
    return 2;
  }
  std::vector<char> file;
  {
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
      std::fprintf(stderr, "qpdf_listing: cannot open %s\n", argv[1]);
      return 2;
    }
    char block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, f)) > 0) file.insert(file.end(), block, block + got);
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
      std::fprintf(stderr, "qpdf_listing: cannot read %s\n", argv[1]);
      return 2;
    }
  }
  std::printf("qpdf %s\n", QPDF::QPDFVersion().c_str());
  // The description stands for the file name in qpdf's messages: the
  // same on both systems, whatever the file's path.
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  int status = 0;
  try {
    pdf.processMemoryFile("input.pdf", file.data(), file.size(), argc == 3 ? argv[2] : nullptr);
    std::printf("PDF %s, %s\n", pdf.getPDFVersion().c_str(), pdf.isEncrypted() ? "encrypted" : "not encrypted");
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    std::printf("%zu pages\n", pages.size());
    for (size_t i = 0; i < pages.size(); i++) {
      std::printf("page %zu: /MediaBox %s\n", i + 1, pages[i].getMediaBox().unparse().c_str());
      for (const auto& image : pages[i].getImages()) list_image(image.first, image.second);
    }
  } catch (const std::exception& e) {
    std::printf("not opened: %s\n", e.what());
    status = 1;
  }
  std::vector<QPDFExc> warnings = pdf.getWarnings();
  std::printf("%zu warnings\n", warnings.size());
  for (const QPDFExc& w : warnings) std::printf("warning: %s\n", w.what());
  return status;
}
