#!/usr/bin/env bash
# morvane.exe's TIFF input and check under Wine against the Linux command,
# on make_tiffs' TIFFs: every page equal to libtiff's, the same statuses
# and messages (after folding CR LF) for every refusal and fault, the same
# report of check.  Skipped (status 0, with a note) when morvane.exe was
# built without libtiff.
#   test_exe_tiff.sh LINUX_MORVANE MAKE_TIFFS WIN32_BUILD_DIR WORK_DIR
set -uo pipefail
linux=$1 make_tiffs=$2 win32=$3 work=$4
rm -rf "$work" && mkdir -p "$work/in"
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all WINEPREFIX="$win32/wineprefix"
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i </dev/null >"$work/wineboot.log" 2>&1
cp "$win32/morvane.dll" "$win32/tools/morvane.exe" "$work/in/"
"$make_tiffs" "$work/in" || { echo "FAIL make_tiffs"; exit 1; }
cd "$work/in" || exit 1
if ! wine morvane.exe --help </dev/null 2>/dev/null | grep -q "morvane check"; then
  echo "morvane.exe has no TIFF input (configure the cross build with MORVANE_LIBTIFF_PREFIX): skipped"
  exit 0
fi
passed=0 failed=0
ok() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL $*"; }
# both NAME ARGS...: the two commands on the same files; status and
# standard error compared, standard output kept in NAME.linux and NAME.exe.
both() {
  local name=$1; shift
  "$linux" "$@" >"$work/$name.linux" 2>"$work/$name.linux.err"; local l=$?
  wine morvane.exe "$@" </dev/null >"$work/$name.exe" 2>"$work/$name.exe.err"; local w=$?
  # The summary's pages per second is the one figure that may differ.
  sed -i 's/\r$//; s/[0-9.]* pages\/s/N pages\/s/' "$work/$name.exe.err"
  sed -i 's/[0-9.]* pages\/s/N pages\/s/' "$work/$name.linux.err"
  [ "$l" -eq "$w" ] && ok || fail "$name: status $w, Linux $l"
  cmp -s "$work/$name.linux.err" "$work/$name.exe.err" && ok ||
    { fail "$name: messages differ"; diff "$work/$name.linux.err" "$work/$name.exe.err" | head -5; }
}
while IFS=$'\t' read -r kind file pages _; do
  case "$kind" in
  good)
    both "$file" "$file" "exe-$file-%d.pbm"
    for ((p = 1; p <= pages; p++)); do
      cmp -s "exe-$file-$p.pbm" "$file.$p.pbm" && ok || fail "$file page $p differs from libtiff's"
    done ;;
  *) both "$file" "$file" x.pbm ;;
  esac
done <manifest.tsv
both check check --json ./*.tif
cmp -s "$work/check.linux" <(sed 's/\r$//' "$work/check.exe") && ok || fail "check reports differ"
echo "exe tiff: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
