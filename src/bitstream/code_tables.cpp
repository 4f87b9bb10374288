// The modified Huffman run-length codes of ITU-T T.4 (tables 2/T.4 and
// 3/T.4) as text, one '0'/'1' character per bit in arrival order, and their
// translation into lookup tables sorted by code value: at load, for
// morvane()'s own record, and by the compiler, for the built-in set that
// every other record shares.
//
// Each colour's set is prefix-free and complete but for the eight-zero
// prefix that leads to EOL, which is in neither table: the readers test for
// EOL themselves.
#include <cstring>

#include "bitstream/bitstream.h"
#include "state/messages.h"

// ============================================================================
//  Source tables
// ============================================================================

// The extended make-up codes, runs 1792..2560, which T.4 adds for rows wider
// than 1728 pixels, are one set for both colours: each table ends with them.
#define T4_EXTENDED_MAKE_UP_CODES \
    {1792, "00000001000"},        \
    {1856, "00000001100"},        \
    {1920, "00000001101"},        \
    {1984, "000000010010"},       \
    {2048, "000000010011"},       \
    {2112, "000000010100"},       \
    {2176, "000000010101"},       \
    {2240, "000000010110"},       \
    {2304, "000000010111"},       \
    {2368, "000000011100"},       \
    {2432, "000000011101"},       \
    {2496, "000000011110"},       \
    {2560, "000000011111"}

constexpr source_entry white_codes[] = {
    // Terminating codes, runs 0..63.
    {0, "00110101"},
    {1, "000111"},
    {2, "0111"},
    {3, "1000"},
    {4, "1011"},
    {5, "1100"},
    {6, "1110"},
    {7, "1111"},
    {8, "10011"},
    {9, "10100"},
    {10, "00111"},
    {11, "01000"},
    {12, "001000"},
    {13, "000011"},
    {14, "110100"},
    {15, "110101"},
    {16, "101010"},
    {17, "101011"},
    {18, "0100111"},
    {19, "0001100"},
    {20, "0001000"},
    {21, "0010111"},
    {22, "0000011"},
    {23, "0000100"},
    {24, "0101000"},
    {25, "0101011"},
    {26, "0010011"},
    {27, "0100100"},
    {28, "0011000"},
    {29, "00000010"},
    {30, "00000011"},
    {31, "00011010"},
    {32, "00011011"},
    {33, "00010010"},
    {34, "00010011"},
    {35, "00010100"},
    {36, "00010101"},
    {37, "00010110"},
    {38, "00010111"},
    {39, "00101000"},
    {40, "00101001"},
    {41, "00101010"},
    {42, "00101011"},
    {43, "00101100"},
    {44, "00101101"},
    {45, "00000100"},
    {46, "00000101"},
    {47, "00001010"},
    {48, "00001011"},
    {49, "01010010"},
    {50, "01010011"},
    {51, "01010100"},
    {52, "01010101"},
    {53, "00100100"},
    {54, "00100101"},
    {55, "01011000"},
    {56, "01011001"},
    {57, "01011010"},
    {58, "01011011"},
    {59, "01001010"},
    {60, "01001011"},
    {61, "00110010"},
    {62, "00110011"},
    {63, "00110100"},
    // Make-up codes, runs 64..1728.
    {64, "11011"},
    {128, "10010"},
    {192, "010111"},
    {256, "0110111"},
    {320, "00110110"},
    {384, "00110111"},
    {448, "01100100"},
    {512, "01100101"},
    {576, "01101000"},
    {640, "01100111"},
    {704, "011001100"},
    {768, "011001101"},
    {832, "011010010"},
    {896, "011010011"},
    {960, "011010100"},
    {1024, "011010101"},
    {1088, "011010110"},
    {1152, "011010111"},
    {1216, "011011000"},
    {1280, "011011001"},
    {1344, "011011010"},
    {1408, "011011011"},
    {1472, "010011000"},
    {1536, "010011001"},
    {1600, "010011010"},
    {1664, "011000"},
    {1728, "010011011"},
    // Extended make-up codes, runs 1792..2560, shared by both colours.
    T4_EXTENDED_MAKE_UP_CODES,
    {0, nullptr},
};

constexpr source_entry black_codes[] = {
    // Terminating codes, runs 0..63.
    {0, "0000110111"},
    {1, "010"},
    {2, "11"},
    {3, "10"},
    {4, "011"},
    {5, "0011"},
    {6, "0010"},
    {7, "00011"},
    {8, "000101"},
    {9, "000100"},
    {10, "0000100"},
    {11, "0000101"},
    {12, "0000111"},
    {13, "00000100"},
    {14, "00000111"},
    {15, "000011000"},
    {16, "0000010111"},
    {17, "0000011000"},
    {18, "0000001000"},
    {19, "00001100111"},
    {20, "00001101000"},
    {21, "00001101100"},
    {22, "00000110111"},
    {23, "00000101000"},
    {24, "00000010111"},
    {25, "00000011000"},
    {26, "000011001010"},
    {27, "000011001011"},
    {28, "000011001100"},
    {29, "000011001101"},
    {30, "000001101000"},
    {31, "000001101001"},
    {32, "000001101010"},
    {33, "000001101011"},
    {34, "000011010010"},
    {35, "000011010011"},
    {36, "000011010100"},
    {37, "000011010101"},
    {38, "000011010110"},
    {39, "000011010111"},
    {40, "000001101100"},
    {41, "000001101101"},
    {42, "000011011010"},
    {43, "000011011011"},
    {44, "000001010100"},
    {45, "000001010101"},
    {46, "000001010110"},
    {47, "000001010111"},
    {48, "000001100100"},
    {49, "000001100101"},
    {50, "000001010010"},
    {51, "000001010011"},
    {52, "000000100100"},
    {53, "000000110111"},
    {54, "000000111000"},
    {55, "000000100111"},
    {56, "000000101000"},
    {57, "000001011000"},
    {58, "000001011001"},
    {59, "000000101011"},
    {60, "000000101100"},
    {61, "000001011010"},
    {62, "000001100110"},
    {63, "000001100111"},
    // Make-up codes, runs 64..1728.
    {64, "0000001111"},
    {128, "000011001000"},
    {192, "000011001001"},
    {256, "000001011011"},
    {320, "000000110011"},
    {384, "000000110100"},
    {448, "000000110101"},
    {512, "0000001101100"},
    {576, "0000001101101"},
    {640, "0000001001010"},
    {704, "0000001001011"},
    {768, "0000001001100"},
    {832, "0000001001101"},
    {896, "0000001110010"},
    {960, "0000001110011"},
    {1024, "0000001110100"},
    {1088, "0000001110101"},
    {1152, "0000001110110"},
    {1216, "0000001110111"},
    {1280, "0000001010010"},
    {1344, "0000001010011"},
    {1408, "0000001010100"},
    {1472, "0000001010101"},
    {1536, "0000001011010"},
    {1600, "0000001011011"},
    {1664, "0000001100100"},
    {1728, "0000001100101"},
    // Extended make-up codes, runs 1792..2560, shared by both colours.
    T4_EXTENDED_MAKE_UP_CODES,
    {0, nullptr},
};

#undef T4_EXTENDED_MAKE_UP_CODES

// ============================================================================
//  Translation
// ============================================================================

namespace {

// The message of a translation fault, through the caller's sink.
void say_fault(message_function say_to, void *user, const char *format, ...) {
    if (!say_to) return;
    va_list args;
    va_start(args, format);
    say_to(user, MESSAGES, format, args);
    va_end(args);
}

// Inserts each text's code value into `table` by insertion sort.  The value
// is built in 16 bits from at most 16 characters, so a text of up to 15
// characters gets its true code value; one of 16 loses its leading 1, and
// one of 17 or more is refused after it has been stored.  constexpr: the
// compiler makes the built-in set with it.
constexpr int translate_code_table(int colour, const source_entry *source, lookup_table *table,
                                   message_function say_to, void *user) {
    for (lookup_entry &slot : table->slots) slot.code = 0;
    int i = 0;
    for (; source[i].text != nullptr && i < LOOKUP_SLOTS; ++i) {
        const char *text = source[i].text;
        uint16_t value = 1;
        int length = 0;
        while (text[length] != '\0' && length <= 16) {
            if (length < 16) value = static_cast<uint16_t>(2 * value + (text[length] == '1'));
            ++length;
        }
        // The first slot that is empty or not below the value.  Slots i and
        // up are still empty, so the search ends by slot i <= 119.
        int k = 0;
        while (table->slots[k].code != 0 && table->slots[k].code < value) ++k;
        for (int j = LOOKUP_SLOTS - 1; j > k; --j) table->slots[j] = table->slots[j - 1];
        table->slots[k].run = static_cast<int16_t>(static_cast<uint16_t>(source[i].run));
        table->slots[k].code = value;
        if (length > 16) {
            say_fault(say_to, user, MSG_TABLE_ENTRY, colour, source[i].run);
            return 0;
        }
    }
    if (i == LOOKUP_SLOTS) {
        say_fault(say_to, user, MSG_TABLE_OVERFLOW);
        return -1;
    }
    table->lookup_count = i;
    return 1;
}

// T.4's set, translated as translate_code_tables_into translates it.
constexpr code_tables make_built_in_code_tables() {
    code_tables t{};
    translate_code_table(WHITE, white_codes, &t.tables[WHITE], nullptr, nullptr);
    translate_code_table(BLACK, black_codes, &t.tables[BLACK], nullptr, nullptr);
    build_mode_direct(t);
    build_run_direct(t, WHITE);
    build_run_direct(t, BLACK);
    return t;
}

}  // namespace

constexpr code_tables built_in_code_tables = make_built_in_code_tables();
static_assert(built_in_code_tables.tables[WHITE].lookup_count == T4_CODES_PER_COLOUR &&
                  built_in_code_tables.tables[BLACK].lookup_count == T4_CODES_PER_COLOUR,
              "every code of T.4 translated");

// The direct tables follow the lookup tables, also after a failed
// translation, which leaves a table half rebuilt.  A lookup table equal to
// the built-in one has the built-in direct table: it is copied, not read
// out again window by window.
int translate_code_tables_into(code_tables &t, const source_entry *white, const source_entry *black,
                               message_function say_to, void *user) {
    int ok = translate_code_table(WHITE, white, &t.tables[WHITE], say_to, user);
    if (ok == 1) ok = translate_code_table(BLACK, black, &t.tables[BLACK], say_to, user);
    if (ok < 0) return ok;
    build_mode_direct(t);
    for (int colour = WHITE; colour <= BLACK; ++colour) {
        if (memcmp(&t.tables[colour], &built_in_code_tables.tables[colour], sizeof t.tables[colour]) == 0)
            memcpy(t.run_direct[colour], built_in_code_tables.run_direct[colour], sizeof t.run_direct[colour]);
        else
            build_run_direct(t, colour);
    }
    return ok;
}

const code_tables &shared_code_tables() { return built_in_code_tables; }
