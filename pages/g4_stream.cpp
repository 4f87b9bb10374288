// Group 4 streams through the codec; see g4_stream.h.
#include "g4_stream.h"

#include <cstdarg>
#include <new>

#include "codec/g4.h"
#include "morvane.h"
#include "entry/read_some.h"
#include "state/state.h"

namespace pages {

static_assert(G4_MOST_COLUMNS == CODEC_MAX_WIDTH, "the page layer knows the codec's widest rows");

// The sinks of one decode.  The codec is built without exceptions, so
// nothing may leave a sink by one: a failed allocation is noted, and the
// rest of the stream's rows and messages are dropped.
struct stream_decoder::sinks {
    decoded_stream *out;
    bool keep_rows;
    // The file of decode_file and its buffer.
    FILE *in = nullptr;
    std::vector<uint8_t> *buffer = nullptr;
    bool ended = false;

    static void message(void *user, int channel, const char *format, va_list args) {
        sinks &k = *static_cast<sinks *>(user);
        if (channel != MESSAGES || k.out->failed) return;  // the number of an unexpected end is dropped
        char text[512];
        va_list again;
        va_copy(again, args);
        const int n = vsnprintf(text, sizeof text, format, args);
        try {
            if (n >= 0 && size_t(n) < sizeof text) {
                k.out->messages.append(text, size_t(n));
            } else if (n >= 0) {
                std::string longer(size_t(n) + 1, '\0');
                vsnprintf(&longer[0], longer.size(), format, again);
                k.out->messages.append(longer, 0, size_t(n));
            }
        } catch (const std::bad_alloc &) {
            k.out->failed = true;
            k.out->failure = "out of memory for the messages";
        }
        va_end(again);
    }

    static void row(void *user, const uint8_t *bytes, size_t n) {
        sinks &k = *static_cast<sinks *>(user);
        if (k.out->failed) return;
        try {
            k.out->rows.insert(k.out->rows.end(), bytes, bytes + n);
        } catch (const std::bad_alloc &) {
            k.out->failed = true;
            k.out->failure = "out of memory for the rows";
        }
    }

    // What the file has ready, a buffer at a time; its end or a read error
    // is the end of the input for good.
    static int refill(void *user, const uint8_t **next, const uint8_t **end) {
        sinks &k = *static_cast<sinks *>(user);
        if (k.ended) return 0;
#if defined(_WIN32)
        const size_t n = read_some(_fileno(k.in), k.buffer->data(), k.buffer->size());
#else
        const size_t n = read_some(fileno(k.in), k.buffer->data(), k.buffer->size());
#endif
        if (n == 0) {
            k.ended = true;
            return 0;
        }
        *next = k.buffer->data();
        *end = k.buffer->data() + n;
        return 1;
    }
};

stream_decoder::stream_decoder() : record_(new decoder_record()) { g4_init(*record_); }
stream_decoder::~stream_decoder() = default;

void stream_decoder::run(const uint8_t *bytes, size_t size, FILE *in, int width, decoded_stream *o, bool keep_rows,
                         int32_t write_limit, bool align, int32_t rows_wanted) {
    o->rows.clear();
    o->messages.clear();
    o->failed = false;
    o->failure.clear();
    if (width > CODEC_MAX_WIDTH) {
        o->failed = true;
        o->failure = "rows of " + std::to_string(width) + " pixels are wider than the decoder's " +
                     std::to_string(CODEC_MAX_WIDTH);
        return;
    }
    if (width > record_->capacity || row_storage_.empty()) {
        // Storage for this width, or the fax width if that is more: most
        // pages of a document are alike.
        const int capacity = width > 1728 ? width : 1728;
        try {
            row_storage_.assign((row_storage_bytes(capacity) + 7) / 8, 0);
        } catch (const std::bad_alloc &) {
            o->failed = true;
            o->failure = "out of memory for the rows";
            return;
        }
        attach_rows(*record_, row_storage_.data(), capacity);
    }
    sinks k{o, keep_rows};
    const g4_options options{width, MORVANE_ROW_WRITE_LIMIT, write_limit, sinks::message, &k, align};
    const g4_rows rows{keep_rows ? sinks::row : nullptr, &k, rows_wanted};
    if (in) {
        file_buffer_.resize(64 * 1024);
        k.in = in;
        k.buffer = &file_buffer_;
        o->result = g4_decode_from(*record_, sinks::refill, &k, options, rows);
    } else {
        o->result = g4_decode(*record_, bytes, size, options, rows);
    }
    const decoder_record &d = *record_;
    o->rows_written = d.rows_counted;
    o->rows_finished = d.rows_finished;
    o->off_row = d.off_row;
    o->off_byte = d.off_byte;
    o->off_a0 = d.off_a0;
    o->off_flags = d.off_flags;
}

void stream_decoder::decode(const uint8_t *bytes, size_t size, int width, decoded_stream *out, bool keep_rows,
                            int32_t write_limit, bool align, int32_t rows_wanted) {
    run(bytes, size, nullptr, width, out, keep_rows, write_limit, align, rows_wanted);
}

void stream_decoder::decode_file(FILE *in, int width, decoded_stream *out, bool keep_rows, bool align) {
    run(nullptr, 0, in, width, out, keep_rows, MORVANE_ROW_WRITE_LIMIT, align, 0);
}

}  // namespace pages
