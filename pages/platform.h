// Files by their UTF-8 names on every platform, and Windows' scratch files.
#ifndef MORVANE_PAGES_PLATFORM_H
#define MORVANE_PAGES_PLATFORM_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace pages {

// fopen(path, "rb"), by the wide name on Windows, where the C library's
// own fopen takes ANSI names: any name the file system holds opens.
#if defined(_WIN32)
FILE *open_read(const std::string &utf8);
std::wstring widen(const std::string &utf8);
std::string narrow_utf8(const std::wstring &w);
// The folder of scratch files: TMPDIR, else Windows' temporary folder.
// They are named morvane-PID-XXXXXX, after the process.
std::wstring scratch_folder();
// Removes the scratch files of a process that ended without removing them
// (killed), by its process number.
void remove_scratch_files(unsigned long process);
#else
inline FILE *open_read(const std::string &path) { return fopen(path.c_str(), "rb"); }
#endif

// Whether the name names a folder, a regular file, and its size; errno
// from stat, or 0.  Any pointer may be null.
int stat_error(const std::string &path, bool *is_dir, bool *is_regular, long long *size);

// The length of the well-formed UTF-8 sequence at s[i] (1 to 4 bytes), or
// 0 where none starts there: a continuation byte, C0, C1, F5 to FF, a
// sequence cut short, an overlong form, a surrogate, past U+10FFFF.
size_t utf8_sequence(const unsigned char *s, size_t i, size_t n);
// A file name as text: well-formed UTF-8 as it is, each other byte as the
// code point of its value (U+0080 to U+00FF), as check's JSON writes it.
// File names are bytes on Linux; every line the command writes stays UTF-8.
std::string shown_name(const std::string &name);

}  // namespace pages

#endif
