#!/usr/bin/env bash
# morvane.exe is built for the machine named (x86, the default, or x64),
# imports from KERNEL32, msvcrt and morvane.dll only (zlib, libpng and
# libtiff are linked in, as are libgcc and libstdc++): nothing else need
# be beside it.
#   check_exe.sh EXE [x86|x64]
set -euo pipefail
# The host's objdump reads the PE files of both machines.
dump=$(objdump -p "$1")
status=0

format=$(sed -n 's/.*file format //p' <<<"$dump")
case "${2:-x86}" in
  x86) want=pei-i386 ;;
  x64) want=pei-x86-64 ;;
esac
[ "$format" = "$want" ] || { echo "$1 is $format, not $want"; status=1; }

imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u)
for dll in $imports; do
  case "$dll" in
    kernel32.dll|msvcrt.dll|morvane.dll) ;;
    *) echo "$1 imports from $dll"; status=1 ;;
  esac
done
grep -q '^morvane\.dll$' <<<"$imports" || { echo "$1 does not import morvane.dll"; status=1; }
[ "$status" -eq 0 ] && echo "$1 ($format): imports" $imports
exit "$status"
