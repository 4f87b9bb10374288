// The Python package's extension: documents and pages of the page layer
// (pages/pages.h), their rows as NumPy arrays, and check's records as the
// JSON lines that `morvane check --json` prints.  The Python side
// (morvane/__init__.py) checks the arguments and turns the lines into dicts.
//
// The GIL is released around every call into the layer (without_gil).  Each document
// owns its decoders, so documents on different threads decode at once; a
// document is used by one thread at a time (each document has its own
// lock), so threads that share one take turns.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "pages.h"
#include "platform.h"

namespace py = pybind11;

namespace {

// The package's exceptions, made when the module is loaded (see
// make_errors): UnreadableFileError is an OSError, and a missing file's is
// also a FileNotFoundError, so that the usual `except` clauses take them.
PyObject *error_type = nullptr;
PyObject *unreadable_type = nullptr;
PyObject *missing_type = nullptr;
PyObject *unidentified_type = nullptr;
PyObject *refused_type = nullptr;

// A file name as Python shows it: bytes that are not UTF-8 become lone
// surrogates (os.fsdecode), so os.fsencode gives the name back.
py::str shown_name(const std::string &name) {
    PyObject *s = PyUnicode_DecodeFSDefaultAndSize(name.data(), Py_ssize_t(name.size()));
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

// Raises `type` with `message`; an OSError's errno, strerror and filename
// are set where the reason is an errno.
[[noreturn]] void raise(PyObject *type, const py::str &message, int number = 0, const std::string &reason = "",
                        const py::object &filename = py::none()) {
    py::object e = py::reinterpret_borrow<py::object>(type)(message);
    if (number) {
        e.attr("errno") = number;
        e.attr("strerror") = py::str(reason);
        e.attr("filename") = filename;
    }
    PyErr_SetObject(type, e.ptr());
    throw py::error_already_set();
}

[[noreturn]] void raise_refused(const std::string &name, uint32_t number, const std::string &why) {
    raise(refused_type, py::str("{}: page {}: {}").format(shown_name(name), number, why));
}

// A document that cannot be opened: its layer's reason, with the name.
[[noreturn]] void raise_unopened(const std::string &name, const std::string &error, bool bare) {
    const py::str n = shown_name(name);
    const py::str message = py::str("{}: {}").format(n, error);
    for (const int e : {ENOENT, EACCES, EISDIR})
        if (error == strerror(e)) raise(e == ENOENT ? missing_type : unreadable_type, message, e, error, n);
    // Data that is no TIFF or PDF is a bare stream only when the caller says
    // so or its name does; anything else would open as a page of garbage.
    if (!bare && error == "not a TIFF file")
        raise(unidentified_type,
              py::str("{}: not a TIFF or a PDF file, nor a bare stream named .t6: give coding=\"g4\", "
                      "\"g3\", \"g3-2d\" or \"rle\" (or bare=True) to read it as a bare stream")
                  .format(n));
    raise(unreadable_type, message);
}

// Short name for a TIFF Compression value, or null when the table has none. 8 and 32946 are two
// tags for the same Deflate coding, so they share a name.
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

// Never empty: a value missing from the table is spelled out, so 32771 gives "compression 32771"
// while 4 gives "g4".
std::string coding_of(uint16_t compression) {
    const char *name = coding_name(compression);
    return name ? name : "compression " + std::to_string(compression);
}

// The coding of a bare stream by the command's name for it (--coding).
pages::bare_coding bare_coding_of(const std::string &name) {
    if (name == "g3") return pages::bare_coding::g3;
    if (name == "g3-2d") return pages::bare_coding::g3_2d;
    if (name == "rle") return pages::bare_coding::rle;
    return pages::bare_coding::g4;
}

// Memory that a thread lets go of with the GIL held (a document's bytes
// and decoders, a Rows array's rows) is freed by the same thread's next
// call that releases the GIL, so that freeing it holds up no other thread
// and costs no release of its own.  A task such as open(data)[0].decode()
// frees the last task's document and rows in its open.  At most
// DEFERRED_ITEMS of each and DEFERRED_BYTES of each wait; past that, and
// for a document reading its file through an open handle (which must
// close when it is freed), memory is freed at once.  A thread's own are
// freed when it ends.
constexpr size_t DEFERRED_ITEMS = 8;
constexpr size_t DEFERRED_BYTES = size_t(16) << 20;

struct deferred_frees {
    std::vector<std::unique_ptr<pages::document>> documents;
    size_t document_bytes = 0;
    std::vector<std::unique_ptr<std::vector<unsigned char>>> rows;
    size_t row_bytes = 0;
};

thread_local deferred_frees deferred;

// Frees what waits; called with the GIL released.
void free_deferred() noexcept {
    deferred_frees &d = deferred;
    d.documents.clear();
    d.document_bytes = 0;
    d.rows.clear();
    d.row_bytes = 0;
}

// `owned` kept for the next release where it fits, else freed here.
template <typename T>
void defer_free(std::unique_ptr<T> owned, size_t bytes, std::vector<std::unique_ptr<T>> *waiting, size_t *waiting_bytes) noexcept {
    if (waiting->size() >= DEFERRED_ITEMS || bytes > DEFERRED_BYTES - *waiting_bytes) return;
    try {
        waiting->push_back(std::move(owned));
        *waiting_bytes += bytes;
    } catch (...) {
        // No room to keep it: `owned` (not moved from) frees it here.
    }
}

// f() run with the GIL released, and its result.  The GIL is taken back in
// this function's own code, not in a destructor (as py::gil_scoped_release
// does): a daemon thread that takes it back while the interpreter exits is
// ended there by an unwind (pthread_exit), and an unwind that leaves a
// destructor, which is noexcept, ends the whole process (std::terminate).
template <typename F> auto without_gil(F &&f) -> decltype(f()) {
    using result = decltype(f());
    std::exception_ptr failed;
    PyThreadState *state = PyEval_SaveThread();
    free_deferred();
    if constexpr (std::is_void_v<result>) {
        try {
            f();
#if defined(__GLIBCXX__)
        } catch (abi::__forced_unwind &) {
            throw;  // the thread ended inside f, by taking the GIL there (NumPy's set-up)
#endif
        } catch (...) {
            failed = std::current_exception();
        }
        PyEval_RestoreThread(state);
        if (failed) std::rethrow_exception(failed);
    } else {
        std::optional<result> r;
        try {
            r.emplace(f());
#if defined(__GLIBCXX__)
        } catch (abi::__forced_unwind &) {
            throw;
#endif
        } catch (...) {
            failed = std::current_exception();
        }
        PyEval_RestoreThread(state);
        if (failed) std::rethrow_exception(failed);
        return std::move(*r);
    }
}

// NumPy's C API, looked up once.  pybind11 keeps it in a function-local
// static, whose set-up imports NumPy (the package imports it with the first
// array) and so may let another thread take the GIL: a thread that then
// reaches the static's guard would wait for it holding the GIL, and the
// first thread would wait for the GIL for ever.  So the first arrays made
// on several threads at once wait for the set-up with the GIL released.
void numpy_ready() {
    static std::atomic<bool> ready{false};
    static std::once_flag once;
    if (ready.load(std::memory_order_acquire)) return;
    without_gil([] {
        std::call_once(once, [] {
            py::gil_scoped_acquire held;
            py::detail::npy_api::get();
        });
    });
    ready.store(true, std::memory_order_release);
}

// The eight pixels of each byte value as eight bools (0 or 1), first pixel
// first in memory: a row is unpacked by whole bytes, eight pixels a copy.
struct unpack_table {
    unsigned char pixels[256][8];
    unpack_table() {
        for (unsigned v = 0; v < 256; ++v)
            for (unsigned x = 0; x < 8; ++x) pixels[v][x] = (v >> (7 - x)) & 1u;
    }
};

// Rows as they are handed to NumPy: packed, (width + 7) / 8 bytes a row, or
// unpacked, one bool (0 or 1) a pixel, True = black.
struct handed_rows {
    std::vector<unsigned char> bytes;
    size_t count = 0;  // rows
    size_t width = 0;  // pixels a row
    bool unpacked = false;
};

// Packed rows made ready for NumPy, unpacked where asked; plain C++, so
// that it runs with the GIL released, in the same call as the decode.
handed_rows hand_out(std::vector<unsigned char> rows, size_t width, bool unpack) {
    handed_rows h;
    const size_t stride = (width + 7) / 8;
    h.count = stride ? rows.size() / stride : 0;
    h.width = width;
    h.unpacked = unpack;
    if (!unpack) {
        h.bytes = std::move(rows);
        return h;
    }
    static const unpack_table table;
    h.bytes.resize(h.count * width);
    unsigned char *out = h.bytes.data();
    const size_t whole = width / 8, rest = width % 8;
    for (size_t y = 0; y < h.count; ++y) {
        const unsigned char *row = &rows[y * stride];
        for (size_t b = 0; b < whole; ++b, out += 8) memcpy(out, table.pixels[row[b]], 8);
        if (rest) {
            memcpy(out, table.pixels[row[whole]], rest);
            out += rest;
        }
    }
    return h;
}

// The rows handed to NumPy without a copy: the array owns the vector
// through a capsule.  `type` is numpy.ndarray or a subclass of it (Rows).
py::object rows_array(handed_rows h, PyTypeObject *type) {
    numpy_ready();
    static_assert(sizeof(bool) == 1, "NumPy's bool is one byte");
    const size_t row_bytes = h.unpacked ? h.width : (h.width + 7) / 8;
    auto *owned = new std::vector<unsigned char>(std::move(h.bytes));
    py::capsule owner(owned, [](void *p) {
        std::unique_ptr<std::vector<unsigned char>> rows(static_cast<std::vector<unsigned char> *>(p));
        const size_t bytes = rows->capacity();
        defer_free(std::move(rows), bytes, &deferred.rows, &deferred.row_bytes);
    });
    py::dtype dtype = h.unpacked ? py::dtype::of<bool>() : py::dtype::of<uint8_t>();
    Py_intptr_t shape[2] = {Py_intptr_t(h.count), Py_intptr_t(row_bytes)};
    Py_intptr_t strides[2] = {Py_intptr_t(row_bytes), 1};
    auto &api = py::detail::npy_api::get();
    auto a = py::reinterpret_steal<py::object>(api.PyArray_NewFromDescr_(
        type ? type : reinterpret_cast<PyTypeObject *>(api.PyArray_Type_), dtype.release().ptr(), 2, shape, strides,
        owned->data(), py::detail::npy_api::NPY_ARRAY_WRITEABLE_, nullptr));
    if (!a) throw py::error_already_set();
    if (api.PyArray_SetBaseObject_(a.ptr(), owner.release().ptr()) != 0) throw py::error_already_set();
    return a;
}

// morvane.Rows, the array that decode() gives: imported with the first one
// made.  A plain pointer, not a function-local static, for the reason
// numpy_ready gives: the import may let another thread take the GIL.
PyObject *rows_type = nullptr;

PyTypeObject *rows_class() {
    if (!rows_type) {
        py::object type = py::module_::import("morvane._rows").attr("Rows");
        if (!rows_type) rows_type = type.release().ptr();
    }
    return reinterpret_cast<PyTypeObject *>(rows_type);
}

// A page's record: the JSON line that `morvane check --json` prints for it.
std::string record_line(const std::string &file, const pages::page_record &page) {
    // A fresh report for each call, so its text holds this page's record and nothing from an
    // earlier one.
    pages::file_report r;
    pages::add_page(&r, file, page, true);
    return r.text;
}

// Decoded rows with what the decoding found: (rows, rows decoded, first
// damaged row or None, fault or None, the rows' width in pixels).  A page
// of known length that did not decode whole is given full height, the
// rows not decoded white, up to the layer's budget of one page in memory
// (1 GiB; the layer refuses larger pages before it decodes them).  With
// `orientation` 2 to 8 the full-height page is then turned as a TIFF's
// Orientation shows it (5 to 8 swap width and height); the counts stay
// those of the rows as stored, as the page's record gives them.
constexpr uint64_t MOST_PAGE_BYTES = uint64_t(1) << 30;

// The rows as they are handed out: full height, turned; plain C++, so that
// it runs with the GIL released.  Gives the rows' width after turning.
size_t shape_rows(std::vector<unsigned char> *rows, const pages::page_record &r, size_t width, uint16_t orientation) {
    const size_t stride = (width + 7) / 8;
    const long decoded_rows = long(stride ? rows->size() / stride : 0);
    if (r.length > decoded_rows && uint64_t(r.length) * stride <= MOST_PAGE_BYTES)
        rows->resize(size_t(r.length) * stride, 0);
    if (orientation >= 2 && orientation <= 8 && width > 0) {
        std::vector<unsigned char> shown;
        long shown_width = 0, shown_count = 0;
        pages::orient_rows(*rows, long(width), long(rows->size() / stride), orientation, &shown, &shown_width,
                           &shown_count);
        rows->swap(shown);
        width = size_t(shown_width);
    }
    return width;
}

// The tuple of rows shaped by shape_rows; `decoded_rows` counted before.
py::tuple decoded_tuple(handed_rows rows, const pages::page_record &r, long decoded_rows) {
    const bool damaged = r.verdict == pages::page_verdict::damaged;
    const size_t width = rows.width;
    return py::make_tuple(rows_array(std::move(rows), nullptr), decoded_rows,
                          damaged ? py::object(py::int_(r.rows)) : py::object(py::none()),
                          damaged ? py::object(py::str(r.ending)) : py::object(py::none()), width);
}

// The same as a Rows, what the decoding found set on it.
py::object decoded_rows_array(handed_rows rows, const pages::page_record &r, long decoded_rows) {
    const bool damaged = r.verdict == pages::page_verdict::damaged;
    numpy_ready();
    py::object a = rows_array(std::move(rows), rows_class());
    a.attr("rows_decoded") = py::int_(decoded_rows);
    a.attr("first_damaged_row") = damaged ? py::object(py::int_(r.rows)) : py::object(py::none());
    a.attr("fault") = damaged ? py::object(py::str(r.ending)) : py::object(py::none());
    return a;
}

long rows_in(const std::vector<unsigned char> &rows, size_t width) {
    const size_t stride = (width + 7) / 8;
    return long(stride ? rows.size() / stride : 0);
}

// A document as it is opened, with the GIL released: the document, its
// page count and kind, and its first page's geometry (read as doc[0] reads
// it), so that the first page is looked up with the GIL held and no lock.
struct opened_document {
    std::unique_ptr<pages::document> doc;
    uint32_t count = 0;
    bool bare = false;
    pages::page_info first;
};

opened_document opened(std::unique_ptr<pages::document> d) {
    opened_document o;
    if (d) {
        o.count = d->page_count();
        o.bare = d->kind() == pages::container::bare;
        if (o.count > 0) o.first = d->info(0);
    }
    o.doc = std::move(d);
    return o;
}

// A document and the lock that keeps it to one thread at a time.
class py_document {
  public:
    // `in_memory`: the document's bytes (`bytes` of them), no open file.
    py_document(opened_document o, std::string name, int width, bool align, bool in_memory, size_t bytes)
        : doc_(std::move(o.doc)), name_(std::move(name)), width_(width), align_(align), count_(o.count),
          bare_(o.bare), first_(std::move(o.first)), in_memory_(in_memory), bytes_(bytes) {}
    // Freed with the GIL held (the last reference gone): kept for the
    // thread's next release where it holds no file.
    ~py_document() {
        if (doc_ && in_memory_) defer_free(std::move(doc_), bytes_, &deferred.documents, &deferred.document_bytes);
    }
    py_document(const py_document &) = delete;
    py_document &operator=(const py_document &) = delete;

    // The document, locked, with the GIL released: `f` is called with it.
    template <typename F> auto with(F f) -> decltype(f(std::declval<pages::document &>())) {
        return without_gil([&] {
            std::lock_guard<std::mutex> hold(lock_);
            if (!doc_) throw std::invalid_argument("the document is closed");
            return f(*doc_);
        });
    }
    void close() {
        without_gil([&] {
            std::lock_guard<std::mutex> hold(lock_);
            doc_.reset();
            closed_.store(true, std::memory_order_release);
        });
    }
    // No lock: another thread's decode of the document would hold it.
    bool closed() const { return closed_.load(std::memory_order_acquire); }
    const std::string &name() const { return name_; }
    int width() const { return width_; }
    bool align() const { return align_; }
    // As the document was opened (neither changes after).
    uint32_t count() const { return count_; }
    bool bare() const { return bare_; }
    const pages::page_info &first() const { return first_; }

  private:
    std::mutex lock_;
    std::unique_ptr<pages::document> doc_;
    std::atomic<bool> closed_{false};
    std::string name_;
    int width_;
    bool align_;
    uint32_t count_;
    bool bare_;
    pages::page_info first_;
    bool in_memory_;
    size_t bytes_;
};

struct py_page {
    std::shared_ptr<py_document> doc;
    uint32_t index = 0;
    pages::page_info info;
    bool bare = false;
    // The page's record, once it is known: from its first check, or from a
    // decode by morvane's decoders (which finds the same).
    bool has_record = false;
    std::string record;
};

// Page `index` of `doc`: its count, geometry and kind taken in one call
// with the GIL released, so that threads looking up pages do not queue for
// the GIL more than once a page.
py_page page_of(const std::shared_ptr<py_document> &doc, long index) {
    py_page p;
    p.doc = doc;
    // The first page, as most callers ask for it: from what the document
    // took when it was opened, with no lock and the GIL kept.
    const long count_at_open = long(doc->count());
    if (count_at_open > 0 && (index == 0 || index == -count_at_open) && !doc->closed()) {
        p.index = 0;
        p.info = doc->first();
        p.bare = doc->bare();
        return p;
    }
    uint32_t count = 0;
    bool found = false;
    doc->with([&](pages::document &d) {
        count = d.page_count();
        const long i = index < 0 ? index + long(count) : index;
        if (i < 0 || i >= long(count)) return;
        found = true;
        p.index = uint32_t(i);
        p.info = d.info(p.index);
        p.bare = d.kind() == pages::container::bare;
    });
    if (!found)
        throw py::index_error("page index " + std::to_string(index) + " out of range for a document of " +
                              std::to_string(count) + (count == 1 ? " page" : " pages"));
    return p;
}

// Every page of `doc`, first to last, in one call with the GIL released.
std::vector<py_page> pages_of(const std::shared_ptr<py_document> &doc) {
    std::vector<py_page> all;
    doc->with([&](pages::document &d) {
        const uint32_t count = d.page_count();
        const bool bare = d.kind() == pages::container::bare;
        all.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            all[i].doc = doc;
            all[i].index = i;
            all[i].info = d.info(i);
            all[i].bare = bare;
        }
    });
    return all;
}

// A file of at most WHOLE_FILE bytes is read whole, and its handle closed
// at once: a document of it (and the pages kept of it) holds no open file,
// however many are kept.  A larger file is read through one handle, which
// the document's pages share.  False where the file is larger, or cannot
// be read here (the layer's open then says why).
constexpr long long WHOLE_FILE = 64ll << 20;

bool read_whole(const std::string &path, std::vector<unsigned char> *bytes) {
    bool is_dir = false, is_regular = false;
    long long size = 0;
    if (pages::stat_error(path, &is_dir, &is_regular, &size) != 0 || !is_regular || size > WHOLE_FILE) return false;
    FILE *f = pages::open_read(path);
    if (!f) return false;
    bytes->resize(size_t(size));
    const size_t got = size ? fread(bytes->data(), 1, bytes->size(), f) : 0;
    const bool whole = got == bytes->size() && fgetc(f) == EOF && !ferror(f);
    fclose(f);
    return whole;
}

std::shared_ptr<py_document> open_document(opened_document d, const std::string &error, const std::string &name,
                                           const pages::open_options &options, bool bare, bool in_memory,
                                           size_t bytes) {
    if (!d.doc) raise_unopened(name, error, bare);
    return std::make_shared<py_document>(std::move(d), name, options.width, options.align, in_memory, bytes);
}

// A document from `size` bytes at `start` (copied with the GIL released).
std::shared_ptr<py_document> open_memory(const unsigned char *start, size_t size, const std::string &name,
                                         const pages::open_options &options, bool bare) {
    std::string error;
    opened_document d;
    without_gil([&] {
        std::vector<unsigned char> bytes(start, start + size);
        d = opened(pages::document::open_bytes(std::move(bytes), options, &error, name, bare));
    });
    return open_document(std::move(d), error, name, options, bare, true, size);
}

std::string check_lines(const std::string &path, int width, const std::string &coding, bool align) {
    return without_gil([&] {
        pages::check_options options;
        options.json = true;
        options.width = width;
        options.coding = bare_coding_of(coding);
        options.align = align;
        pages::block_decoder decoder;
        return pages::check_file(path, options, &decoder).text;
    });
}

// A page decoded: its rows as they are handed out, its record, and the
// rows the decoder gave.
struct decoded_page {
    handed_rows rows;
    pages::page_record r;
    long decoded_rows = 0;
};

// The page's rows as stored, or with `shown` as its Orientation shows them.
// The decode, the page's record, full height, turning and unpacking all
// run in one call with the GIL released; only the array is made with it
// held.
decoded_page decode_page(py_page &p, bool unpack, bool shown) {
    decoded_page out;
    bool refused = false;
    const bool wants_record = !p.has_record;
    std::string record;
    p.doc->with([&](pages::document &d) {
        std::vector<unsigned char> rows;
        out.r = d.decode(p.index, &rows);
        const pages::page_record &r = out.r;
        // Nothing to decode: another compression, a layout the decoder does
        // not take, a thumbnail beside the pages, a directory libtiff cannot read.
        refused = r.verdict == pages::page_verdict::unreadable || r.verdict == pages::page_verdict::skipped ||
                  r.verdict == pages::page_verdict::not_checked || r.walk_ended;
        if (refused) return;
        if (wants_record && r.decoder == "morvane") record = record_line(p.doc->name(), r);
        out.decoded_rows = rows_in(rows, size_t(r.width));
        const size_t width = shape_rows(&rows, r, size_t(r.width), shown ? r.orientation : 1);
        out.rows = hand_out(std::move(rows), width, unpack);
    });
    if (refused) raise_refused(p.doc->name(), p.index + 1, out.r.ending);
    if (!p.has_record && out.r.decoder == "morvane") {
        p.record = std::move(record);
        p.has_record = true;
    }
    return out;
}

const char *const GIL_NOTE =
    "\n\nThe GIL is released while the page is checked: documents on different\n"
    "threads check at once; threads that share one document take turns.";

}  // namespace

// An exception class of the module: `bases` one type or a tuple of them.
PyObject *make_error(py::module_ &m, const char *name, const char *doc, PyObject *bases) {
    const std::string full = std::string("morvane.") + name;
    PyObject *type = PyErr_NewExceptionWithDoc(full.c_str(), doc, bases, nullptr);
    if (!type) throw py::error_already_set();
    m.attr(name) = py::reinterpret_borrow<py::object>(type);
    return type;
}

void make_errors(py::module_ &m) {
    error_type = make_error(m, "Error", "Any error of morvane's own: the base of the others.", PyExc_Exception);
    py::tuple file_bases = py::make_tuple(py::handle(error_type), py::handle(PyExc_OSError));
    unreadable_type = make_error(
        m, "UnreadableFileError",
        "The file cannot be read: missing, unreadable, not a file morvane reads, or its TIFF\n"
        "header or first directory is broken.  An OSError (errno, strerror and filename are\n"
        "set where the system gave the reason).",
        file_bases.ptr());
    py::tuple missing_bases = py::make_tuple(py::handle(unreadable_type), py::handle(PyExc_FileNotFoundError));
    missing_type = make_error(m, "MissingFileError",
                              "The file is not there: an UnreadableFileError and a FileNotFoundError.",
                              missing_bases.ptr());
    unidentified_type = make_error(
        m, "UnidentifiedImageError",
        "The data is not a TIFF or a PDF, and nothing says it is a bare stream (its name,\n"
        "or a coding given): an UnreadableFileError, as Pillow's UnidentifiedImageError is\n"
        "an OSError.",
        unreadable_type);
    refused_type = make_error(
        m, "RefusedPageError",
        "The page cannot be decoded at all: a compression other than CCITT (Group 4, Group 3,\n"
        "RLE), a layout the decoder does not take, or a directory libtiff cannot read.  A\n"
        "damaged page is no error: decode() gives it full height and says where the damage is.",
        error_type);
}

PYBIND11_MODULE(_morvane, m) {
    m.doc() = "The extension behind the morvane package; use the package itself.";
    make_errors(m);

    // Both classes first, so that each one's signatures name the other.
    py::class_<py_page> page_class(m, "Page", R"(One page of a Document: its geometry and coding as its directory gives
them, its check record, and its rows through decode().)");
    py::class_<py_document, std::shared_ptr<py_document>> document_class(m, "Document", R"(A TIFF, a PDF or a bare stream (Group 4, Group 3 or RLE), opened by morvane.open().

Its pages are found when it is opened.  len(doc) is their number: a TIFF's
pages, a PDF's CCITT images (not its PDF pages: Page.pdf_page says which
PDF page an image is on), 1 for a bare stream.  doc[i] (negative i counts
from the end) and iteration give Page objects, each with its own index.
A document is a context manager: leaving the with block closes its file.)");
    document_class
        .def("__len__", [](py_document &d) { return d.with([](pages::document &x) { return x.page_count(); }); })
        .def(
            "__getitem__", [](std::shared_ptr<py_document> d, long i) { return page_of(d, i); }, py::arg("index"),
            "Page `index` (0-based; negative counts from the end).")
        .def(
            "__iter__",
            [](std::shared_ptr<py_document> d) {
                py::list all;
                for (py_page &p : pages_of(d)) all.append(std::move(p));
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
            "\"tiff\", \"pdf\" or \"bare\" (a bare Group 4, Group 3 or RLE stream).")
        .def_property_readonly(
            "name", [](py_document &d) { return shown_name(d.name()); },
            "The file in the records: the path as given (bytes that are not UTF-8 as os.fsdecode\n"
            "gives them), or the name given with bytes.")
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
                options.align = d.align();
                return py::bytes(d.with([&](pages::document &x) { return x.check_all(options).text; }));
            },
            "Every page checked: the JSON Lines of `morvane check --json`, as bytes.")
        .def_property_readonly("closed", &py_document::closed, "Whether close() was called.")
        .def("close", &py_document::close, "Closes the file (or drops the bytes); the document is unusable after.")
        .def("__enter__", [](std::shared_ptr<py_document> d) { return d; })
        .def("__exit__", [](py_document &d, py::args) { d.close(); })
        .def("__repr__", [](py_document &d) {
            if (d.closed()) return py::str("<morvane.Document {}, closed>").format(shown_name(d.name()));
            const uint32_t n = d.with([](pages::document &x) { return x.page_count(); });
            return py::str("<morvane.Document {}, {} {}>").format(shown_name(d.name()), n, n == 1 ? "page" : "pages");
        });

    page_class
        .def_property_readonly("index", [](const py_page &p) { return p.index; },
                               "0-based: the page's place among the document's pages (doc[index]).")
        .def_property_readonly(
            "number", [](const py_page &p) { return p.info.pdf_page ? p.info.pdf_page : p.info.number; },
            "The records' \"page\": a TIFF's page, 1-based (index + 1); a PDF image's PDF page\n"
            "(pdf_page), which is not index + 1 where PDF pages hold no CCITT image or several.")
        .def_property_readonly("width", [](const py_page &p) { return p.info.width; }, "Pixels a row.")
        .def_property_readonly(
            "pdf_page",
            [](const py_page &p) -> py::object { return p.info.pdf_page ? py::object(py::int_(p.info.pdf_page)) : py::object(py::none()); },
            "A PDF's image: the PDF page it is on (1-based; index + 1 counts the CCITT images,\n"
            "and a PDF page may hold none, or several); None for a TIFF or bare stream.")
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
                               "TIFF's Compression tag (a bare stream's: 4 Group 4, 3 Group 3, 2 RLE).")
        .def_property_readonly("coding", [](const py_page &p) { return coding_of(p.info.compression); },
                               "The compression by name: \"g4\", \"g3\", \"ccitt-rle\", \"lzw\", \"deflate\", \"none\", ...")
        .def_property_readonly("tiled", [](const py_page &p) { return p.info.tiled; }, "Tiles rather than strips.")
        .def_property_readonly("strips", [](const py_page &p) { return p.info.blocks; },
                               "Strips or tiles, as the records' \"strips\".")
        .def_property_readonly("bytes", [](const py_page &p) { return p.info.bytes; }, "Coded bytes.")
        .def_property_readonly("reverse_bits", [](const py_page &p) { return p.info.reverse_bits; },
                               "FillOrder 2: the first bit of a byte is its least significant.")
        .def_property_readonly("black_is_zero", [](const py_page &p) { return p.info.black_is_zero; },
                               "PhotometricInterpretation 1; decode() gives 1 = black all the same.")
        .def_property_readonly(
            "orientation",
            [](const py_page &p) -> py::object { return p.info.orientation ? py::object(py::int_(p.info.orientation)) : py::object(py::none()); },
            "A TIFF page's Orientation tag, as Pillow's getexif()[0x0112]: how the rows as stored\n"
            "are meant to be seen, 1 to 8 (1 where the tag is missing; another value is shown as\n"
            "stored).  None for a PDF's image and a bare stream, which have none.")
        .def_property_readonly("reduced", [](const py_page &p) { return p.info.reduced; },
                               "A reduced-resolution image (a thumbnail).")
        .def_property_readonly(
            "dpi",
            [](const py_page &p) -> py::object {
                if (p.info.dpi_x <= 0 || p.info.dpi_y <= 0) return py::none();
                return py::make_tuple(p.info.dpi_x, p.info.dpi_y);
            },
            "(x, y) pixels an inch, from a TIFF's XResolution, YResolution and ResolutionUnit\n"
            "(centimetres converted), as Pillow's info[\"dpi\"]; a PDF image's from where its page\n"
            "first paints it (its pixels over the inches it is painted, to 0.01).  None where the\n"
            "file gives none (bare streams, a TIFF without the tags or with no unit, a PDF image\n"
            "painted zero-sized, by nothing, or in a pattern, glyph or annotation).")
        .def_property_readonly(
            "refusal",
            [](const py_page &p) -> py::object { return p.info.refusal.empty() ? py::object(py::none()) : py::object(py::str(p.info.refusal)); },
            "Why decode() refuses the page (another compression, say), or None.")
        .def(
            "check_json",
            [](py_page &p) {
                if (!p.has_record) {
                    const pages::page_record r = p.doc->with([&](pages::document &d) { return d.check(p.index); });
                    p.record = record_line(p.doc->name(), r);
                    p.has_record = true;
                }
                return py::bytes(p.record);
            },
            (std::string("The page checked: its line of `morvane check --json`, as bytes.  The page is\n"
                         "checked once (or decoded once by decode()); later calls give the same line.") +
             GIL_NOTE)
                .c_str())
        .def(
            "_rows",
            [](py_page &p, bool unpack, bool shown) {
                decoded_page d = decode_page(p, unpack, shown);
                return decoded_rows_array(std::move(d.rows), d.r, d.decoded_rows);
            },
            py::arg("unpack"), py::arg("shown"),
            "The rows (as stored, or as the Orientation shows them) as a Rows, what the decoding\n"
            "found set on it: Page.decode().")
        .def(
            "_decode",
            [](py_page &p, bool unpack, bool shown) {
                decoded_page d = decode_page(p, unpack, shown);
                return decoded_tuple(std::move(d.rows), d.r, d.decoded_rows);
            },
            py::arg("unpack") = false, py::arg("shown") = false,
             "The rows (as stored, or as the Orientation shows them) and what the decoding found:\n"
             "(array, rows decoded, first damaged row or None, fault or None, the rows' width).")
        .def("__repr__", [](const py_page &p) {
            return "<morvane.Page index=" + std::to_string(p.index) + " number=" +
                   std::to_string(p.info.pdf_page ? p.info.pdf_page : p.info.number) + ": " + std::to_string(p.info.width) + " x " +
                   (p.info.length < 0 ? std::string("?") : std::to_string(p.info.length)) + ", " +
                   coding_of(p.info.compression) + ">";
        });

    m.def(
        "open_path",
        [](py::bytes path, int width, const std::string &coding, bool align, bool bare) {
            const std::string p = path;
            pages::open_options options;
            options.width = width;
            options.coding = bare_coding_of(coding);
            options.align = align;
            std::string error;
            opened_document d;
            bool in_memory = false;
            size_t size = 0;
            without_gil([&] {
                std::vector<unsigned char> bytes;
                in_memory = read_whole(p, &bytes);
                size = bytes.size();
                if (in_memory)
                    d = opened(pages::document::open_bytes(std::move(bytes), options, &error, p, bare));
                else
                    d = opened(pages::document::open(p, options, &error, bare));
            });
            return open_document(std::move(d), error, p, options, bare, in_memory, size);
        },
        py::arg("path"), py::arg("width"), py::arg("coding"), py::arg("align"), py::arg("bare"),
        "A document from a file (the path as bytes); a bare stream of `coding` where `bare`.");
    m.def(
        "open_bytes",
        [](py::buffer data, int width, py::bytes name, const std::string &coding, bool align, bool bare) {
            const py::buffer_info b = data.request();
            pages::open_options options;
            options.width = width;
            options.coding = bare_coding_of(coding);
            options.align = align;
            // The buffer is held by `b` until the call returns.
            return open_memory(static_cast<const unsigned char *>(b.ptr), size_t(b.size * b.itemsize), name, options,
                               bare);
        },
        py::arg("data"), py::arg("width"), py::arg("name"), py::arg("coding"), py::arg("align"), py::arg("bare"),
        "A document from bytes in memory (a contiguous buffer); `name` as bytes.");
    m.def(
        "open_data",
        [](py::bytes data) {
            // open(data) with the defaults, its one argument taken as it is
            // (bytes, which cannot change, held by the call).
            return open_memory(reinterpret_cast<const unsigned char *>(PyBytes_AS_STRING(data.ptr())),
                               size_t(PyBytes_GET_SIZE(data.ptr())), "(memory)", pages::open_options(), false);
        },
        py::arg("data"), "open_bytes(data, 1728, b\"(memory)\", \"g4\", False, False) of bytes.");
    m.def(
        "decode_bare",
        [](py::buffer data, int width, const std::string &coding, bool align, bool unpack) {
            const py::buffer_info b = data.request();
            const auto *start = static_cast<const unsigned char *>(b.ptr);
            const size_t size = size_t(b.size * b.itemsize);
            const pages::bare_coding c = bare_coding_of(coding);
            std::vector<unsigned char> rows;
            handed_rows handed;
            pages::page_record r;
            long decoded_rows = 0;
            without_gil([&] {
                pages::block_decoder decoder;
                r = c == pages::bare_coding::g4 ? pages::decode_bare_bytes(start, size, width, &decoder, &rows, align)
                                                : pages::decode_bare_group3(start, size, c, width, decoder.group3(width, size), &rows);
                decoded_rows = rows_in(rows, size_t(width));
                shape_rows(&rows, r, size_t(width), 1);
                handed = hand_out(std::move(rows), size_t(width), unpack);
            });
            return decoded_rows_array(std::move(handed), r, decoded_rows);
        },
        py::arg("data"), py::arg("width"), py::arg("coding"), py::arg("align"), py::arg("unpack"),
        "One bare stream decoded, as a Rows: morvane.decode().");
    m.def(
        "looks_like_container",
        [](py::buffer data) {
            const py::buffer_info b = data.request();
            const auto *start = static_cast<const unsigned char *>(b.ptr);
            const size_t size = size_t(b.size * b.itemsize);
            if (pages::looks_like_tiff(start, size)) return py::object(py::str("TIFF"));
#if defined(MORVANE_WITH_PDF)
            if (pages::looks_like_pdf(start, size)) return py::object(py::str("PDF"));
#else
            if (size >= 5 && memcmp(start, "%PDF-", 5) == 0) return py::object(py::str("PDF"));
#endif
            return py::object(py::none());
        },
        py::arg("data"), "\"TIFF\" or \"PDF\" where the data starts as one, else None.");
    m.def(
        "check_path",
        [](py::bytes path, int width, const std::string &coding, bool align) {
            return py::bytes(check_lines(path, width, coding, align));
        },
        py::arg("path"), py::arg("width"), py::arg("coding") = "g4", py::arg("align") = false,
        "The JSON Lines of `morvane check --json --coding CODING [--align] PATH`, as bytes.");
    m.def(
        "named_bare",
        [](py::bytes name, const std::string &coding) { return pages::named_bare(name, bare_coding_of(coding)); },
        py::arg("name"), py::arg("coding"), "Whether the command takes a file so named as a bare stream of the coding.");
    m.def(
        "taken_from_folder",
        [](py::bytes name, const std::string &coding) { return pages::taken_from_folder(name, bare_coding_of(coding)); },
        py::arg("name"), py::arg("coding"),
        "Whether `morvane check -r --coding CODING` takes a file so named from a folder.");
    m.def(
        "failed_record",
        [](py::bytes path, const std::string &why) {
            pages::file_report r;
            pages::file_failed(&r, path, why, true);
            return py::bytes(r.text);
        },
        py::arg("path"), py::arg("why"), "The JSON line of `morvane check --json` for a file that cannot be checked.");
}
