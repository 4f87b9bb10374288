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

size_t utf8_sequence(const unsigned char *s, size_t i, size_t n) {
    const unsigned char c = s[i];
    if (c < 0x80) return 1;
    // The length from the lead byte, and the bounds of the second byte,
    // which rule out overlong forms (E0, F0), surrogates (ED) and code
    // points past U+10FFFF (F4).
    size_t len = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (len > n - i) return 0;
    if (s[i + 1] < low || s[i + 1] > high) return 0;
    for (size_t k = 2; k < len; ++k)
        if ((s[i + k] & 0xC0) != 0x80) return 0;
    return len;
}

std::string shown_name(const std::string &name) {
    const auto *s = reinterpret_cast<const unsigned char *>(name.data());
    const size_t n = name.size();
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        const size_t len = utf8_sequence(s, i, n);
        if (len) {
            out.append(name, i, len);
            i += len;
        } else {
            out += char(0xC0 | s[i] >> 6);  // U+0080 to U+00FF in two bytes
            out += char(0x80 | (s[i] & 0x3F));
            ++i;
        }
    }
    return out;
}

}  // namespace pages
