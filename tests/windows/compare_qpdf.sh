#!/usr/bin/env bash
# The Windows build's libqpdf (scripts/build-mingw-deps, for morvane.exe's
# PDF input) reads PDFs as Debian's libqpdf does: qpdf_listing.exe under
# Wine gives, for each PDF below, the listing and status that qpdf_listing
# built against Debian's libqpdf gives, line for line; and it imports from
# KERNEL32 and msvcrt only (libqpdf, zlib, libjpeg-turbo, libgcc and
# libstdc++ are linked in; no ADVAPI32 for an OS random source).
# The PDFs are made here by peers: tiff2pdf (libtiff) from Group 4 TIFFs
# that pnmtotiff (netpbm) codes, and from a grey page in Flate; qpdf's
# command from those: a JPEG (DCT) page (--optimize-images), all pages in
# one file with object streams, and that file encrypted (AES-256, RC4).
# Status 77 (skipped) where the Windows build has no qpdf_listing.exe (no
# libqpdf in MORVANE_DEPS_PREFIX).
#   compare_qpdf.sh LINUX_QPDF_LISTING WIN_BUILD_DIR x86|x64 SAMPLE_PBM WORK_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
linux=$1 win=$2 machine=$3 sample=$4 work=$5
exe=$win/tests/windows/qpdf_listing.exe
if [ ! -f "$exe" ]; then
  echo "no $exe (configure the cross build with a MORVANE_DEPS_PREFIX that has libqpdf): skipped"
  exit 77
fi
for tool in pnmtotiff pbmmake pgmramp pgmnoise tiffcp tiff2pdf qpdf; do
  command -v "$tool" >/dev/null || { echo "no $tool (scripts/install-deps: build, test and windows)"; exit 1; }
done
rm -rf "$work" && mkdir -p "$work/pdf" "$work/linux" "$work/windows"
trap 'rm -rf "$work"' EXIT
status=0

# shellcheck source=pe.sh
. "$here/pe.sh"
dump=$(objdump -p "$exe")
pe_machine "$dump" "$exe" "$machine"
pe_imports "$dump" "$exe" kernel32.dll msvcrt.dll
[ "$status" -eq 0 ] && echo "$exe ($format): imports" $imports

cd "$work/pdf" || exit 1
make_pdfs() {
  pnmtotiff -g4 "$sample" >page1.tif &&
    pbmmake -g 200 120 | pnmtotiff -g4 -rowsperstrip 16 >page2.tif &&
    tiffcp page1.tif page2.tif g4.tif && tiff2pdf -o g4.pdf g4.tif &&
    pgmramp -diag 90 60 | pnmtotiff -none >ramp.tif && tiff2pdf -z -o flate.pdf ramp.tif &&
    pgmnoise -randomseed=7 90 60 | pnmtotiff -none >noise.tif && tiff2pdf -z -o noise.pdf noise.tif &&
    qpdf --optimize-images --oi-min-width=0 --oi-min-height=0 --oi-min-area=0 noise.pdf dct.pdf &&
    qpdf --empty --pages g4.pdf flate.pdf dct.pdf -- --object-streams=generate --deterministic-id all.pdf &&
    qpdf --encrypt morvane owner 256 -- all.pdf aes256.pdf &&
    qpdf --allow-weak-crypto --encrypt morvane owner 128 --use-aes=n -- all.pdf rc4.pdf &&
    # Damaged: the cross-reference table and trailer cut off; the table
    # alone taken out; every offset of the table 10 bytes short (a comment
    # put after the header).
    head -c "$(LC_ALL=C grep -abo '^xref' g4.pdf | cut -d: -f1)" g4.pdf >cut.pdf &&
    LC_ALL=C sed '/^xref/,/^trailer/{/^trailer/!d}' g4.pdf >no-xref.pdf &&
    { head -1 g4.pdf && echo '%morvane.' && tail -n +2 g4.pdf; } >shifted.pdf
}
make_pdfs >"$work/make.log" 2>&1 || { echo "the PDFs could not be made:"; cat "$work/make.log"; exit 1; }
grep -q '/DCTDecode' <(qpdf --qdf --object-streams=disable dct.pdf -) ||
  { echo "qpdf --optimize-images left dct.pdf with no DCT image"; status=1; }
cp ./*.pdf g4.tif "$work/windows/"

# The cases: a name, the file, its password ("-": none), the status
# qpdf_listing must end with, and whether qpdf must warn.
cases=(
  "g4 g4.pdf - 0 no"                   # tiff2pdf's two Group 4 pages: CCITTFax, K -1
  "all all.pdf - 0 no"                 # Group 4, Flate and DCT pages, object streams
  "aes256 aes256.pdf morvane 0 no"     # the same, AES-256 with a user password
  "rc4 rc4.pdf morvane 0 no"           # the same, 128-bit RC4
  "no-password aes256.pdf - 1 no"      # no password given: not opened
  "cut cut.pdf - 1 yes"                # no xref table, no trailer: not opened
  "no-xref no-xref.pdf - 0 yes"        # no xref table: rebuilt from the objects
  "shifted shifted.pdf - 0 yes"        # the xref's offsets wrong: rebuilt
  "not-pdf g4.tif - 1 yes"             # a TIFF: no PDF header
)
export WINEDEBUG=-all WINEPREFIX="$win/wineprefix"
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i </dev/null >"$work/wineboot.log" 2>&1
cp "$exe" "$work/windows/"
for c in "${cases[@]}"; do
  read -r name file password want warns <<<"$c"
  args=("$file")
  [ "$password" = - ] || args+=("$password")
  (cd "$work/pdf" && "$linux" "${args[@]}" >"$work/linux/$name.txt" 2>"$work/linux/$name.err")
  l=$?
  (cd "$work/windows" && wine qpdf_listing.exe "${args[@]}" </dev/null >"$work/windows/$name.out" \
    2>"$work/windows/$name.err")
  w=$?
  tr -d '\r' <"$work/windows/$name.out" >"$work/windows/$name.txt"
  [ "$l" -eq "$want" ] || { echo "$name: qpdf_listing (Linux) ended with status $l, not $want:";
    cat "$work/linux/$name.txt" "$work/linux/$name.err"; status=1; }
  [ "$w" -eq "$l" ] || { echo "$name: qpdf_listing.exe ended with status $w, Linux's with $l:";
    cat "$work/windows/$name.err"; status=1; }
  warnings=$(sed -n 's/^\([0-9]*\) warnings$/\1/p' "$work/linux/$name.txt")
  if [ "$warns" = yes ] && [ "${warnings:-0}" -eq 0 ]; then
    echo "$name: qpdf gave no warning on a damaged file"; status=1
  elif [ "$warns" = no ] && [ "${warnings:-0}" -ne 0 ]; then
    echo "$name: qpdf warned:"; grep '^warning: ' "$work/linux/$name.txt"; status=1
  fi
  if ! diff "$work/linux/$name.txt" "$work/windows/$name.txt" >"$work/$name.diff"; then
    echo "$name: qpdf_listing.exe's listing differs from Linux's (< Linux, > Windows):"
    cat "$work/$name.diff"
    status=1
  fi
done
# Decryption gives the pages and streams of the file encrypted (at other
# offsets in the file).
pages() { sed -e 1,2d -e 's/ (offset [0-9]*)//' "$1"; }
for name in aes256 rc4; do
  if ! diff <(pages "$work/linux/all.txt") <(pages "$work/linux/$name.txt") >"$work/$name-plain.diff"; then
    echo "$name: the pages read differ from those of the file unencrypted:"; cat "$work/$name-plain.diff"; status=1
  fi
done
# Each kind of image is there, and qpdf decodes all but the fax pages.
for want in "/Filter /CCITTFaxDecode /DecodeParms << /Columns 1728 /K -1 /Rows 2287 >>" "/Filter /FlateDecode" \
            "/Filter /DCTDecode"; do
  grep -qF -- "$want" "$work/linux/all.txt" || { echo "all.pdf's listing has no \"$want\""; status=1; }
done
[ "$(grep -c '^    decoded: ' "$work/linux/all.txt")" -eq 2 ] && [ "$(grep -c '^    not decoded: ' "$work/linux/all.txt")" -eq 2 ] ||
  { echo "all.pdf: not 2 images decoded and 2 (the fax pages) not:"; cat "$work/linux/all.txt"; status=1; }
[ "$status" -eq 0 ] && echo "$(head -1 "$work/linux/all.txt"): the same listings on Linux and Windows for" \
  $(for c in "${cases[@]}"; do echo "${c%% *}"; done)
exit "$status"
