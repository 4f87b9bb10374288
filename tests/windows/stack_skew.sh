#!/usr/bin/env bash
# morvane.dll is built for a 16-byte aligned stack inside (-mno-stackrealign,
# so that GCC's scalar-to-vector pass runs) and realigns it where it is
# entered from outside, since a 32-bit Windows caller keeps it aligned to 4
# bytes only.  Two checks:
#   - every fixture decoded by the Windows host under Wine with the stack
#     skewed by 0, 4, 8 and 12 bytes at LoadLibrary, each morvane call and
#     FreeLibrary gives the same output files, results and text on both
#     standard streams at every skew;
#   - the prologues of morvane and DllMain realign the stack (today's code
#     has no aligned stack access that a skew would fault on, so this is
#     what fails first if the realignment is lost).
#
#   stack_skew.sh MAKE_FIXTURES WIN32_BUILD_DIR WORK_DIR
set -euo pipefail
make_fixtures=$1 win32=$2 work=$3

rm -rf "$work"
mkdir -p "$work/cases"
trap 'rm -rf "$work"' EXIT
"$make_fixtures" "$work/cases"

export WINEDEBUG=-all WINEPREFIX="$win32/wineprefix"
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i </dev/null >"$work/wineboot.log" 2>&1
cp "$win32/morvane.dll" "$win32/tests/windows/host.exe" "$work/cases/"
for skew in 0 4 8 12; do
  mkdir -p "$work/skew$skew"
  (cd "$work/cases" && wine host.exe morvane.dll manifest.txt "../skew$skew" "$skew" \
    </dev/null >"../skew$skew/stdout" 2>"../skew$skew/stderr") || {
    echo "the Windows host failed at stack skew $skew:"; cat "$work/skew$skew/stderr"; exit 1; }
done

status=0
for skew in 4 8 12; do
  for f in "$work"/skew0/*; do
    name=$(basename "$f")
    cmp -s "$f" "$work/skew$skew/$name" || { echo "stack skew $skew: $name differs from skew 0"; status=1; }
  done
  [ "$(ls "$work/skew$skew" | wc -l)" -eq "$(ls "$work/skew0" | wc -l)" ] ||
    { echo "stack skew $skew: not the files of skew 0"; status=1; }
done

# The two ways in: "and $0xfffffff0,%esp" among their first instructions.
for symbol in _morvane _DllMain@12; do
  at=$(i686-w64-mingw32-nm "$win32/morvane.dll.debug" | awk -v s="$symbol" '$3 == s {print $1}')
  [ -n "$at" ] || { echo "no $symbol in morvane.dll.debug"; status=1; continue; }
  prologue=$(i686-w64-mingw32-objdump -d --no-show-raw-insn --start-address="0x$at" \
    --stop-address="$(printf '0x%x' $((0x$at + 16)))" "$win32/morvane.dll")
  grep -q 'and *\$0xfffffff0,%esp' <<<"$prologue" || { echo "$symbol does not realign the stack:"; echo "$prologue"; status=1; }
done

cases=$(wc -l <"$work/cases/manifest.txt")
[ "$status" -eq 0 ] && echo "morvane.dll gives the same on $cases calls at stack skews 0, 4, 8 and 12; morvane and DllMain realign"
exit "$status"
