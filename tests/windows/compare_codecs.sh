#!/usr/bin/env bash
# The Windows build's libtiff (scripts/build-mingw-deps, in morvane.exe)
# decodes what Debian's libtiff decodes: tiff_codecs.exe under Wine gives
# the list that tiff_codecs built against Debian's libtiff gives, line for
# line: the same libtiff version, the same compressions configured, and
# for each that libtiff encodes, its page read back to the same pixels.
# The one difference allowed, and required, is COMPRESSION_JBIG: configured
# on Linux, not on Windows, whose build leaves out jbigkit (GPL-2+, which
# would make morvane.exe a GPL work).  Any other difference fails.
# Status 77 (skipped) where the Windows build has no tiff_codecs.exe (no
# MORVANE_DEPS_PREFIX).
#   compare_codecs.sh LINUX_TIFF_CODECS WIN_BUILD_DIR WORK_DIR
set -uo pipefail
linux=$1 win=$2 work=$3
exe=$win/tests/windows/tiff_codecs.exe
if [ ! -f "$exe" ]; then
  echo "no $exe (configure the cross build with MORVANE_DEPS_PREFIX): skipped"
  exit 77
fi
rm -rf "$work" && mkdir -p "$work/linux" "$work/windows"
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all WINEPREFIX="$win/wineprefix"
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i </dev/null >"$work/wineboot.log" 2>&1
"$linux" "$work/linux" >"$work/linux.txt" 2>"$work/linux.err"
l=$?
cp "$exe" "$work/windows/"
(cd "$work/windows" && wine tiff_codecs.exe . </dev/null >../windows.out 2>../windows.err)
w=$?
tr -d '\r' <"$work/windows.out" >"$work/windows.txt"
status=0
[ "$l" -eq 0 ] || { echo "tiff_codecs (Linux) ended with status $l:"; grep FAILED "$work/linux.txt"; cat "$work/linux.err"; status=1; }
[ "$w" -eq 0 ] || { echo "tiff_codecs.exe ended with status $w:"; grep FAILED "$work/windows.txt"; cat "$work/windows.err"; status=1; }
# What Windows must give: Linux's list with JBIG not configured.
jbig_line=$(grep '^COMPRESSION_JBIG ' "$work/linux.txt")
case "$jbig_line" in
  "COMPRESSION_JBIG 34661 configured, "*) ;;
  *) echo "tiff_codecs (Linux) does not have JBIG configured: ${jbig_line:-no COMPRESSION_JBIG line}"; status=1 ;;
esac
sed 's/^COMPRESSION_JBIG 34661 .*/COMPRESSION_JBIG 34661 not configured/' "$work/linux.txt" >"$work/expected.txt"
if ! diff "$work/expected.txt" "$work/windows.txt" >"$work/diff"; then
  echo "tiff_codecs.exe's list differs from Linux's with JBIG not configured (< expected, > Windows):"
  cat "$work/diff"
  status=1
fi
[ "$status" -eq 0 ] && echo "$(head -1 "$work/linux.txt"), codecs of both:" \
  $(awk '$3 == "configured," {sub(/^COMPRESSION_/, "", $1); print $1}' "$work/windows.txt") "(and JBIG on Linux only)"
exit "$status"
