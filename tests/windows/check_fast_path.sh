#!/usr/bin/env bash
# morvane.dll takes the fast paths: decoding the sample page, its bit window
# takes nearly all of the input from its input buffer (window_bytes in
# the DLL's record, found through the DLL's debug file), and the page comes
# out as the Linux library gives it.
#
#   check_fast_path.sh WIN32_BUILD_DIR SAMPLE_T6 SAMPLE_WIDTH LINUX_COMMAND WORK_DIR
set -euo pipefail
win32=$1 sample=$2 width=$3 command=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
expected=$work/expected.raw
"$command" --quiet --width "$width" --format raw "$sample" "$expected"

addr=$(i686-w64-mingw32-nm "$win32/morvane.dll.debug" | awk '$3 == "_decoder_state" {print $1}')
base=$(i686-w64-mingw32-objdump -p "$win32/morvane.dll" | awk '$1 == "ImageBase" {print $2}')
[ -n "$addr" ] && [ -n "$base" ] || { echo "no decoder_state in $win32/morvane.dll.debug"; exit 1; }
rva=$(printf '%x' $((0x$addr - 0x$base)))

export WINEDEBUG=-all WINEPREFIX="$win32/wineprefix"
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i </dev/null >"$work/wineboot.log" 2>&1
cp "$win32/morvane.dll" "$win32/tests/windows/fast_path_probe.exe" "$sample" "$work/"
(cd "$work" && wine fast_path_probe.exe morvane.dll "$rva" "$(basename "$sample")" out.raw "$width" \
  </dev/null >probe.txt 2>probe.err) || { echo "fast_path_probe.exe failed:"; cat "$work/probe.err"; exit 1; }
read -r _ result _ byte_count _ window_bytes < <(tr -d '\r' <"$work/probe.txt")
size=$(stat -c %s "$sample")
echo "result $result, byte_count $byte_count of $size, window_bytes $window_bytes"
cmp "$work/out.raw" "$expected"
[ "$byte_count" -eq "$size" ]
# All but the last few bytes (the EOFB goes to the bit-by-bit reader).
[ "$window_bytes" -ge $((size - 16)) ] || { echo "the DLL's bit window took $window_bytes of $size bytes"; exit 1; }
