#!/usr/bin/env bash
# morvane check on bare Group 3 streams (--coding g3, g3-2d, rle): a folder
# of raw fax files (a page pbmtog3 codes, damaged and cut streams written
# as code words) with its report, JSON and status; the names each coding
# takes; the option's errors.
#   test_check_group3.sh MORVANE EXAMPLES_DIR WORK_DIR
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
run_out=$work/out run_err=$work/err run_shown=2000  # the runs' streams, in the folder the test works in

# A folder of fax files at 1728 pixels.  White 1728 is the make-up code
# 010011011 and white 0, 00110101: a white row.
mkdir fax
pbmtog3 -nofixedwidth "$examples/sample.pbm" >fax/sample.g3 2>/dev/null || bad "pbmtog3"
white="010011011 00110101"
# Row 2 is eight zeros and a 1: no code.
bits "EOL $white EOL 000000001 EOL $white EOL EOL EOL EOL EOL EOL" >fax/damaged.fax
# Two rows and no RTC: cut short, or a strip out of a TIFF (libtiff's
# coder writes no RTC): a note, no fault.
bits "EOL $white EOL $white" >fax/cut.G3
echo notes >fax/notes.txt
bits "EOL EOL" >fax/page.t6  # Group 4: not taken with a Group 3 coding

report='fax/damaged.fax: page 1: bad white run code in row 2, byte 6, skipping to EOL (1 damaged row (at most 1 in a row)); 1 row clean before it'
for jobs in 1 3; do
  run 1 "$tool" check -r -j "$jobs" --coding g3 fax
  [ "$(cat out)" = "$report" ] && ok || { bad "-j $jobs: the report"; cat out; }
  grep -qF '3 files (0 unreadable), 3 pages: 2 clean, 1 damaged, 0 unreadable' err && ok || bad "-j $jobs: the summary: $(cat err)"
  grep -qF '2 other files in the folders skipped' err && ok || bad "-j $jobs: notes.txt and page.t6 are not skipped"
done
run 1 "$tool" check --json --coding=g3 fax/damaged.fax fax/sample.g3
line1=$(sed -n 1p out) line2=$(sed -n 2p out)
for field in '"compression":3' '"length":null' '"rows":1' '"result":"damaged"' '"damaged_rows":1' \
  '"consecutive_damaged_rows":1' '"missing_rows":0' \
  '"first_fault":{"row":2,"strip":1,"byte":6,"text":"bad white run code in row 2, byte 6, skipping to EOL"}' \
  '"fax_tags":null' '"ending":"1 damaged row (at most 1 in a row)"'; do
  [[ $line1 == *"$field"* ]] && ok || bad "damaged.fax: no $field in $line1"
done
for field in '"rows":2287' '"result":"clean"' '"damaged_rows":0' '"first_fault":null' '"ending":"all 2287 rows clean"'; do
  [[ $line2 == *"$field"* ]] && ok || bad "sample.g3: no $field in $line2"
done
run 0 "$tool" check --json --coding g3 fax/cut.G3
for field in '"rows":2,"result":"clean"' '"ending":"all 2 rows clean"' '"notes":["no RTC: the data ends at byte 8, after row 2"]'; do
  [[ $(cat out) == *"$field"* ]] && ok || bad "cut.G3: no $field in $(cat out)"
done

# Two-dimensional rows (tag 0 before a 2D row: V0 V0, VR1 V0) and CCITT
# RLE (no EOLs, no RTC, each row from a byte), at width 8.  White 4 1011,
# black 4 011, white 2 0111, black 3 10, white 3 1000.
bits "EOL 1 1011 011 EOL 0 1 1 EOL 0 011 1 EOL 1 EOL 1 EOL 1 EOL 1 EOL 1 EOL 1" >twod.g3
run 0 "$tool" check --json --coding g3-2d --width 8 twod.g3
[[ $(cat out) == *'"rows":3,"result":"clean"'* ]] && ok || bad "g3-2d: $(cat out)"
bits "1011 011 0 0111 10 1000" >rle.fax
run 0 "$tool" check --json --coding rle --width 8 rle.fax
[[ $(cat out) == *'"compression":2,"rows":2,"result":"clean"'* ]] && ok || bad "rle: $(cat out)"
# Read as 1D, the 2D stream's tag bits are codes out of place.
run 1 "$tool" check --coding g3 --width 8 twod.g3
# --align: each row from the byte after its EOL, in the workers too.
mkdir aligned
bits "EOL 0000 1011 011 0 EOL 0000 0111 10 1000 EOL EOL EOL EOL EOL EOL" >aligned/a.g3
cp aligned/a.g3 aligned/b.g3
run 0 "$tool" check -r -j 2 --json --align --coding g3 --width 8 aligned
[ "$(grep -c '"rows":2,"result":"clean"' out)" = 2 ] && ok || bad "--align: $(cat out)"
run 1 "$tool" check -r -j 2 --coding g3 --width 8 aligned
# A code between the last row and RTC: a note, not a row.
bits "EOL 10011 EOL 0111 10 1000 00110101 EOL EOL EOL EOL EOL EOL" >stray.g3
run 0 "$tool" check --json --coding g3 --width 8 stray.g3
[[ $(cat out) == *'"rows":2,"result":"clean"'*'"notes":["codes after row 2, byte 5, before RTC: not a row"]'* ]] && ok ||
  bad "stray code: $(cat out)"

# Each coding takes its own names: .g3 is no Group 4 stream, .t6 none of
# Group 3.
run 2 "$tool" check fax/sample.g3
grep -qF 'fax/sample.g3: unreadable: not a TIFF file, nor a bare stream named .t6' out && ok || bad "g4: $(cat out)"
run 2 "$tool" check --coding g3 fax/page.t6
grep -qF 'fax/page.t6: unreadable: not a TIFF file, nor a bare stream named .g3 or .fax' out && ok || bad "g3: $(cat out)"
# An empty stream has no rows: damaged.
: >empty.g3
run 1 "$tool" check --coding g3 empty.g3
grep -qF 'empty.g3: page 1: no rows; 0 rows clean before it' out && ok || bad "empty: $(cat out)"

# The option.
run 2 "$tool" check --coding g5 fax
grep -qF -- '--coding: "g5" is not g4, g3, g3-2d or rle' err && ok || bad "--coding g5: $(cat err)"
run 2 "$tool" check fax --coding
grep -qF -- '--coding takes g4, g3, g3-2d or rle' err && ok || bad "--coding alone: $(cat err)"
run 0 "$tool" check --help
grep -qF -- '--coding C' out && ok || bad "--help has no --coding"
summary "check group3"
