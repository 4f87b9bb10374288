// The command's side of PDF input loaded when a PDF is opened: pdf_input's
// calls, each through the module's table, the module loaded at the first
// one; see pdf_module.h.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "pdf_module.h"

namespace pages {

namespace {

// The module's path: beside the running program (a build), else where
// the install puts it, relative to the program's folder.
std::string module_folder() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    const std::string exe(self, size_t(n));
    return exe.substr(0, exe.rfind('/') + 1);
}

struct loaded_module {
    const pdf_module_calls *calls = nullptr;
    std::string error;
};

loaded_module load() {
    loaded_module m;
    const std::string folder = module_folder();
    void *handle = nullptr;
    std::string tried;
    for (const std::string &path : {folder + "morvane-pdf.so", folder + MORVANE_PDF_MODULE_FROM_BIN "/morvane-pdf.so"}) {
        // RTLD_LOCAL: qpdf's symbols stay the module's.  Never closed.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle) break;
        const char *why = dlerror();
        if (tried.empty()) tried = why ? why : path;
    }
    if (!handle) {
        m.error = "this morvane cannot load its PDF input (morvane-pdf.so): " + tried;
        return m;
    }
    using entry_t = const pdf_module_calls *(*)(const char *);
    const auto entry = reinterpret_cast<entry_t>(dlsym(handle, "morvane_pdf_module"));
    m.calls = entry ? entry(MORVANE_VERSION) : nullptr;
    if (!m.calls || m.calls->input_size != sizeof(pdf_input)) {
        m.calls = nullptr;
        m.error = "this morvane cannot load its PDF input: morvane-pdf.so is of another build";
    }
    return m;
}

// The module, loaded once (a static's initialisation is thread-safe).
const pdf_module_calls *module(std::string *error) {
    static const loaded_module m = load();
    if (!m.calls) *error = m.error;
    return m.calls;
}

}  // namespace

pdf_input::pdf_input() = default;
pdf_input::~pdf_input() = default;

bool pdf_input::open(const std::string &path) {
    const pdf_module_calls *c = module(&error_);
    return c && c->open(this, path);
}

bool pdf_input::open_memory(const unsigned char *bytes, size_t size, const std::string &name) {
    const pdf_module_calls *c = module(&error_);
    return c && c->open_memory(this, bytes, size, name);
}

bool pdf_input::read_data(size_t i, std::vector<unsigned char> *data, std::string *why) {
    const pdf_module_calls *c = module(why);
    return c && c->read_data(this, i, data, why);
}

}  // namespace pages
