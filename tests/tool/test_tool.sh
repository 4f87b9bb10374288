#!/usr/bin/env bash
# The morvane command: options, exit statuses, messages, every way a page
# ends, the formats, standard input and output.
#   test_tool.sh MORVANE EXAMPLES_DIR WORK_DIR [sanitized]
set -uo pipefail
tool=$1 examples=$2 work=$3 sanitized=${4:-}
rm -rf "$work" && mkdir -p "$work/tmp"
trap 'rm -rf "$work"' EXIT
# The command's temporary files go here, and must be gone after each run.
export TMPDIR=$work/tmp
passed=0 failed=0

# check NAME EXPECTED_STATUS COMMAND...: runs COMMAND with its streams in
# $work/out and $work/err and compares the exit status.
check() {
  local name=$1 want=$2; shift 2
  "$@" >"$work/out" 2>"$work/err"
  local got=$?
  if [ "$got" -eq "$want" ]; then passed=$((passed + 1)); else
    failed=$((failed + 1)); echo "FAIL $name: status $got, wanted $want"; head -c 2000 "$work/err"; fi
  if [ -n "$(ls -A "$TMPDIR")" ]; then
    failed=$((failed + 1)); echo "FAIL $name: temporary files left:"; ls -l "$TMPDIR"; rm -f "$TMPDIR"/*; fi
}
# expect NAME CONDITION...: a further condition on the last run.
expect() {
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL $name"; fi
}
# shellcheck source=../bits.sh
. "$(dirname "$0")/../bits.sh"
err_is() { [ "$(cat "$work/err")" = "$1" ]; }
err_has() { grep -qF -- "$1" "$work/err"; }

# Help and version.
check help 0 "$tool" --help
for option in --width --line-limit --format --quiet --help --version "standard output"; do
  expect "help documents $option" grep -qF -- "$option" "$work/out"
done
check version 0 "$tool" --version
expect "version text" grep -qx 'morvane [0-9.]*' "$work/out"

# Usage errors: status 2 and the usage text.
for args in "--bogus a b" "--width 0 a b" "--width 5001 a b" "--width x a b" "--width" \
            "--format gif a b" "--line-limit 1e3 a b" "onlyone" "a b c"; do
  # shellcheck disable=SC2086
  check "usage: $args" 2 "$tool" $args
  expect "usage text for $args" err_has "usage: morvane"
done

# Files that cannot be read or written: status 2, the file and the reason.
check "missing input" 2 "$tool" "$work/none.t6" "$work/x.pbm"
expect "missing input message" err_is "morvane: cannot read $work/none.t6: No such file or directory"
check "directory input" 2 "$tool" "$work" "$work/x.pbm"
expect "directory input message" err_is "morvane: cannot read $work: Is a directory"
check "output folder missing" 2 "$tool" "$examples/sample.t6" "$work/no/x.pbm"
expect "output folder message" err_is "morvane: cannot write $work/no/x.pbm: No such file or directory"
cp "$examples/sample.t6" "$work/same.t6"
check "output is the input" 2 "$tool" "$work/same.t6" "$work/../$(basename "$work")/same.t6"
expect "output is the input message" err_has "is both INPUT and OUTPUT"
expect "the input is kept" cmp -s "$work/same.t6" "$examples/sample.t6"
for format in raw pbm; do
  check "full disk, $format" 2 "$tool" --format "$format" "$examples/sample.t6" /dev/full
  expect "full disk message, $format" err_is "morvane: cannot write /dev/full: no space left on the device holding /dev/full"
done

# The sample: PBM chosen by the name, equal to the source image.
check "sample pbm" 0 "$tool" "$examples/sample.t6" "$work/sample.pbm"
expect "sample pbm equals its source" cmp -s "$work/sample.pbm" "$examples/sample.pbm"
expect "sample summary" err_is "morvane: 2287 rows decoded, result 2287, ended at EOFB"
expect "nothing on stdout" test ! -s "$work/out"

# Raw: the library's rows, with the extra row after the EOFB.
check "sample raw" 0 "$tool" --format raw --quiet "$examples/sample.t6" "$work/sample.pbm.raw"
expect "quiet" test ! -s "$work/err"
expect "raw size" test "$(stat -c %s "$work/sample.pbm.raw")" -eq $((2288 * 216))
expect "raw rows equal the image" cmp -s -n $((2287 * 216)) "$work/sample.pbm.raw" \
  <(tail -c $((2287 * 216)) "$examples/sample.pbm")
check "raw named .pbm" 0 "$tool" --format raw "$examples/sample.t6" "$work/forced.pbm"
expect "format option wins" cmp -s "$work/forced.pbm" "$work/sample.pbm.raw"

# A damaged page: messages pass through, status 1, every written row kept.
head -c 5000 "$examples/sample.t6" >"$work/cut.t6"
check "truncated" 1 "$tool" --width 1728 "$work/cut.t6" "$work/cut.pbm"
expect "truncated message" err_has "unexpected EOF at byte 5000/1388"
expect "truncated summary" grep -qE '^morvane: [0-9]+ rows decoded, result [0-9]+, ended on a fault: the input ended$' "$work/err"
expect "the library's -1 is not on stdout" test ! -s "$work/out"
rows=$(sed -n 's/^morvane: \([0-9]*\) rows.*/\1/p' "$work/err")
expect "truncated pbm header" test "$(head -c 20 "$work/cut.pbm" | sed -n 2p)" = "1728 $rows"

# An extension code stepped over, then EOFB: decoded, but a fault was seen.
bits "0000001 000 1 EOFB" >"$work/ext.t6"  # EXT, its three bits, V0; width 8
check "extension" 1 "$tool" --width 8 "$work/ext.t6" "$work/ext.pbm"
expect "extension message" err_has "<EXT> detected at 1/1: not supported."
expect "extension summary" err_has "ended at EOFB after fault messages"
expect "extension pbm" test "$(od -An -tx1 "$work/ext.pbm" | tr -d ' \n')" = "50340a3820310a00"

# Every way a page ends, as the command tells them (the table at the top
# of tools/morvane.cpp), width 8.
row_black="001 00110101 000101"  # H: white 0, black 8
while IFS='|' read -r name words status summary; do
  bits "$words" >"$work/end.t6"
  check "ending: $name" "$status" "$tool" --width 8 "$work/end.t6" "$work/end.pbm"
  expect "ending summary: $name" test "$(tail -n 1 "$work/err")" = "$summary"
done <<ENDINGS
EOFB|1 1 EOFB|0|morvane: 2 rows decoded, result 2, ended at EOFB
EOFB after a stepped-over EOL|001 0111 EOL 1 EOFB|1|morvane: 1 rows decoded, result 1, ended at EOFB after fault messages
input ends after an EXT code|1 0000001|1|morvane: 1 rows decoded, result 2, ended on a fault: the input ended in the bits after an extension code
input ends after EXT after an EOL row|111 EOL 0000001|1|morvane: 4 rows decoded, result 4, ended on a fault: the input ended in the bits after an extension code
input ends in a mode code|1 001|1|morvane: 1 rows decoded, result 2, ended on a fault: the input ended
input ends in a run|1 001 0111 00|1|morvane: 1 rows decoded, result 2, ended on a fault: the input ended
mode code overflow|1 00000000000000000000000000000 1 EOL|1|morvane: 1 rows decoded, result 1, ended on a fault: a code could not be completed
run code overflow|001 000000000000 1 11111111111111111|1|morvane: 0 rows decoded, result 1, ended on a fault: a code could not be completed
runaway|$row_black 000010|1|morvane: 1 rows decoded, result 2, ended on a fault: the coding position left the row
ENDINGS
# The runaway message has no line end of its own; the summary starts a line.
bits "$row_black 000010" >"$work/runaway.t6"
check "runaway line" 1 "$tool" --width 8 "$work/runaway.t6" "$work/runaway.pbm"
expect "runaway ends its line" test "$(head -n 1 "$work/err")" = "oops: parameter runaway!"
check "runaway, quiet" 1 "$tool" --quiet --width 8 "$work/runaway.t6" "$work/runaway.pbm"
expect "runaway line ended, quiet" test "$(cat "$work/err")" = "oops: parameter runaway!"

# Standard input and output, as "-".
check "stdin to pbm" 0 "$tool" - "$work/stdin.pbm" <"$examples/sample.t6"
expect "stdin pbm equals the source" cmp -s "$work/stdin.pbm" "$examples/sample.pbm"
check "stdout as pbm" 0 "$tool" --format pbm "$examples/sample.t6" -
expect "stdout pbm equals the source" cmp -s "$work/out" "$examples/sample.pbm"
expect "no file called -" test ! -e ./-
check "stdin to stdout, raw" 0 "$tool" --quiet - - <"$examples/sample.t6"
expect "raw on stdout" cmp -s "$work/out" "$work/sample.pbm.raw"
mkfifo "$work/fifo"
(cat "$examples/sample.t6" >"$work/fifo" &)
check "a pipe as INPUT" 0 "$tool" "$work/fifo" "$work/fifo.pbm"
expect "pipe pbm equals the source" cmp -s "$work/fifo.pbm" "$examples/sample.pbm"
# The library's -1 never reaches OUTPUT, whatever OUTPUT is.
check "cut page to stdout" 1 "$tool" --quiet --format pbm "$work/cut.t6" -
expect "stdout holds the pbm alone" cmp -s "$work/out" "$work/cut.pbm"
check "cut page to /dev/stdout" 1 "$tool" --quiet --format pbm "$work/cut.t6" /dev/stdout
expect "/dev/stdout holds the pbm alone" cmp -s "$work/out" "$work/cut.pbm"

# PNG: the same rows as PBM, read back by netpbm's own reader.
if "$tool" --help | grep -q png && command -v pngtopnm >/dev/null; then
  check "png by name" 0 "$tool" "$examples/sample.t6" "$work/sample.png"
  expect "png is 1-bit grey" test "$(head -c 26 "$work/sample.png" | tail -c 2 | od -An -tx1 | tr -d ' ')" = 0100
  expect "png pixels equal the source" cmp -s <(pngtopnm "$work/sample.png") "$examples/sample.pbm"
  check "png of a cut page" 1 "$tool" --format png "$work/cut.t6" "$work/cut.png"
  expect "cut png equals the cut pbm" cmp -s <(pngtopnm "$work/cut.png") "$work/cut.pbm"
  bits "0000001" >"$work/none.t6"
  check "png of no rows" 1 "$tool" --width 8 --format png "$work/none.t6" "$work/none.png"
  expect "png of no rows message" err_has "the page has no rows"
fi

# Messages stream through a fixed buffer: 4 MiB of extension codes (four
# in five bytes) make 3.4 million messages in flat memory.
python3 -c "import sys; sys.stdout.buffer.write(bytes([2, 0, 0x80, 0x20, 8]) * ((4 << 20) // 5))" \
  >"$work/flood.t6"
flood() { "$tool" --width 8 "$work/flood.t6" "$work/flood.pbm" 2>&1 >/dev/null | tail -n 1; }
export -f flood
export tool work
if [ -z "$sanitized" ]; then
  check "message flood in 64 MiB" 0 bash -c 'ulimit -v 65536; flood'
else
  check "message flood" 0 bash -c flood
fi
expect "message flood summary" grep -qx "morvane: 0 rows decoded, result 1, ended on a fault: the input ended" "$work/out"
rm -f "$work/flood.t6" "$work/flood.pbm"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
