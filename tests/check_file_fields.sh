#!/bin/sh
# No source file outside the shell (src/entry) and the command (tools/)
# reaches into a C library's FILE: glibc's _IO_ fields, msvcrt's _ptr,
# _cnt, _base, _flag, _file, _bufsiz, _charbuf, _tmpfname.  The codec and
# the page layer build against any C library, an opaque FILE included.
#   check_file_fields.sh SOURCE_DIR
set -eu
cd "$1"
found=$(git ls-files 2>/dev/null || find . -type f | sed 's|^\./||')
found=$(echo "$found" | grep -E '\.(c|cc|cpp|cxx|h|hh|hpp)$' | grep -vE '^(src/entry|tools)/' |
  xargs grep -nE '(->|\.)(_IO_[A-Za-z_]+|_ptr|_cnt|_base|_flag|_file|_bufsiz|_charbuf|_tmpfname)\b' || true)
if [ -n "$found" ]; then
  echo "FILE fields named outside the shell and the command:"
  echo "$found"
  exit 1
fi
echo "no FILE field named outside src/entry and tools/"
