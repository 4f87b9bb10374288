#!/usr/bin/env bash
# Decodes every fixture with libmorvane.so (through the Linux build of the
# test host) and with morvane.dll (through the Windows host under Wine), and
# requires the same output files, results and text on both standard streams.
#
#   compare.sh MAKE_FIXTURES LINUX_HOST LIBMORVANE_SO WIN32_BUILD_DIR WORK_DIR
set -euo pipefail
make_fixtures=$1 linux_host=$2 library=$3 win32=$4 work=$5

rm -rf "$work"
mkdir -p "$work/cases" "$work/linux" "$work/windows"
"$make_fixtures" "$work/cases"

(cd "$work/cases" && "$linux_host" "$library" manifest.txt ../linux >../linux/stdout 2>../linux/stderr)

# Wine leaves processes behind that inherit the standard streams: every
# stream goes to a file, never to a pipe that a caller waits on.
export WINEDEBUG=-all
export WINEPREFIX="$win32/wineprefix"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i </dev/null >"$work/wineboot.log" 2>&1
fi
cp "$win32/morvane.dll" "$win32/tests/windows/host.exe" "$work/cases/"
(cd "$work/cases" && wine host.exe morvane.dll manifest.txt ../windows \
  </dev/null >../windows/stdout 2>../windows/stderr) || {
  echo "the Windows host failed:"; cat "$work/windows/stderr"; exit 1; }

# The Windows C runtime ends lines with CR LF.
for f in stdout stderr results.txt; do
  sed -i 's/\r$//' "$work/windows/$f"
done

status=0
for f in stdout stderr results.txt; do
  if ! cmp -s "$work/linux/$f" "$work/windows/$f"; then
    echo "$f differs:"; diff "$work/linux/$f" "$work/windows/$f" | head -20; status=1
  fi
done
cases=$(wc -l <"$work/cases/manifest.txt")
outputs=0
for raw in "$work"/linux/*.raw; do
  name=$(basename "$raw")
  if ! cmp -s "$raw" "$work/windows/$name"; then echo "$name differs"; status=1; fi
  outputs=$((outputs + 1))
done
for raw in "$work"/windows/*.raw; do
  [ -f "$work/linux/$(basename "$raw")" ] || { echo "$(basename "$raw") only on Windows"; status=1; }
done
[ "$status" -eq 0 ] && echo "morvane.dll under Wine matches libmorvane.so on $cases calls ($outputs output files)"
exit "$status"
