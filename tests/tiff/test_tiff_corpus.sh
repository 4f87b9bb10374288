#!/usr/bin/env bash
# The minimised corpus of fuzz_tiff replayed through the command: every
# hostile TIFF is checked and decoded to one file per page, and each run
# ends with a status of 0, 1 or 2, never a signal or a sanitizer's report.
#   test_tiff_corpus.sh MORVANE CORPUS_DIR WORK_DIR
set -uo pipefail
tool=$1 corpus=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
runs=0 failed=0
for f in "$corpus"/*; do
  "$tool" check --json "$f" >/dev/null 2>"$work/err"
  status=$?
  [ "$status" -le 2 ] || { failed=$((failed + 1)); echo "FAIL check $f: status $status"; head -5 "$work/err"; }
  "$tool" --quiet "$f" "$work/page-%d.pbm" 2>"$work/err"
  status=$?
  [ "$status" -le 2 ] || { failed=$((failed + 1)); echo "FAIL decode $f: status $status"; head -5 "$work/err"; }
  rm -f "$work"/page-*.pbm
  runs=$((runs + 2))
done
echo "tiff corpus: $runs runs, $failed failed"
[ "$runs" -gt 0 ] && [ "$failed" -eq 0 ]
