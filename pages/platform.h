// Files by their UTF-8 names on every platform, and Windows' scratch files.
#ifndef MORVANE_PAGES_PLATFORM_H
#define MORVANE_PAGES_PLATFORM_H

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

}  // namespace pages

#endif
