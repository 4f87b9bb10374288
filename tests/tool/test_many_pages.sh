#!/usr/bin/env bash
# One file a page, for many pages: every page whole under its own name,
# nothing left beside them, and the disk synced once a batch of files
# (strace counts the syncs), not twice a file; a page file that cannot be
# written costs that page only.
#   test_many_pages.sh MORVANE EXAMPLES_DIR WORK_DIR
set -uo pipefail
tool=$1 examples=$2 work=$3
# shellcheck source=../lib.sh
. "$(dirname "$0")/../lib.sh"
rm -rf "$work" && mkdir -p "$work/out"
trap 'rm -rf "$work"' EXIT
pages=2500
# A TIFF of 2,500 one-row pages by libtiff's tools: pnmtotiff codes the
# row, tiffcp chains the copies.
pnmcut -top 1000 -height 1 "$examples/sample.pbm" >"$work/row.pbm" &&
  pnmtotiff -g4 "$work/row.pbm" >"$work/row.tif" 2>/dev/null &&
  (cd "$work" && tiffcp $(yes row.tif | head -n 50) fifty.tif && tiffcp $(yes fifty.tif | head -n 50) pages.tif) ||
  { echo "FAIL making the TIFF (netpbm, libtiff-tools)"; exit 1; }
nothing_beside() { [ -z "$(find "$work/out" -name '.*.morvane-*')" ]; }
# Every page file equals the row as netpbm has it.
all_pages() {
  local n sums
  n=$(find "$work/out" -name 'page-*.pbm' | wc -l)
  sums=$(cd "$work/out" && md5sum page-*.pbm | awk '{print $1}' | sort -u)
  [ "$n" -eq "$1" ] && [ "$sums" = "$(md5sum <"$work/row.pbm" | awk '{print $1}')" ]
}

"$tool" --quiet "$work/pages.tif" "$work/out/page-%05d.pbm" 2>"$work/err"
[ $? -eq 0 ] && ok || { bad "$pages pages: status"; cat "$work/err"; }
all_pages $pages && ok || bad "$pages pages: not every page file whole"
nothing_beside && ok || bad "$pages pages: temporary files left"

if command -v strace >/dev/null && strace -f -o /dev/null true 2>/dev/null; then
  rm -f "$work"/out/*
  strace -f -c -o "$work/calls" -e trace=fsync,fdatasync,syncfs,sync,rename,renameat,renameat2 \
    "$tool" --quiet "$work/pages.tif" "$work/out/page-%05d.pbm" 2>"$work/err"
  syncs=$(awk '$NF ~ /^(fsync|fdatasync|syncfs|sync)$/ {s += $4} END {print s + 0}' "$work/calls")
  renames=$(awk '$NF ~ /^rename/ {s += $4} END {print s + 0}' "$work/calls")
  # Three batches of at most 1,000 files, each one sync of the file system.
  [ "$syncs" -ge 1 ] && [ "$syncs" -le 6 ] && ok || bad "$pages pages took $syncs syncs"
  [ "$renames" -eq $pages ] && ok || bad "$pages pages, $renames renames"
  all_pages $pages && ok || bad "$pages pages under strace: not every page file whole"
else
  echo "SKIP the count of syncs: no strace"
fi

# A page whose name is a folder: that page is not written (status 2), the
# others are.
rm -f "$work"/out/*
mkdir "$work/out/page-00007.pbm"
"$tool" --quiet "$work/pages.tif" "$work/out/page-%05d.pbm" 2>"$work/err"
[ $? -eq 2 ] && ok || bad "a page that cannot be written: status"
grep -qF "cannot write $work/out/page-00007.pbm" "$work/err" && ok || { bad "its message:"; cat "$work/err"; }
rmdir "$work/out/page-00007.pbm"
[ "$(find "$work/out" -name 'page-*.pbm' | wc -l)" -eq $((pages - 1)) ] && ok || bad "the other pages not all written"
nothing_beside && ok || bad "a page that cannot be written: temporary files left"

summary
