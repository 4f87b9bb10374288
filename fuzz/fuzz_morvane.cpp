// libFuzzer target: the exported function on files.  The last two bytes of
// the input give the width (-2 to 5001: both sides of every bound the entry
// point has), the rest is written to the input file.  Run it with
// -close_fd_mask=3, as fuzz_page.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "morvane.h"

namespace {
std::string dir, in_path, out_path;

// The folder goes with the process, however libFuzzer ends it.
void remove_files() {
    unlink(in_path.c_str());
    unlink(out_path.c_str());
    rmdir(dir.c_str());
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Memory-backed files where the machine has them: every run writes one.
    struct stat st;
    const std::string base = stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp";
    dir = base + "/morvane-fuzz-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    in_path = dir + "/in.t6";
    out_path = dir + "/out.raw";
    atexit(remove_files);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const int width = int((data[size - 2] | data[size - 1] << 8) % 5004) - 2;
    FILE *f = fopen(in_path.c_str(), "wb");
    if (!f) __builtin_trap();
    fwrite(data, 1, size - 2, f);
    fclose(f);
    const int result = morvane(in_path.c_str(), out_path.c_str(), width, 8000);
    if (width > 5000 && result != 0) __builtin_trap();
    return 0;
}
