#!/usr/bin/env bash
# The recipe of docs/check.md for a bare stream out of a Group 4 TIFF,
# followed on TIFFs that libtiff's tiffcp makes of the sample page, in both
# fill orders and both photometric interpretations: each decodes to the
# source image.
#   test_recipe.sh MORVANE EXAMPLES_DIR WORK_DIR
set -euo pipefail
tool=$1 examples=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
for photometric in miniswhite minisblack; do
  for fill in msb2lsb lsb2msb; do
    pnmtotiff "-$photometric" "$examples/sample.pbm" >"$work/plain.tif" 2>/dev/null
    tiffcp -c g4 -r 2287 -f "$fill" "$work/plain.tif" "$work/g4.tif"
    read -r width rows invert < <("$examples/tiff-strip.sh" "$work/g4.tif" "$work/page.t6")
    "$tool" --quiet --width "$width" --format pbm "$work/page.t6" "$work/page.pbm"
    if [ "$invert" = 1 ]; then pnminvert "$work/page.pbm" >"$work/shown.pbm"; else cp "$work/page.pbm" "$work/shown.pbm"; fi
    if ! cmp -s "$work/shown.pbm" "$examples/sample.pbm"; then
      echo "FAIL $photometric, $fill: the decoded page differs from the source"; exit 1
    fi
    [ "$rows" = 2287 ] || { echo "FAIL $photometric, $fill: $rows rows"; exit 1; }
    echo "ok $photometric, $fill"
  done
done
