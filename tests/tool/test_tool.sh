#!/usr/bin/env bash
# The morvane command: options, exit statuses, messages and both formats.
#   test_tool.sh MORVANE EXAMPLES_DIR WORK_DIR
set -uo pipefail
tool=$1 examples=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
passed=0 failed=0

# check NAME EXPECTED_STATUS COMMAND...: runs COMMAND with its streams in
# $work/out and $work/err and compares the exit status.
check() {
  local name=$1 want=$2; shift 2
  "$@" >"$work/out" 2>"$work/err"
  local got=$?
  if [ "$got" -eq "$want" ]; then passed=$((passed + 1)); else
    failed=$((failed + 1)); echo "FAIL $name: status $got, wanted $want"; cat "$work/err"; fi
}
# expect NAME CONDITION...: a further condition on the last run.
expect() {
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL $name"; fi
}
# Code words to bytes, first bit most significant, padded with 0 bits.
bits() {
  local s
  s=$(sed 's/EOFB/EOL EOL/g; s/EOL/000000000001/g; s/ //g' <<<"$1")
  while [ $((${#s} % 8)) -ne 0 ]; do s+=0; done
  for ((i = 0; i < ${#s}; i += 8)); do
    # shellcheck disable=SC2059
    printf "\\x$(printf %02x $((2#${s:i:8})))"
  done
}
err_is() { [ "$(cat "$work/err")" = "$1" ]; }
err_has() { grep -qF -- "$1" "$work/err"; }

# Help and version.
check help 0 "$tool" --help
for option in --width --line-limit --format --quiet --help --version; do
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
  expect "full disk message, $format" err_is "morvane: cannot write /dev/full: No space left on device"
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
expect "the -1 on stdout" test "$(cat "$work/out")" = "-1"
rows=$(sed -n 's/^morvane: \([0-9]*\) rows.*/\1/p' "$work/err")
expect "truncated pbm header" test "$(head -c 20 "$work/cut.pbm" | sed -n 2p)" = "1728 $rows"

# An extension code stepped over, then EOFB: decoded, but a fault was seen.
bits "0000001 000 1 EOFB" >"$work/ext.t6"  # EXT, its three bits, V0; width 8
check "extension" 1 "$tool" --width 8 "$work/ext.t6" "$work/ext.pbm"
expect "extension message" err_has "<EXT> detected at 1/1: not supported."
expect "extension summary" err_has "ended at EOFB after fault messages"
expect "extension pbm" test "$(od -An -tx1 "$work/ext.pbm" | tr -d ' \n')" = "50340a3820310a00"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
