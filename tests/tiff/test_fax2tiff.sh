#!/usr/bin/env bash
# libtiff's fax2tiff as an oracle for bare Group 3 streams: the rows it
# reads, the bad rows it reports (-v, and the BadFaxLines tags it writes)
# and the rows its decoder names in its messages, against morvane's
# decoding of the same stream (--coding g3 / g3-2d, its messages and
# summary).  The streams: pages libtiff codes (tiffcp), and damaged
# streams written as code words.
#   test_fax2tiff.sh MORVANE EXAMPLES_DIR WORK_DIR
#
# Where the two count differently by design:
# - fax2tiff reports 0 bad rows, BadFaxLines 0 and CleanFaxData 0 (clean)
#   on any stream.  Its row loop counts a row bad only when libtiff's row
#   decoder returns 0, and libtiff's Group 3 decoders return 1 after a bad
#   code word (reported, the row filled in) and -1 at the end of the data,
#   never 0.  The damage shows only in libtiff's messages, one or more per
#   damaged row, naming its line (from 0): those rows are the count to
#   compare.
# - fax2tiff knows no RTC: it decodes to the end of the data, and RTC's
#   six EOLs give five more rows (white, each with a "Premature EOL").
#   morvane ends the page at RTC.
# - A damaged row is libtiff's partial decoding of it, filled out white;
#   morvane writes it as the row above.  Only the good rows are compared.
# - fax2tiff's default bit order is LSB first (-L): an MSB-first stream
#   needs -M, or every row is misread.
set -uo pipefail
tool=$1 examples=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
# shellcheck source=../bits.sh
. "$here/../bits.sh"
# shellcheck source=../lib.sh
. "$here/../lib.sh"
for program in fax2tiff tiffcp tiffdump pnmtotiff tifftopnm pamcut; do
  command -v "$program" >/dev/null || { echo "SKIP: no $program"; exit 0; }
done

# A tag's value in a TIFF, when it has one.
tag() { tiffdump "$1" | sed -n "s/^[A-Za-z]* ($2) [A-Z0-9]* ([0-9]*) 1<\([0-9]*\)>.*/\1/p" | head -n 1; }

# compare NAME STREAM WIDTH CODING FAX2TIFF_FLAGS [FAX2TIFF_STREAM]: both
# decoders on STREAM (fax2tiff on its own copy, in another bit order,
# where given); their figures must agree as the notes above say.  Leaves
# morvane's rows in NAME.pbm and fax2tiff's in NAME.fax2tiff.pbm.
compare() {
  local name=$1 stream=$2 width=$3 coding=$4 flags=$5 theirs=${6:-$2}
  # shellcheck disable=SC2086
  fax2tiff -v $flags -X "$width" -o "$name.tif" "$theirs" 2>"$name.fax2tiff.log"
  "$tool" --coding "$coding" --width "$width" "$stream" "$name.pbm" 2>"$name.morvane.log"
  local their_rows their_bad their_run
  their_rows=$(sed -n 's/^\([0-9]*\) rows in input$/\1/p' "$name.fax2tiff.log")
  their_bad=$(sed -n 's/^\([0-9]*\) total bad rows$/\1/p' "$name.fax2tiff.log")
  their_run=$(sed -n 's/^\([0-9]*\) max consecutive bad rows$/\1/p' "$name.fax2tiff.log")
  local summary our_rows our_bad our_run
  summary=$(grep '^morvane: ' "$name.morvane.log")
  our_rows=$(sed -n 's/^morvane: \([0-9]*\) rows\? decoded.*/\1/p' <<<"$summary")
  our_bad=$(sed -n 's/.* decoded, \([0-9]*\) damaged rows\{0,1\} (at most \([0-9]*\) in a row).*/\1/p' <<<"$summary")
  our_run=$(sed -n 's/.* decoded, \([0-9]*\) damaged rows\{0,1\} (at most \([0-9]*\) in a row).*/\2/p' <<<"$summary")
  [ -n "$our_bad" ] || { our_bad=0 our_run=0; }
  # A page that ends by RTC has five rows more for fax2tiff.  (libtiff's
  # own coder writes no RTC.)
  local rtc_rows=0
  [[ $summary == *", RTC" ]] && rtc_rows=5
  [ "$their_rows" = $((our_rows + rtc_rows)) ] && ok || bad "$name: fax2tiff read $their_rows rows, morvane $our_rows (+ $rtc_rows of RTC)"
  # fax2tiff's own count, and its tags, are 0 whatever the damage.
  [ "$their_bad" = 0 ] && [ "$their_run" = 0 ] && ok || bad "$name: fax2tiff counted $their_bad bad rows ($their_run in a row)"
  [ "$(tag "$name.tif" 326)/$(tag "$name.tif" 327)/$(tag "$name.tif" 328)" = 0/0/0 ] && ok ||
    bad "$name: BadFaxLines/CleanFaxData/ConsecutiveBadFaxLines $(tag "$name.tif" 326)/$(tag "$name.tif" 327)/$(tag "$name.tif" 328)"
  # The rows libtiff's messages name, before RTC, are morvane's damaged rows.
  grep -oE ' at line [0-9]+ ' "$name.fax2tiff.log" | awk -v n="$our_rows" '$3 + 1 <= n { print $3 + 1 }' | sort -un >"$name.their_rows"
  sed -n 's/.* row \([0-9]*\), byte .*/\1/p' "$name.morvane.log" | sort -un >"$name.our_rows"
  cmp -s "$name.their_rows" "$name.our_rows" && ok ||
    bad "$name: libtiff names rows $(tr '\n' ' ' <"$name.their_rows"), morvane $(tr '\n' ' ' <"$name.our_rows")"
  # morvane also counts the 2D rows decoded against a damaged row, to the
  # next 1D row, which have no message: its figures for 2D are checked below.
  if [ "$coding" = g3 ]; then
    [ "$(wc -l <"$name.our_rows")" = "$our_bad" ] && ok || bad "$name: morvane's count $our_bad and its messages differ"
    # The longest run of the rows libtiff names.
    local run
    run=$(awk 'NR == 1 || $1 != last + 1 { r = 0 } { r++; if (r > m) m = r; last = $1 } END { print m + 0 }' "$name.their_rows")
    [ "$run" = "$our_run" ] && ok || bad "$name: libtiff's rows run $run in a row, morvane's $our_run"
  fi
  # The good rows are the same rows.
  tifftopnm "$name.tif" 2>/dev/null | pamcut -top 0 -height "$our_rows" >"$name.fax2tiff.pbm"
  local stride=$(((width + 7) / 8))
  tail -c "+$(($(head -n 2 "$name.pbm" | wc -c) + 1))" "$name.pbm" >"$name.our.raw"
  tail -c "+$(($(head -n 2 "$name.fax2tiff.pbm" | wc -c) + 1))" "$name.fax2tiff.pbm" >"$name.their.raw"
  [ "$(wc -c <"$name.our.raw")" = "$(wc -c <"$name.their.raw")" ] && ok || bad "$name: the images differ in size"
  cmp -l "$name.our.raw" "$name.their.raw" | awk -v s="$stride" '{ print int(($1 - 1) / s) + 1 }' | sort -un >"$name.differ"
  [ -z "$(comm -23 "$name.differ" "$name.our_rows")" ] && ok ||
    bad "$name: good rows differ: $(comm -23 "$name.differ" "$name.our_rows" | head -n 5 | tr '\n' ' ')"
}

# Pages libtiff codes: the sample page as 1D, 2D and 2D with fill bits, in
# both bit orders, one strip each; the strip is the raw stream.
pnmtotiff -miniswhite -none "$examples/sample.pbm" >page.tif 2>/dev/null || bad "pnmtotiff"
for c in "g3:1d msb2lsb g3 -M -1" "g3:2d lsb2msb g3-2d -L -2" "g3:2d:fill msb2lsb g3-2d -M -2 -A"; do
  read -r scheme order coding flags <<<"$c"
  name=${scheme//:/-}-$order
  tiffcp -c "$scheme" -f "$order" -r 100000 page.tif "$name.tif.in" || bad "tiffcp -c $scheme"
  tail -c +$(($(tag "$name.tif.in" 273) + 1)) "$name.tif.in" | head -c "$(tag "$name.tif.in" 279)" >"$name.raw"
  if [ "$order" = lsb2msb ]; then  # morvane reads the first bit as the top one
    perl -pe 'BEGIN { $/ = \1 } $_ = pack("b8", unpack("B8", $_))' "$name.raw" >"$name.g3"
  else
    cp "$name.raw" "$name.g3"
  fi
  compare "$name" "$name.g3" 1728 "$coding" "$flags" "$name.raw"
  cmp -s "$name.pbm" "$examples/sample.pbm" && ok || bad "$name: morvane's rows are not the page's"
  cmp -s "$name.fax2tiff.pbm" "$examples/sample.pbm" && ok || bad "$name: fax2tiff's rows are not the page's"
done

# Damaged streams at 1728 pixels.  White 1728: 010011011 00110101; white
# 100: 11011 00010101; white 1700: 011000 00010101; black 100: 0000001111
# 000011010100.
white="010011011 00110101"
rtc="EOL EOL EOL EOL EOL EOL"
# Row 2: eight zeros and a 1, no code.  Row 4: white 100, then an EOL.
# Row 6: white 1700 and black 100, past the width.
bits "EOL $white EOL 000000001 EOL $white EOL 11011 00010101 EOL $white EOL 011000 00010101 0000001111 000011010100 EOL $white $rtc" >damaged-1d.g3
compare damaged-1d damaged-1d.g3 1728 g3 "-M -1"
# 2D, a tag bit before each row.  Row 3: eight zeros and a 1, no mode
# code.  Row 4: VR1 under the reference row's end, a1 past the width.
# Rows 3 and 4 in a row; row 5, a 2D row decoded against row 4, is damaged
# too (libtiff names no fault in it).
bits "EOL 1 $white EOL 0 1 EOL 0 000000001 EOL 0 011 EOL 0 1 EOL 1 $white EOL 1 EOL 1 EOL 1 EOL 1 EOL 1 EOL 1" >damaged-2d.g3
compare damaged-2d damaged-2d.g3 1728 g3-2d "-M -2"
# The morvane figures themselves, so that a compare of nothing with
# nothing passes nothing.
grep -qF 'morvane: 7 rows decoded, 3 damaged rows (at most 1 in a row), RTC' damaged-1d.morvane.log && ok || bad "damaged-1d: $(cat damaged-1d.morvane.log)"
grep -qF 'morvane: 6 rows decoded, 3 damaged rows (at most 3 in a row), RTC' damaged-2d.morvane.log && ok || bad "damaged-2d: $(cat damaged-2d.morvane.log)"
summary fax2tiff
