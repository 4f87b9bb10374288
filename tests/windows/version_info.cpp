// Prints the version resource of a file as Windows reads it, one
// "Field=value" line each: the fixed part's versions and file type, and
// the strings of the US English, Unicode block.
//   version_info FILE
#include <windows.h>

#include <cstdio>
#include <vector>

// Loads the whole resource into one buffer and then queries it; the pointers the queries return
// lead into that buffer, so it must outlive them and they are not freed. Returns 2 on a wrong
// argument count and 1 when the resource or its fixed part cannot be had.
int main(int argc, char **argv) {
    if (argc != 2) return 2;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
    if (size == 0) {
        printf("no version resource\n");
        return 1;
    }
    std::vector<char> data(size);
    if (!GetFileVersionInfoA(argv[1], 0, size, data.data())) return 1;
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void **>(&fixed), &length) || !fixed) return 1;
    // Each version is four 16-bit numbers packed in two DWORDs, high word first: MS 0x00010002
    // with LS 0x00030004 prints 1.2.3.4.
    printf("FixedFileVersion=%u.%u.%u.%u\n", unsigned(HIWORD(fixed->dwFileVersionMS)),
           unsigned(LOWORD(fixed->dwFileVersionMS)), unsigned(HIWORD(fixed->dwFileVersionLS)),
           unsigned(LOWORD(fixed->dwFileVersionLS)));
    printf("FixedProductVersion=%u.%u.%u.%u\n", unsigned(HIWORD(fixed->dwProductVersionMS)),
           unsigned(LOWORD(fixed->dwProductVersionMS)), unsigned(HIWORD(fixed->dwProductVersionLS)),
           unsigned(LOWORD(fixed->dwProductVersionLS)));
    printf("FileType=%s\n", fixed->dwFileType == VFT_DLL ? "VFT_DLL" : fixed->dwFileType == VFT_APP ? "VFT_APP" : "other");
    static const char *const fields[] = {"FileVersion", "ProductVersion", "FileDescription", "ProductName",
                                         "CompanyName", "LegalCopyright", "OriginalFilename", "InternalName"};
    for (const char *field : fields) {
        char query[128];
        // 0409 is the language and 04B0 the code page, 1200 in hex; a string held only under
        // another pair is not found.
        snprintf(query, sizeof query, "\\StringFileInfo\\040904B0\\%s", field);
        char *value = nullptr;
        UINT n = 0;
        // A missing string still prints its line, with nothing after the equals sign, and leaves
        // the exit status 0.
        printf("%s=%s\n", field,
               VerQueryValueA(data.data(), query, reinterpret_cast<void **>(&value), &n) && value ? value : "");
    }
    return 0;
}
