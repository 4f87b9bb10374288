#!/usr/bin/env bash
# morvane.exe does what the Linux command does, under Wine, on pages that
# libtiff's own tools code from the sample page: the same --help; a PNG
# whose pixels are the Linux command's; a TIFF of two pages in many strips,
# FillOrder 2, written as a PBM per page through %d; `check --json` over
# clean, damaged and unreadable files at -j 1 and -j 4; and file names with
# spaces and letters outside ASCII, as INPUT and as OUTPUT.  Statuses,
# messages (after folding CR LF) and files must be the same.
#   test_exe_like_linux.sh LINUX_MORVANE EXE DLL WORK_DIR [WINEPREFIX]
# With EXE and DLL in one folder (a release unpacked), the exe runs where
# it is; else both are copied into WORK_DIR first.
set -uo pipefail
linux=$1 exe=$2 dll=$3 work=$4
# shellcheck source=../lib.sh
. "$(dirname "$0")/../lib.sh"
examples=$(cd "$(dirname "$0")/../../examples" && pwd)
rm -rf "$work" && mkdir -p "$work/fixtures"
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all WINEPREFIX=${5:-$work/wineprefix}
# Wine reads the arguments' file names in the locale's encoding.
export LC_ALL=C.UTF-8
unset TMPDIR
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i </dev/null >"$work/wineboot.log" 2>&1
if [ "$(dirname "$exe")" != "$(dirname "$dll")" ]; then
  mkdir -p "$work/bin" && cp "$exe" "$dll" "$work/bin/" && exe=$work/bin/morvane.exe
fi

# The fixtures, by libtiff's tools and netpbm: the sample page, and the
# same page mirrored as a second page of other rows.
f=$work/fixtures
cp "$examples/sample.t6" "$examples/sample.pbm" "$f/"
pamflip -lr "$f/sample.pbm" >"$f/mirror.pbm"
pnmtotiff -g4 "$f/sample.pbm" >"$f/one.tif" 2>/dev/null
pnmtotiff -g4 "$f/mirror.pbm" >"$f/mirror.tif" 2>/dev/null
tiffcp -c g4 -r 37 -f lsb2msb "$f/one.tif" "$f/mirror.tif" "$f/two.tif"
info=$(tiffinfo "$f/two.tif" 2>/dev/null)
[ "$(grep -c 'FillOrder: lsb-to-msb' <<<"$info")" -eq 2 ] && [ "$(grep -c 'Rows/Strip: 37' <<<"$info")" -eq 2 ] ||
  { echo "tiffcp did not write two pages of 37-row strips in FillOrder 2"; exit 1; }
# Damaged: a run of zero bits, no code of T.4, in the first page's strips.
cp "$f/one.tif" "$f/damaged.tif"
printf '\0\0\0\0\0\0\0\0' | dd of="$f/damaged.tif" bs=1 seek=2000 conv=notrunc status=none
# Unreadable: no TIFF at all, and a TIFF cut inside its first strip.
echo "not an image" >"$f/text.tif"
head -c 600 "$f/two.tif" >"$f/cut.tif"

# both NAME ARGS...: each command in a folder of its own holding copies of
# the fixtures; standard output in NAME.out, and the statuses and standard
# error compared (the check summary's pages per second aside).
both() {
  name=$1; shift
  for side in linux windows; do
    [ -d "$work/$side" ] || cp -r "$f" "$work/$side"
  done
  (cd "$work/linux" && "$linux" "$@" <"${stdin:-/dev/null}" >"$name.out" 2>"$name.err"; echo $? >"$name.status")
  (cd "$work/windows" && wine "$exe" "$@" <"${stdin:-/dev/null}" >"$name.out" 2>"$name.err"; echo $? >"$name.status")
  sed -i 's/\r$//' "$work/windows/$name.err" "$work/windows/$name.out"
  sed -i 's/[0-9.]* pages\/s/N pages\/s/' "$work/windows/$name.err" "$work/linux/$name.err"
  # Messages name files in the ANSI code page, which the console shows.
  if [ -n "${ansi:-}" ]; then
    iconv -f UTF-8 -t "$ansi" "$work/linux/$name.err" >"$work/linux/$name.ansi" && mv "$work/linux/$name.ansi" "$work/linux/$name.err"
  fi
  for file in "$name.status" "$name.err" "$name.out"; do
    if cmp -s "$work/linux/$file" "$work/windows/$file"; then ok; else
      bad "$name: $file differs"; diff "$work/linux/$file" "$work/windows/$file" | head -5; fi
  done
}
# same NAME FILE...: the files that both commands wrote are equal.
same() {
  local n=$1; shift
  for file in "$@"; do
    if [ -s "$work/windows/$file" ] && cmp -s "$work/linux/$file" "$work/windows/$file"; then ok; else
      bad "$n: $file differs or is missing"; fi
  done
}
# same_pixels NAME PNG REFERENCE: both PNGs read back on Linux give the
# same PBM, REFERENCE itself (pngtopnm writes a 1-bit PNG as a raw PBM).
same_pixels() {
  local n=$1 png=$2 reference=$3
  pngtopnm "$work/windows/$png" >"$work/windows/$png.pnm" 2>/dev/null && ok || bad "$n: the exe's $png is not a PNG"
  pngtopnm "$work/linux/$png" >"$work/linux/$png.pnm" 2>/dev/null
  if cmp -s "$work/linux/$png.pnm" "$work/windows/$png.pnm"; then ok; else bad "$n: $png's pixels differ"; fi
  if cmp -s "$reference" "$work/windows/$png.pnm"; then ok; else bad "$n: $png is not the page"; fi
}

# The same help: every format and subcommand.
both help --help
both check-help check --help

# PNG of a bare stream and of a TIFF page.
both png --width 1728 sample.t6 sample.png
same_pixels png sample.png "$f/sample.pbm"
both tiff-png --page 2 two.tif page2.png
same_pixels tiff-png page2.png "$f/mirror.pbm"

# The two-page TIFF, a PBM for each page.
both tiff two.tif 'page-%d.pbm'
same tiff page-1.pbm page-2.pbm
cmp -s "$work/windows/page-1.pbm" "$f/sample.pbm" && cmp -s "$work/windows/page-2.pbm" "$f/mirror.pbm" && ok ||
  bad "tiff: the pages are not the sample and its mirror"

# Standard input, a TIFF (copied into a temporary file that is gone at the
# end) or a bare stream (its first bytes, read to tell, still decoded).
stdin=$f/two.tif both tiff-stdin - 'stdin-%d.pbm'
same tiff-stdin stdin-1.pbm stdin-2.pbm
stdin=$f/sample.t6 both t6-stdin - stdin.png
same_pixels t6-stdin stdin.png "$f/sample.pbm"
temp=$(wine cmd /c echo %TEMP% </dev/null 2>/dev/null | tr -d '\r')
temp_unix=$(winepath -u "$temp" 2>/dev/null)
[ -n "$temp_unix" ] && [ -z "$(find "$temp_unix" -maxdepth 1 -name 'morvane-*' 2>/dev/null)" ] && ok ||
  bad "stdin: a file left in $temp"

# check over clean, damaged and unreadable files: the same JSON objects
# and status at any -j.  The Linux report must show each kind.
files=(two.tif sample.t6 damaged.tif text.tif cut.tif one.tif)
for j in 1 4; do
  both "check-j$j" check -j "$j" --json "${files[@]}"
  both "check-text-j$j" check -j "$j" "${files[@]}"
done
for kind in clean damaged unreadable; do
  grep -q "\"result\":\"$kind\"" "$work/linux/check-j1.out" && ok || bad "check: the Linux report has no $kind page"
done
[ "$(cat "$work/linux/check-j1.status")" = 2 ] && ok || bad "check: status $(cat "$work/linux/check-j1.status")"

# Names with spaces and letters outside ASCII, read and written, bare
# stream and TIFF alike, and in check's report (JSON is UTF-8); messages
# have them in Windows-1252, Wine's code page for this locale.
ansi=WINDOWS-1252
for side in linux windows; do
  cp "$f/sample.t6" "$work/$side/Ωmega scan.t6"
  cp "$f/two.tif" "$work/$side/café à deux.tif"
done
both names-t6 --width 1728 "Ωmega scan.t6" "página ñ.pbm"
same names-t6 "página ñ.pbm"
both names-png --width 1728 "Ωmega scan.t6" "página ñ.png"
same_pixels names-png "página ñ.png" "$f/sample.pbm"
both names-tiff "café à deux.tif" "Ωmega %d.pbm"
same names-tiff "Ωmega 1.pbm" "Ωmega 2.pbm"
both names-check check -j 2 --json "café à deux.tif" "Ωmega scan.t6"
grep -q '"file":"café à deux.tif","page":2' "$work/windows/names-check.out" && ok ||
  bad "names-check: the name is not in the report as given"

summary "exe like linux"
