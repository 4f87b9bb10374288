// The Python package's extension: documents and pages of the page layer
// (pages/pages.h), their rows as NumPy arrays, and check's records as the
// JSON lines that `morvane check --json` prints.  The Python side
// (morvane/__init__.py) checks the arguments and turns the lines into dicts.
//
// The GIL is released around every call into the layer.  Each document
// owns its decoders, so documents on different threads decode at once; a
// document is used by one thread at a time (each document has its own
// lock), so threads that share one take turns.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "pages.h"

namespace py = pybind11;

namespace {

struct morvane_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct unreadable_file : morvane_error {
    using morvane_error::morvane_error;
};
struct refused_page : morvane_error {
    using morvane_error::morvane_error;
};

const char *coding_name(uint16_t compression) {
    switch (compression) {
    case 1: return "none";
    case 2: return "ccitt-rle";
    case 3: return "g3";
    case 4: return "g4";
    case 5: return "lzw";
    case 6: return "ojpeg";
    case 7: return "jpeg";
    case 8:
    case 32946: return "deflate";
    case 32773: return "packbits";
    case 34925: return "lzma";
    case 50000: return "zstd";
    case 50001: return "webp";
    default: return nullptr;
    }
}

std::string coding_of(uint16_t compression) {
    const char *name = coding_name(compression);
    return name ? name : "compression " + std::to_string(compression);
}

// Rows packed by the layer, handed to NumPy without a copy: the array owns
// the vector through a capsule.
py::array packed_array(std::vector<unsigned char> rows, size_t stride) {
    const size_t count = stride ? rows.size() / stride : 0;
    auto *owned = new std::vector<unsigned char>(std::move(rows));
    py::capsule owner(owned, [](void *p) { delete static_cast<std::vector<unsigned char> *>(p); });
    return py::array_t<uint8_t>({count, stride}, {stride, size_t(1)}, owned->data(), owner);
}

// One bool a pixel, True = black.
py::array unpacked_array(const std::vector<unsigned char> &rows, size_t width) {
    const size_t stride = (width + 7) / 8;
    const size_t count = stride ? rows.size() / stride : 0;
    py::array_t<bool> a({count, width});
    bool *out = a.mutable_data();
    {
        py::gil_scoped_release unlocked;
        for (size_t y = 0; y < count; ++y) {
            const unsigned char *row = &rows[y * stride];
            for (size_t x = 0; x < width; ++x) *out++ = (row[x >> 3] >> (7 - (x & 7))) & 1;
        }
    }
    return a;
}

py::array rows_array(std::vector<unsigned char> rows, size_t width, bool unpack) {
    return unpack ? unpacked_array(rows, width) : packed_array(std::move(rows), (width + 7) / 8);
}

// A page's record: the JSON line that `morvane check --json` prints for it.
std::string record_line(const std::string &file, const pages::page_record &page) {
    pages::file_report r;
    pages::add_page(&r, file, page, true);
    return r.text;
}

// A document and the lock that keeps it to one thread at a time.
class py_document {
  public:
    py_document(std::unique_ptr<pages::document> doc, std::string name, int width)
        : doc_(std::move(doc)), name_(std::move(name)), width_(width) {}

    // The document, locked, with the GIL released: `f` is called with it.
    template <typename F> auto with(F f) -> decltype(f(std::declval<pages::document &>())) {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> hold(lock_);
        if (!doc_) throw std::invalid_argument("the document is closed");
        return f(*doc_);
    }
    void close() {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> hold(lock_);
        doc_.reset();
    }
    bool closed() {
        std::lock_guard<std::mutex> hold(lock_);
        return !doc_;
    }
    const std::string &name() const { return name_; }
    int width() const { return width_; }

  private:
    std::mutex lock_;
    std::unique_ptr<pages::document> doc_;
    std::string name_;
    int width_;
};

struct py_page {
    std::shared_ptr<py_document> doc;
    uint32_t index = 0;
    pages::page_info info;
    bool bare = false;
};

py_page page_of(const std::shared_ptr<py_document> &doc, long index) {
    const uint32_t count = doc->with([](pages::document &d) { return d.page_count(); });
    const long i = index < 0 ? index + long(count) : index;
    if (i < 0 || i >= long(count))
        throw py::index_error("page index " + std::to_string(index) + " out of range for a document of " +
                              std::to_string(count) + (count == 1 ? " page" : " pages"));
    py_page p;
    p.doc = doc;
    p.index = uint32_t(i);
    p.info = doc->with([&](pages::document &d) { return d.info(p.index); });
    p.bare = doc->with([](pages::document &d) { return d.kind() == pages::container::bare; });
    return p;
}

std::shared_ptr<py_document> open_document(std::unique_ptr<pages::document> d, const std::string &error,
                                           const std::string &name, int width) {
    if (!d) throw unreadable_file(name + ": " + error);
    return std::make_shared<py_document>(std::move(d), name, width);
}

std::string check_lines(const std::string &path, int width) {
    py::gil_scoped_release unlocked;
    pages::check_options options;
    options.json = true;
    options.width = width;
    pages::block_decoder decoder;
    return pages::check_file(path, options, &decoder).text;
}

py::array decode_page(py_page &p, bool unpack) {
    std::vector<unsigned char> rows;
    const pages::page_record r = p.doc->with([&](pages::document &d) { return d.decode(p.index, &rows); });
    // Nothing to decode: another compression, a layout the decoder does not
    // take, a thumbnail beside the pages, a directory libtiff cannot read.
    if (r.verdict == pages::page_verdict::unreadable || r.verdict == pages::page_verdict::skipped ||
        r.verdict == pages::page_verdict::not_checked || r.walk_ended)
        throw refused_page(p.doc->name() + ": page " + std::to_string(p.index + 1) + ": " + r.ending);
    return rows_array(std::move(rows), size_t(r.width), unpack);
}

const char *const GIL_NOTE =
    "\n\nThe GIL is released while the page is decoded, but the decoder decodes one\n"
    "stream at a time per process, so threads take turns; for parallel work use\n"
    "processes (concurrent.futures.ProcessPoolExecutor, multiprocessing, Dask).";

}  // namespace

PYBIND11_MODULE(_morvane, m) {
    m.doc() = "The extension behind the morvane package; use the package itself.";

    // Translators are tried newest first: the subclasses before their base.
    auto &error = py::register_exception<morvane_error>(m, "Error");
    error.attr("__doc__") = "Any error of morvane's own: the base of UnreadableFileError and RefusedPageError.";
    auto &unreadable = py::register_exception<unreadable_file>(m, "UnreadableFileError", error.ptr());
    unreadable.attr("__doc__") =
        "The file cannot be read: missing, unreadable, not a TIFF (where a TIFF is wanted),\n"
        "or its TIFF header or first directory is broken.";
    auto &refused = py::register_exception<refused_page>(m, "RefusedPageError", error.ptr());
    refused.attr("__doc__") =
        "The page cannot be decoded at all: another compression than Group 4, a layout\n"
        "the decoder does not take, or a directory libtiff cannot read.  A damaged page\n"
        "is no error: its record says so, and the rows before the fault are returned.";

    // Both classes first, so that each one's signatures name the other.
    py::class_<py_page> page_class(m, "Page", R"(One page of a Document: its geometry and coding as its directory gives
them, its check record, and its rows through decode().)");
    py::class_<py_document, std::shared_ptr<py_document>> document_class(m, "Document", R"(A bare T.6 stream, a TIFF or a PDF, opened by morvane.open().

Its pages are found when it is opened.  len(doc) is their number; doc[i]
(negative i counts from the end) and iteration give Page objects.  A
document is a context manager: leaving the with block closes its file.)");
    document_class
        .def("__len__", [](py_document &d) { return d.with([](pages::document &x) { return x.page_count(); }); })
        .def(
            "__getitem__", [](std::shared_ptr<py_document> d, long i) { return page_of(d, i); }, py::arg("index"),
            "Page `index` (0-based; negative counts from the end).")
        .def(
            "__iter__",
            [](std::shared_ptr<py_document> d) {
                const uint32_t count = d->with([](pages::document &x) { return x.page_count(); });
                py::list all;
                for (uint32_t i = 0; i < count; ++i) all.append(page_of(d, long(i)));
                return py::iter(all);
            },
            "The pages, first to last.")
        .def_property_readonly(
            "kind",
            [](py_document &d) {
                return d.with([](pages::document &x) {
                    return x.kind() == pages::container::tiff ? "tiff" : x.kind() == pages::container::pdf ? "pdf" : "bare";
                });
            },
            "\"tiff\" or \"bare\" (a bare T.6 stream).")
        .def_property_readonly("name", &py_document::name,
                               "The file in the records: the path as given, or the name given with bytes.")
        .def_property_readonly(
            "walk_fault",
            [](py_document &d) -> py::object {
                const std::string f = d.with([](pages::document &x) { return x.walk_fault(); });
                return f.empty() ? py::object(py::none()) : py::object(py::str(f));
            },
            "Why the chain of TIFF directories ended early, or None: the pages before it are there.")
        .def(
            "check_json",
            [](py_document &d) {
                pages::check_options options;
                options.json = true;
                options.width = d.width();
                return py::bytes(d.with([&](pages::document &x) { return x.check_all(options).text; }));
            },
            "Every page checked: the JSON Lines of `morvane check --json`, as bytes.")
        .def_property_readonly("closed", &py_document::closed, "Whether close() was called.")
        .def("close", &py_document::close, "Closes the file (or drops the bytes); the document is unusable after.")
        .def("__enter__", [](std::shared_ptr<py_document> d) { return d; })
        .def("__exit__", [](py_document &d, py::args) { d.close(); })
        .def("__repr__", [](py_document &d) {
            if (d.closed()) return std::string("<morvane.Document ") + d.name() + ", closed>";
            const uint32_t n = d.with([](pages::document &x) { return x.page_count(); });
            return "<morvane.Document " + d.name() + ", " + std::to_string(n) + (n == 1 ? " page>" : " pages>");
        });

    page_class
        .def_property_readonly("index", [](const py_page &p) { return p.index; }, "0-based.")
        .def_property_readonly("number", [](const py_page &p) { return p.info.number; }, "1-based, as in the records.")
        .def_property_readonly("width", [](const py_page &p) { return p.info.width; }, "Pixels a row.")
        .def_property_readonly(
            "pdf_page",
            [](const py_page &p) -> py::object { return p.info.pdf_page ? py::object(py::int_(p.info.pdf_page)) : py::object(py::none()); },
            "A PDF's image: the PDF page it is on (1-based); None for a TIFF or bare stream.")
        .def_property_readonly(
            "image",
            [](const py_page &p) -> py::object { return p.info.image.empty() ? py::object(py::none()) : py::object(py::str(p.info.image)); },
            "A PDF's image: its name in the resources (\"/Im0\") or \"inline image N\"; else None.")
        .def_property_readonly(
            "object",
            [](const py_page &p) -> py::object { return p.info.object < 0 ? py::object(py::none()) : py::object(py::int_(p.info.object)); },
            "A PDF's image: its object number; None inline, and for a TIFF or bare stream.")
        .def_property_readonly(
            "length",
            [](const py_page &p) -> py::object { return p.info.length < 0 ? py::object(py::none()) : py::object(py::int_(p.info.length)); },
            "Rows (ImageLength); None for a bare stream, whose length is its data's.")
        .def_property_readonly("compression", [](const py_page &p) { return p.info.compression; },
                               "TIFF's Compression tag (4 for Group 4 and for a bare stream).")
        .def_property_readonly("coding", [](const py_page &p) { return coding_of(p.info.compression); },
                               "The compression by name: \"g4\", \"g3\", \"lzw\", \"deflate\", \"none\", ...")
        .def_property_readonly("tiled", [](const py_page &p) { return p.info.tiled; }, "Tiles rather than strips.")
        .def_property_readonly("strips", [](const py_page &p) { return p.info.blocks; },
                               "Strips or tiles, as the records' \"strips\".")
        .def_property_readonly("bytes", [](const py_page &p) { return p.info.bytes; }, "Coded bytes.")
        .def_property_readonly("reverse_bits", [](const py_page &p) { return p.info.reverse_bits; },
                               "FillOrder 2: the first bit of a byte is its least significant.")
        .def_property_readonly("black_is_zero", [](const py_page &p) { return p.info.black_is_zero; },
                               "PhotometricInterpretation 1; decode() gives 1 = black all the same.")
        .def_property_readonly("reduced", [](const py_page &p) { return p.info.reduced; },
                               "A reduced-resolution image (a thumbnail).")
        .def_property_readonly(
            "refusal",
            [](const py_page &p) -> py::object { return p.info.refusal.empty() ? py::object(py::none()) : py::object(py::str(p.info.refusal)); },
            "Why decode() refuses the page (another compression, say), or None.")
        .def(
            "check_json",
            [](py_page &p) {
                const pages::page_record r = p.doc->with([&](pages::document &d) { return d.check(p.index); });
                return py::bytes(record_line(p.doc->name(), r));
            },
            (std::string("The page checked: its line of `morvane check --json`, as bytes.") + GIL_NOTE).c_str())
        .def("decode", &decode_page, py::arg("unpack") = false,
             (std::string(R"(The page's rows as a NumPy array.

unpack=False: uint8, shape (rows, (width + 7) // 8), packed, the first pixel
in the top bit, 1 = black (PBM's sense).  unpack=True: bool, shape (rows,
width), True = black.  A damaged page gives the rows before its fault (its
record says where); a page that cannot be decoded at all raises
RefusedPageError.)") + GIL_NOTE).c_str())
        .def("__repr__", [](const py_page &p) {
            return "<morvane.Page " + std::to_string(p.info.number) + ": " + std::to_string(p.info.width) + " x " +
                   (p.info.length < 0 ? std::string("?") : std::to_string(p.info.length)) + ", " +
                   coding_of(p.info.compression) + ">";
        });

    m.def(
        "open_path",
        [](py::bytes path, int width, bool bare) {
            const std::string p = path;
            pages::open_options options;
            options.width = width;
            std::string error;
            std::unique_ptr<pages::document> d;
            {
                py::gil_scoped_release unlocked;
                d = pages::document::open(p, options, &error, bare);
            }
            return open_document(std::move(d), error, p, width);
        },
        py::arg("path"), py::arg("width"), py::arg("bare"), "A document from a file (the path as bytes).");
    m.def(
        "open_bytes",
        [](py::buffer data, int width, const std::string &name, bool bare) {
            const py::buffer_info b = data.request();
            const auto *start = static_cast<const unsigned char *>(b.ptr);
            std::vector<unsigned char> bytes(start, start + b.size * b.itemsize);
            pages::open_options options;
            options.width = width;
            std::string error;
            std::unique_ptr<pages::document> d;
            {
                py::gil_scoped_release unlocked;
                d = pages::document::open_bytes(std::move(bytes), options, &error, name, bare);
            }
            return open_document(std::move(d), error, name, width);
        },
        py::arg("data"), py::arg("width"), py::arg("name"), py::arg("bare"),
        "A document from bytes in memory (a contiguous buffer).");
    m.def(
        "decode_bare",
        [](py::buffer data, int width, bool unpack) {
            const py::buffer_info b = data.request();
            const auto *start = static_cast<const unsigned char *>(b.ptr);
            const size_t size = size_t(b.size * b.itemsize);
            std::vector<unsigned char> rows;
            {
                py::gil_scoped_release unlocked;
                pages::block_decoder decoder;
                pages::decode_bare_bytes(start, size, width, &decoder, &rows);
            }
            return rows_array(std::move(rows), size_t(width), unpack);
        },
        py::arg("data"), py::arg("width"), py::arg("unpack"), "One bare T.6 stream decoded.");
    m.def(
        "check_path", [](py::bytes path, int width) { return py::bytes(check_lines(path, width)); }, py::arg("path"),
        py::arg("width"), "The JSON Lines of `morvane check --json PATH`, as bytes.");
}
