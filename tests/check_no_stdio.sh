#!/bin/sh
# No file of the codec layer (src/, without the shell src/entry) includes
# the C library's stdio: the codecs read from memory, and the Group 3 codec
# writes its texts with the formatter its caller gives (t4_attach), so they
# build where no stdio is, or where the caller's differs.
#   check_no_stdio.sh SOURCE_DIR
set -eu
cd "$1"
found=$(git ls-files src 2>/dev/null || find src -type f)
found=$(echo "$found" | grep -E '\.(c|cc|cpp|cxx|h|hh|hpp)$' | grep -vE '^src/entry/' |
  xargs grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](cstdio|stdio\.h)[>"]' || true)
if [ -n "$found" ]; then
  echo "stdio included in the codec layer:"
  echo "$found"
  exit 1
fi
echo "no file of src/ but src/entry includes stdio"
