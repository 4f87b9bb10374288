// What the page layer needs of the platform: files by their UTF-8 names
// (by the wide name on Windows, where the C library's own calls take ANSI
// names), and on Windows the folder of scratch files.
#include "platform.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

#if defined(_WIN32)
#include <windows.h>
#include <cwchar>
#endif

namespace pages {

#if defined(_WIN32)
std::wstring widen(const std::string &utf8) {
    if (utf8.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &w[0], n);
    return w;
}

std::string narrow_utf8(const std::wstring &w) {
    if (w.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

FILE *open_read(const std::string &utf8) { return _wfopen(widen(utf8).c_str(), L"rb"); }

std::wstring scratch_folder() {
    // TMPDIR, else Windows' own temporary folder (/tmp would be \tmp of the
    // current drive).
    std::wstring wide;
    if (const wchar_t *tmp = _wgetenv(L"TMPDIR"); tmp && *tmp) {
        wide = tmp;
    } else {
        wchar_t buffer[MAX_PATH + 1];
        const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
        if (n > 0 && n <= MAX_PATH) wide.assign(buffer, n);
    }
    while (wide.size() > 1 && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
    return wide;
}

void remove_scratch_files(unsigned long process) {
    const std::wstring folder = scratch_folder() + L"\\";
    const std::wstring lead = L"morvane-" + std::to_wstring(process) + L"-";
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((folder + lead + L"*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        // Only "morvane-PID-" and the six characters of mkstemp's pattern.
        if (wcslen(found.cFileName) == lead.size() + 6) DeleteFileW((folder + found.cFileName).c_str());
    } while (FindNextFileW(h, &found));
    FindClose(h);
}
#endif

int stat_error(const std::string &path, bool *is_dir, bool *is_regular, long long *size) {
#if defined(_WIN32)
    // The C library's stat finds no folder named with a separator at its
    // end ("scans\\"), but for a root ("C:\\", "\\").
    std::string name = path;
    while (name.size() > 1 && (name.back() == '\\' || name.back() == '/') && name[name.size() - 2] != ':') name.pop_back();
    struct _stat64 st;
    if (_wstat64(widen(name).c_str(), &st) != 0) return errno;
#else
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return errno;
#endif
    if (is_dir) *is_dir = S_ISDIR(st.st_mode);
    if (is_regular) *is_regular = S_ISREG(st.st_mode);
    if (size) *size = static_cast<long long>(st.st_size);
    return 0;
}

}  // namespace pages
