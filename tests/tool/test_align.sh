#!/usr/bin/env bash
# --align on bare Group 4 streams: the sample page re-coded with each row
# from a byte boundary decodes to the sample's rows and checks clean, with
# one worker and with several; without the option the same bytes are
# damage from row 2 on, and the unaligned sample with it is damaged.
#   test_align.sh MORVANE MAKE_ALIGNED EXAMPLES_DIR WORK_DIR
set -uo pipefail
tool=$1 make_aligned=$2 examples=$3 work=$4
# shellcheck source=../lib.sh
. "$(dirname "$0")/../lib.sh"
run_out=$work/out run_err=$work/err run_shown=2000  # the runs' streams, in the folder the test works in
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

"$make_aligned" "$examples/sample.t6" 1728 aligned.t6 || bad "make_aligned"
cp "$examples/sample.t6" plain.t6
run 0 "$tool" --quiet --align aligned.t6 aligned.pbm
cmp -s aligned.pbm "$examples/sample.pbm" && ok || bad "aligned rows differ from the sample's"
run 2 "$tool" --quiet --align=true aligned.t6 x.pbm
grep -q -- "--align takes no value" err && ok || bad "--align=true: $(cat err)"
for jobs in 1 2; do
  run 0 "$tool" check -j "$jobs" --align aligned.t6
  [ ! -s out ] && ok || bad "check --align -j $jobs: $(cat out)"
  run 0 "$tool" check -j "$jobs" --json --align aligned.t6
  grep -qF '"rows":2287,"result":"clean"' out && grep -qF '"first_fault":null' out && ok || bad "json: $(cat out)"
done
# The aligned bytes read bit after bit: damage from row 2, the first
# padded one.  The plain ones aligned lose the codes after each row's end:
# damage (the blank rows at the top, one V0 each, lose only rows).
run 1 "$tool" check aligned.t6
grep -qF '; 1 row clean before it' out && ok || bad "aligned, unaligned reading: $(cat out)"
run 1 "$tool" check --align plain.t6

echo "passed $passed, failed $failed"
[ "$failed" -eq 0 ]
