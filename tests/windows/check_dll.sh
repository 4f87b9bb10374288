#!/usr/bin/env bash
# morvane.dll exports `morvane` at ordinal 1 and nothing else, imports from
# Windows system DLLs only, and is built for the machine named (x86, the
# default, or x64).
#   check_dll.sh DLL [x86|x64]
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

exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | grep '\[' | grep -v Table || true)
base=$(sed -n 's/^Export Address Table -- Ordinal Base \([0-9]*\).*/\1/p' <<<"$dump")
addresses=$(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' <<<"$dump" | grep -c 'RVA' || true)
if [ "$(wc -l <<<"$exports")" -ne 1 ] || ! grep -q '\] morvane$' <<<"$exports" \
   || [ "$base" != 1 ] || [ "$addresses" -ne 1 ]; then
  echo "exports of $1 (ordinal base $base, $addresses addresses):"; echo "$exports"; status=1
fi

imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u)
for dll in $imports; do
  case "$dll" in
    kernel32.dll|msvcrt.dll) ;;
    *) echo "$1 imports from $dll"; status=1 ;;
  esac
done
[ "$status" -eq 0 ] && echo "$1 ($format): morvane at ordinal 1 only; imports:" $imports
exit "$status"
