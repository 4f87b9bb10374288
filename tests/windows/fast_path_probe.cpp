// Shows that morvane.dll reads its input through the bit window over its
// input buffer: it loads the DLL, decodes one page through
// `morvane`, and reads window_bytes from the DLL's own decoder record, at
// the RVA that the DLL's debug file gives for it.
//
//   fast_path_probe DLL RVA_HEX INPUT OUTPUT WIDTH
//   prints "result R byte_count B window_bytes W"
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "state/state.h"

int main(int argc, char **argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: fast_path_probe DLL RVA_HEX INPUT OUTPUT WIDTH\n");
        return 2;
    }
    HMODULE dll = LoadLibraryA(argv[1]);
    if (!dll) return 3;
    const auto decode = reinterpret_cast<decltype(&morvane)>(reinterpret_cast<void (*)()>(GetProcAddress(dll, "morvane")));
    if (!decode) return 4;
    const auto *record = reinterpret_cast<const decoder_record *>(reinterpret_cast<uintptr_t>(dll) +
                                                                  strtoul(argv[2], nullptr, 16));
    const int result = decode(argv[3], argv[4], atoi(argv[5]), 8000);
    printf("result %d byte_count %d window_bytes %llu\n", result, int(record->byte_count),
           static_cast<unsigned long long>(record->window_bytes));
    return 0;
}
