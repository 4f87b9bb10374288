#!/usr/bin/env bash
# A Group 3 page that claims 100,000,000 columns in a few bytes of 2D codes,
# as a TIFF and as a PDF: checked under --memory 64M, and decoded, its rows
# the codes' rows.  The codec's lists hold the changes the data can code,
# not 8 bytes a column (800 MB at this width); the rows themselves take
# 12.5 MB each.
#   test_group3_wide.sh MORVANE WORK_DIR
# MORVANE_NO_MEMORY_LIMIT=1 (AddressSanitizer takes no address-space
# limit): the same without the limits.
set -uo pipefail
tool=$1 work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work"
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
# shellcheck source=../bits.sh
. "$here/../bits.sh"
passed=0 failed=0
ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); echo "FAIL $*"; }
run() {
  local want=$1; shift
  "$@" >out 2>err
  local got=$?
  [ "$got" -eq "$want" ] && ok || { bad "$* gave status $got, wanted $want"; head -c 2000 err; }
}
memory=(--memory 64M)
[ "${MORVANE_NO_MEMORY_LIMIT:-}" = 1 ] && memory=()

width=100000000
# 2D rows (tag 0) against the white row above the first: H W0 B10 and V0 to
# the width (black 0..9); V0 V0 V0 (the same); VR1 VR1 V0 (black 1..10);
# pass over it, VL3 from the width, V0 (the last 3 pixels black).
bits "EOL 0 001 00110101 0000100 1 EOL 0 1 1 1 EOL 0 011 011 1 EOL 0 0001 0000010 1" >rows.g3
stride=$((width / 8))
{ printf 'P4\n%d 4\n' $width
  printf '\xff\xc0'; head -c $((stride - 2)) /dev/zero
  printf '\xff\xc0'; head -c $((stride - 2)) /dev/zero
  printf '\x7f\xe0'; head -c $((stride - 2)) /dev/zero
  head -c $((stride - 1)) /dev/zero; printf '\x07'; } >want.pbm

# A little-endian TIFF: Compression 3, T4Options 1 (2D), one strip.
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16 & 65535)); }
entry() { le16 "$1"; le16 "$2"; le32 1; if [ "$2" = 3 ]; then le16 "$3"; le16 0; else le32 "$3"; fi; }
size=$(stat -c %s rows.g3)
{ printf 'II*\0'; le32 8; le16 10
  entry 256 4 $width; entry 257 4 4; entry 258 3 1; entry 259 3 3; entry 262 3 0
  entry 273 4 134; entry 277 3 1; entry 278 4 4; entry 279 4 "$size"; entry 292 4 1
  le32 0; cat rows.g3; } >wide.tif

# A PDF of one page painting the image, its cross-reference table counted.
offsets=()
object() { offsets+=("$(stat -c %s wide.pdf)"); cat >>wide.pdf; }
printf '%%PDF-1.4\n' >wide.pdf
object <<<'1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj'
object <<<'2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj'
object <<<'3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 72] /Resources << /XObject << /Im1 4 0 R >> >> /Contents 5 0 R >> endobj'
object < <(echo "4 0 obj << /Type /XObject /Subtype /Image /Width $width /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K 1 /Columns $width /Rows 4 /EndOfLine true >> /Length $size >> stream"
  cat rows.g3; printf '\nendstream endobj\n')
content='q 612 0 0 72 0 0 cm /Im1 Do Q'
object < <(printf '5 0 obj << /Length %d >> stream\n%s\nendstream endobj\n' ${#content} "$content")
xref=$(stat -c %s wide.pdf)
{ printf 'xref\n0 6\n0000000000 65535 f \n'
  for o in "${offsets[@]}"; do printf '%010d 00000 n \n' "$o"; done
  printf 'trailer << /Size 6 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' "$xref"; } >>wide.pdf
if command -v qpdf >/dev/null; then
  qpdf --check wide.pdf >qpdf.out 2>&1 && ok || { bad "qpdf --check wide.pdf"; cat qpdf.out; }
fi

for file in wide.tif wide.pdf; do
  run 0 "$tool" check --json "${memory[@]}" "$file"
  for field in '"rows":4,"result":"clean"' '"ending":"all 4 rows clean"'; do
    [[ $(cat out) == *"$field"* ]] && ok || bad "$file: no $field in $(cat out) $(cat err)"
  done
done
# Decoded, its rows (50 MB) are the memory it takes.
decode_memory=(--memory 256M)
[ "${MORVANE_NO_MEMORY_LIMIT:-}" = 1 ] && decode_memory=()
run 0 "$tool" --quiet "${decode_memory[@]}" wide.pdf pdf.pbm
cmp -s pdf.pbm want.pbm && ok || bad "wide.pdf: the rows differ from the codes' rows"
# The TIFF's decoding in 256 MiB of address space: its rows and the command.
if [ "${MORVANE_NO_MEMORY_LIMIT:-}" = 1 ]; then
  run 0 "$tool" --quiet wide.tif tif.pbm
else
  run 0 bash -c 'ulimit -v 262144 && exec "$@"' - "$tool" --quiet wide.tif tif.pbm
fi
cmp -s tif.pbm want.pbm && ok || bad "wide.tif: the rows differ from the codes' rows"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
