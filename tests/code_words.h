// Fault cases are written as T.4/T.6 code words, "1 001 1000 11 0001 EOFB";
// this spells them as bits.  Shared by the GoogleTest suite (support.h's
// bits) and the WebAssembly tests (tests/wasm), so it needs no test
// framework and throws nothing.
#ifndef MORVANE_TEST_CODE_WORDS_H
#define MORVANE_TEST_CODE_WORDS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The bits that `words` spell, as '0' and '1' characters.  Words are
// separated by white space; each is a string of 0 and 1, "EOL"
// (000000000001), "EOFB" (two EOLs), or a word with a repeat count, "0^29"
// for twenty-nine 0 bits.  A word that is none of these is put in *bad
// and ends the spelling; *bad stays empty where every word is one.
inline std::string code_word_bits(const std::string &words, std::string *bad) {
    static const char space[] = " \t\n\r\f\v";
    std::string all;
    bad->clear();
    for (size_t at = words.find_first_not_of(space); at != std::string::npos;
         at = words.find_first_not_of(space, at)) {
        const size_t end = std::min(words.find_first_of(space, at), words.size());
        const std::string word = words.substr(at, end - at);
        at = end;
        if (word == "EOL") {
            all += "000000000001";
            continue;
        }
        if (word == "EOFB") {
            all += "000000000001000000000001";
            continue;
        }
        const size_t caret = word.find('^');
        const std::string unit = word.substr(0, caret);
        const std::string count = caret == std::string::npos ? "1" : word.substr(caret + 1);
        if (unit.find_first_not_of("01") != std::string::npos || count.empty() || count.size() > 6 ||
            count.find_first_not_of("0123456789") != std::string::npos) {
            *bad = word;
            return all;
        }
        for (long i = std::stol(count); i > 0; --i) all += unit;
    }
    return all;
}

// Bits as '0' and '1' characters packed into bytes, the first bit in the
// most significant place, padded with 0 bits to a whole byte.
inline std::vector<uint8_t> pack_bit_text(const std::string &bits) {
    std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') out[i / 8] |= uint8_t(0x80 >> (i % 8));
    return out;
}

#endif
