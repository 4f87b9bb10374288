// The two-dimensional mode codes of T.6, EOL and EOFB.
//
// A code is gathered in a 32-bit accumulator that starts at 1 and doubles
// with each bit, so after n <= 30 bits it is the code value 2^n + bits.  The
// mode codes are complete after at most 7 bits and EOL after 12; anything
// else goes on until the 30th bit makes the accumulator exceed
// OVERFLOW_BOUND.  Thirty or more leading zeros never exceed it (they leave
// 0x40000000, then wrap through negative values to 0), and the first 1 after
// them takes the place of the starting 1: such a run is passed over silently.
#include <cstring>

#include "bitstream/bitstream.h"
#include "state/messages.h"

namespace {

constexpr bool is_mode_code(int32_t v) {
    switch (v) {
    case CODE_V0: case CODE_H: case CODE_VL1: case CODE_VR1: case CODE_P:
    case CODE_VL2: case CODE_VR2: case CODE_EXT: case CODE_VL3: case CODE_VR3:
        return true;
    default:
        return false;
    }
}

}  // namespace

// End of input, at the start of a code or inside one.  The number is the
// bit reader's -1, kept for hosts that read it from standard output.
int report_end_of_input(const decoder_record &s, int *eof) {
    if (!(s.stop_at_limit && s.line >= s.line_limit)) say_number(s, MSG_EOF_NUMBER, -1);
    say(s, MSG_UNEXPECTED_EOF, s.byte_count, static_cast<unsigned>(s.byte_count));
    *eof = 1;
    return 0;
}

// Normal reading reports the first complete mode code or EOL.  After a
// symbol overflow the reader skips to the next EOL (resync): there every 1
// that does not complete an EOL restarts the accumulator, so an EOL is found
// exactly where a 1 follows eleven 0s, and that call returns 0.  Resync
// clears eol_seen, so the EOL it finds is always CODE_EOL.
int read_mode_code_bitwise(decoder_record &s, int *code, int *eof) {
    uint32_t acc = 1;
    bool resync = false;
    for (;;) {
        const int bit = read_bit(s);
        if (bit < 0) return report_end_of_input(s, eof);
        acc = 2 * acc + static_cast<uint32_t>(bit);
        const int32_t value = static_cast<int32_t>(acc);
        if (!resync && is_mode_code(value)) {
            *code = value;
            return 1;
        }
        if (value == CODE_EOL) {
            *code = s.eol_seen ? CODE_EOFB : CODE_EOL;
            s.eol_seen = 1;
            return resync ? 0 : 1;
        }
        if (resync) {
            if (bit == 1) acc = 1;
        } else if (acc == ZERO_RUN_ACC) {
            s.row_flags |= ROW_ZEROS;
        } else if (value > OVERFLOW_BOUND) {
            say(s, MSG_MODE_OVERFLOW, s.line, s.byte_count, static_cast<unsigned long>(acc));
            resync = true;
            s.eol_seen = 0;
            acc = 1;
        }
    }
}

// ============================================================================
//  Direct tables
// ============================================================================

namespace {

// The two direct tables of the mode codes, which depend on the mode codes
// alone: made by the compiler, and copied into each set of code tables.
struct mode_tables {
    uint8_t direct[1 << MODE_WINDOW_BITS];
    uint32_t group[1 << MODE_GROUP_BITS];
};

// Each entry of `direct` is the first mode code that the bit-by-bit reader
// finds in the 7 bits of its index, with its action and length.  EXT, and
// a window of seven 0 bits (an EOL, fill, or an overflow to come), are left
// 0: codes for the reader.
//
// Each entry of `group` holds the codes that `direct` reads one after
// another from its index while they are vertical or pass codes lying whole
// in the 12 bits (a code's own bits settle it, so the bits past the index
// do not matter), at most MODE_GROUP_CODES of them.
constexpr mode_tables make_mode_tables() {
    mode_tables m{};
    for (uint32_t window = 0; window < (1u << MODE_WINDOW_BITS); ++window) {
        uint8_t entry = 0;
        uint32_t acc = 1;
        for (int length = 1; length <= MODE_WINDOW_BITS; ++length) {
            acc = 2 * acc + (window >> (MODE_WINDOW_BITS - length) & 1);
            const int32_t value = static_cast<int32_t>(acc);
            if (!is_mode_code(value)) continue;
            int action = MODE_HANDOFF;
            switch (value) {
            case CODE_V0: action = MODE_V0; break;
            case CODE_VR1: action = MODE_V0 + 1; break;
            case CODE_VR2: action = MODE_V0 + 2; break;
            case CODE_VR3: action = MODE_V0 + 3; break;
            case CODE_VL1: action = MODE_V0 - 1; break;
            case CODE_VL2: action = MODE_V0 - 2; break;
            case CODE_VL3: action = MODE_V0 - 3; break;
            case CODE_P: action = MODE_PASS; break;
            case CODE_H: action = MODE_HORIZONTAL; break;
            default: break;  // CODE_EXT
            }
            if (action != MODE_HANDOFF) entry = static_cast<uint8_t>(action << 3 | length);
            break;
        }
        m.direct[window] = entry;
    }
    for (uint32_t index = 0; index < (1u << MODE_GROUP_BITS); ++index) {
        uint32_t entry = 0;
        int taken = 0, count = 0;
        while (count < MODE_GROUP_CODES) {
            // The 7 bits from `taken` on, 0 past the index.
            const uint32_t next =
                (index << taken >> (MODE_GROUP_BITS - MODE_WINDOW_BITS)) & ((1u << MODE_WINDOW_BITS) - 1);
            const int code = m.direct[next];
            const int length = code & 7, action = code >> 3;
            if (length == 0 || taken + length > MODE_GROUP_BITS || action < MODE_V0 - 3 || action > MODE_PASS)
                break;
            const uint32_t field = action == MODE_PASS ? 8 + 3 : uint32_t(action - MODE_V0 + 3);
            entry |= field << (8 + 4 * count);
            taken += length;
            ++count;
        }
        // No code: the first one's direct entry, and its length if it lies
        // whole in the index.
        if (count == 0) {
            const int code = m.direct[index >> (MODE_GROUP_BITS - MODE_WINDOW_BITS)];
            entry = uint32_t(code >> 3) << 8;
            taken = code & 7;
        }
        m.group[index] = entry | uint32_t(count) << 4 | uint32_t(taken);
    }
    return m;
}

constexpr mode_tables MODE_TABLES = make_mode_tables();

}  // namespace

void build_mode_direct(code_tables &t) {
    memcpy(t.mode_direct, MODE_TABLES.direct, sizeof t.mode_direct);
    memcpy(t.mode_group, MODE_TABLES.group, sizeof t.mode_group);
}
