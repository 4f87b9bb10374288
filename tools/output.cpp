// The three ways of writing the rows, and the safe write of OUTPUT: a named
// regular file is written whole to a temporary file in its own folder
// (the same file system, so the rename is atomic), flushed to the disk, and
// only then renamed over OUTPUT.  A failure at any step leaves OUTPUT as it
// was; a full disk never leaves a short image whose header claims more.
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <csetjmp>

#if defined(MORVANE_WITH_PNG)
#include <png.h>
#endif

#include "morvane_tool.h"

namespace tool {
namespace {

// errno of the failed write, else 0.
int write_rows(FILE *out, const page_image &image) {
    const size_t bytes = size_t(row_bytes(image.width)) * size_t(image.count);
    if (bytes > 0 && fwrite(image.rows, 1, bytes, out) != bytes) return errno ? errno : EIO;
    return 0;
}

#if defined(MORVANE_WITH_PNG)
// A 1-bit greyscale PNG of the rows: PNG's 0 is black, so each bit is
// inverted on the way.  libpng reports errors by longjmp, so nothing here
// lives on the stack across it.
int write_png(FILE *out, const page_image &image) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return ENOMEM;
    }
    errno = 0;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return errno ? errno : EIO;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.count), 1, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_invert_mono(png);
    const size_t stride = size_t(row_bytes(image.width));
    for (long y = 0; y < image.count; ++y) png_write_row(png, image.rows + size_t(y) * stride);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return 0;
}
#endif

// The image in its format; errno of the first failed write, else 0.
int write_image(FILE *out, image_format format, const page_image &image) {
    int error = 0;
    switch (format) {
    case image_format::png:
#if defined(MORVANE_WITH_PNG)
        error = write_png(out, image);
#else
        error = ENOSYS;
#endif
        break;
    case image_format::pbm:
        if (fprintf(out, "P4\n%d %ld\n", image.width, image.count) < 0) error = errno ? errno : EIO;
        if (!error) error = write_rows(out, image);
        break;
    case image_format::raw: error = write_rows(out, image); break;
    }
    if (fflush(out) != 0 && !error) error = errno ? errno : EIO;
    return error;
}

#if !defined(_WIN32)
// The permissions OUTPUT gets: those of the file it replaces, else those
// of a new file (0666 less the umask), not mkstemp's 0600.
mode_t output_mode(const std::string &output) {
    struct stat st;
    if (stat(output.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}
#endif

}  // namespace

int output_open(const std::string &output, output_file *o) {
    o->path = o->target = output;
    o->in_place = output == "-" || written_in_place(output);
    if (o->in_place) return 0;
    // What opening it for writing would refuse is refused before the
    // input is read: a folder, a file without write permission.
    bool is_dir = false;
    if (stat_error(output, &is_dir, nullptr, nullptr) == 0) {
        if (is_dir) return file_error("write", output, EISDIR);
#if defined(_WIN32)
        if (_waccess(widen(output).c_str(), 2) != 0) return file_error("write", output, errno);
#else
        if (access(output.c_str(), W_OK) != 0) return file_error("write", output, errno);
#endif
    }
#if !defined(_WIN32)
    // A symbolic link stays one: the file it leads to is replaced.
    struct stat link;
    if (lstat(output.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char *target = realpath(output.c_str(), nullptr);
        if (target) o->target = target;
        free(target);
    }
#endif
    const std::string folder = folder_of(o->target);
    int error = temp_create(folder, base_of(o->target), &o->temp);
    // A folder that takes no new file may hold an OUTPUT that can still be
    // written: then it is, in place, as before.
    if ((error == EACCES || error == EPERM || error == EROFS) && stat_error(o->target, nullptr, nullptr, nullptr) == 0) {
        o->in_place = true;
        return 0;
    }
#if !defined(_WIN32)
    if (!error && fchmod(fileno(o->temp.file), output_mode(o->target)) != 0) {
        error = errno;
        temp_discard(&o->temp);
    }
#endif
    return error ? file_error("write", output, error, folder) : 0;
}

namespace {
// Where the next bytes of OUTPUT go, and its name for messages; null after
// a failure to open it in place (reported, status 2 in *status).
FILE *output_stream(output_file *o, std::string *name, int *status) {
    *name = o->path;
    if (o->path == "-") {
        binary_mode(stdout);
        *name = "standard output";
        return stdout;
    }
    if (!o->in_place) return o->temp.file;
    if (!o->stream) {
#if defined(_WIN32)
        o->stream = _wfopen(widen(o->path).c_str(), L"wb");
#else
        o->stream = fopen(o->path.c_str(), "wb");
#endif
        if (!o->stream) *status = file_error("write", o->path, errno);
    }
    return o->stream;
}

int append_failed(output_file *o, const std::string &name, int error) {
    output_abandon(o);
    return o->in_place ? file_error("write", name, error) : file_error("write", o->path, error, folder_of(o->target));
}
}  // namespace

int output_append(output_file *o, image_format format, const page_image &image) {
    std::string name;
    int status = 0;
    FILE *out = output_stream(o, &name, &status);
    if (!out) return status;
    const int error = write_image(out, format, image);
    return error ? append_failed(o, name, error) : 0;
}

int write_bytes_output(const std::string &output, const std::string &bytes) {
    output_file o;
    int status = output_open(output, &o);
    if (status) return status;
    std::string name;
    FILE *out = output_stream(&o, &name, &status);
    if (!out) return status;
    if (fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) return append_failed(&o, name, errno ? errno : EIO);
    return output_finish(&o);
}

int output_finish(output_file *o) {
    if (o->path == "-") return 0;
    if (o->in_place) {
        const int error = o->stream && fclose(o->stream) != 0 ? (errno ? errno : EIO) : 0;
        o->stream = nullptr;
        return error ? file_error("write", o->path, error) : 0;
    }
    int error = temp_close(&o->temp, !o->batch);
    if (!error) error = temp_commit(&o->temp, o->target, !o->batch);
    if (error) {
        temp_discard(&o->temp);
        return file_error("write", o->path, error, folder_of(o->target));
    }
    if (o->batch) sync_batch_add(o->batch, o->target);
    return 0;
}

int output_commit(output_file *o, image_format format, const page_image &image) {
    const int status = output_append(o, format, image);
    return status ? status : output_finish(o);
}

void output_abandon(output_file *o) {
    if (o->stream) fclose(o->stream);
    o->stream = nullptr;
    temp_discard(&o->temp);
}

int write_output(const std::string &output, image_format format, const page_image &image, sync_batch *batch) {
    output_file o;
    o.batch = batch;
    const int status = output_open(output, &o);
    return status ? status : output_commit(&o, format, image);
}

}  // namespace tool
