#!/usr/bin/env bash
# morvane.dll's symbols: the released DLL is stripped; it names morvane.pdb
# in its CodeView entry, and the PDB (an MSF 7.00 file) holds the same GUID;
# its debug link names morvane.dll.debug, from which gdb finds the source
# line of `morvane`.
#   check_debug_files.sh WIN32_BUILD_DIR
set -euo pipefail
win32=$1
dll=$win32/morvane.dll
nm "$dll" 2>&1 | grep -q "no symbols" || { echo "the DLL has a symbol table"; exit 1; }
python3 - "$dll" "$win32/morvane.pdb" <<'PY'
import sys
dll, pdb = (open(p, "rb").read() for p in sys.argv[1:3])
at = dll.find(b"RSDS")
assert at >= 0, "no CodeView entry in the DLL"
guid, name = dll[at + 4:at + 20], dll[at + 24:dll.index(b"\0", at + 24)]
assert name.endswith(b"morvane.pdb"), name
assert pdb.startswith(b"Microsoft C/C++ MSF 7.00\r\n\x1aDS"), "not a PDB"
assert guid in pdb, "the PDB is not the DLL's"
print("DLL names", name.decode(), "and the PDB holds its GUID", guid.hex())
PY
objdump -s -j .gnu_debuglink "$dll" | grep -q "morvane.dll.debu" ||
  { echo "no debug link to morvane.dll.debug"; exit 1; }
line=$(cd "$win32" && gdb -batch -ex "info line morvane" ./morvane.dll 2>&1 | tail -n 1)
echo "$line"
grep -q '^Line [0-9]* of ".*src/entry/entry.cpp"' <<<"$line" || { echo "gdb found no source line"; exit 1; }
