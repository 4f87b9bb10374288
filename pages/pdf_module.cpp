// The module side of PDF input loaded when a PDF is opened: the calls of
// pdf_input.cpp, built beside it into morvane-pdf.so; see pdf_module.h.
#include "pdf_module.h"

#include <cstring>

namespace {

using pages::pdf_input;

const pages::pdf_module_calls calls = {
    sizeof(pdf_input),
    [](pdf_input *input, const std::string &path) { return input->open(path); },
    [](pdf_input *input, const unsigned char *bytes, size_t size, const std::string &name) {
        return input->open_memory(bytes, size, name);
    },
    [](pdf_input *input, size_t i, std::vector<unsigned char> *data, std::string *why) {
        return input->read_data(i, data, why);
    },
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const pages::pdf_module_calls *morvane_pdf_module(
    const char *version) {
    return strcmp(version, MORVANE_VERSION) == 0 ? &calls : nullptr;
}
