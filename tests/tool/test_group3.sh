#!/usr/bin/env bash
# The command on bare Group 3 streams (--coding): netpbm's pbmtog3 codes
# pages, morvane reads them back to the same image as g3topbm does; a
# damaged stream, written as code words, with its messages, summary and
# status; the options' errors.
#   test_group3.sh MORVANE EXAMPLES_DIR WORK_DIR
set -uo pipefail
tool=$1 examples=$2 work=$3
# shellcheck source=../lib.sh
. "$(dirname "$0")/../lib.sh"
run_out=$work/out run_err=$work/err run_shown=2000  # the runs' streams, in the folder the test works in
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
# shellcheck source=../bits.sh
. "$(dirname "$0")/../bits.sh"

# Pages: the sample fax page, a dithered ramp and a page of lone dots, at
# the fax width (pbmtog3 codes 1728 pixels a row) and at their own.
cp "$examples/sample.pbm" sample.pbm
pgmramp -lr 1728 300 | pamditherbw -threshold 2>/dev/null | pamtopnm >ramp.pbm
pgmramp -diag 640 200 | pamditherbw -floyd 2>/dev/null | pamtopnm >floyd.pbm
for page in sample ramp floyd; do
  width=$(sed -n 2p "$page.pbm" | cut -d' ' -f1)
  pbmtog3 -nofixedwidth "$page.pbm" >"$page.g3" 2>/dev/null || bad "pbmtog3 $page"
  g3topbm -width "$width" "$page.g3" >"$page.g3topbm.pbm" 2>/dev/null || bad "g3topbm $page"
  run 0 "$tool" --coding g3 --width "$width" "$page.g3" "$page.out.pbm"
  cmp -s "$page.out.pbm" "$page.pbm" && ok || bad "$page: the rows differ from the page pbmtog3 coded"
  cmp -s "$page.out.pbm" "$page.g3topbm.pbm" && ok || bad "$page: the rows differ from g3topbm's"
  rows=$(sed -n 2p "$page.pbm" | cut -d' ' -f2)
  [ "$(cat err)" = "morvane: $rows rows decoded, clean, RTC" ] && ok || { bad "$page: the summary"; cat err; }
  # From standard input, and as raw rows.
  run 0 "$tool" --quiet --coding g3 --width "$width" - - <"$page.g3"
  cmp -s out <(tail -c +$(($(head -n 2 "$page.pbm" | wc -c) + 1)) "$page.pbm") && ok || bad "$page: raw rows from standard input"
done

# A damaged stream at width 8.  White codes: 2 0111, 3 1000, 4 1011, 8
# 10011; black: 3 10, 4 011.  Row 2 has eight zeros and a 1, no code; row
# 3 has codes after its width before the next EOL, which starts row 4.
# Each damaged row is the row above it.
bits "EOL 1011 011 EOL 000000001 EOL 0111 10 1000 0111 10 1000 EOL 10011 EOL EOL EOL EOL EOL EOL" >damaged.g3
run 1 "$tool" --coding g3 --width 8 damaged.g3 damaged.pbm
[ "$(cat err)" = "bad white run code in row 2, byte 4, skipping to EOL
codes after the width in row 3, byte 8, skipping to EOL
morvane: 4 rows decoded, 2 damaged rows (at most 2 in a row), RTC" ] && ok || { bad "damaged: messages"; cat err; }
printf 'P4\n8 4\n\x0f\x0f\x0f\x00' | cmp -s - damaged.pbm && ok || bad "damaged: rows"
# One row (white 4, black 4), then RTC: the summary in the singular.
bits "EOL 1011 011 EOL EOL EOL EOL EOL EOL" >one.g3
run 0 "$tool" --coding g3 --width 8 one.g3 one.pbm
[ "$(cat err)" = "morvane: 1 row decoded, clean, RTC" ] && ok || { bad "one row: the summary"; cat err; }

# Two-dimensional: tag 1 before a 1D row, tag 0 before a 2D row (V0 V0:
# the row above again; VR1 V0: black from one pixel further).
bits "EOL 1 1011 011 EOL 0 1 1 EOL 0 011 1 EOL 1 EOL 1 EOL 1 EOL 1 EOL 1 EOL 1" >twod.g3
run 0 "$tool" --coding g3-2d --width 8 twod.g3 twod.pbm
printf 'P4\n8 3\n\x0f\x0f\x07' | cmp -s - twod.pbm && ok || bad "g3-2d: rows"
# CCITT RLE: no EOLs, each row from a byte; and T.4 rows on bytes.
bits "1011 011 0 0111 10 1000" >rle.g3
run 0 "$tool" --coding rle --width 8 --format pbm rle.g3 -
printf 'P4\n8 2\n\x0f\x38' | cmp -s - out && ok || bad "rle: rows"
# Fill bits: 0 bits before an EOL, so that each EOL ends on a byte.
bits "0000 EOL 1011 011 00000 0000 EOL 0111 10 1000 000 0000 EOL EOL" >fill.g3
run 0 "$tool" --coding g3 --width 8 --format pbm fill.g3 -
printf 'P4\n8 2\n\x0f\x38' | cmp -s - out && ok || bad "fill bits: rows"
# --align: each row from the byte after its EOL (four 0 bits after each
# EOL here); RTC's EOLs back to back.  Without it the bits read otherwise.
bits "EOL 0000 1011 011 0 EOL 0000 0111 10 1000 EOL EOL EOL EOL EOL EOL" >aligned.g3
run 0 "$tool" --coding g3 --align --width 8 --format pbm aligned.g3 -
printf 'P4\n8 2\n\x0f\x38' | cmp -s - out && ok || bad "--align: rows"
[ "$(cat err)" = "morvane: 2 rows decoded, clean, RTC" ] && ok || { bad "--align: the summary"; cat err; }
run 1 "$tool" --coding g3 --width 8 --format pbm aligned.g3 -
# A notes line: a white run of 0 between the last row and RTC is no row.
bits "EOL 10011 EOL 0111 10 1000 00110101 EOL EOL EOL EOL EOL EOL" >stray.g3
run 0 "$tool" --coding g3 --width 8 --format pbm stray.g3 -
printf 'P4\n8 2\n\x00\x38' | cmp -s - out && ok || bad "stray code: rows"
[ "$(cat err)" = "morvane: codes after row 2, byte 5, before RTC: not a row
morvane: 2 rows decoded, clean, RTC" ] && ok || { bad "stray code: the messages"; cat err; }

# The options.
run 2 "$tool" --coding g5 damaged.g3 x.pbm
grep -qF -- '--coding: "g5" is not g4, g3, g3-2d or rle' err && ok || bad "--coding g5: $(cat err)"
run 1 "$tool" --coding g3 --width 8 /dev/null x.pbm
grep -qF 'the page has no rows' err && ok || bad "an empty stream: $(cat err)"
summary group3
