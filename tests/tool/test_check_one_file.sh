#!/usr/bin/env bash
# check of one file runs in the command's own process (no worker process
# to start), and reports it byte for byte as a worker does: each file of
# make_tiffs' set (clean, damaged, refused, not a TIFF), a missing file, a
# bare stream and a PDF (where tiff2pdf is), in text and JSON, with the same status.  Two
# copies of a file go to two workers: their report is the one-file report
# twice.
#   test_check_one_file.sh MORVANE MAKE_TIFFS EXAMPLES_DIR WORK_DIR
set -uo pipefail
tool=$1 make_tiffs=$2 examples=$3 work=$4
# shellcheck source=../lib.sh
. "$(dirname "$0")/../lib.sh"
rm -rf "$work" && mkdir -p "$work/in"
trap 'rm -rf "$work"' EXIT
"$make_tiffs" "$work/in" >/dev/null || { echo "FAIL make_tiffs"; exit 1; }
cp "$examples/sample.t6" "$work/in/sample.t6"
head -c 300 "$examples/sample.t6" >"$work/in/cut.t6"
# A PDF of CCITT images, by libtiff's tiff2pdf (it passes Group 4 through).
command -v tiff2pdf >/dev/null && tiff2pdf -o "$work/in/multi.pdf" "$work/in/multi.tif" 2>/dev/null
files=("$work"/in/*.tif "$work"/in/*.t6 "$work"/in/*.pdf "$work/in/missing.tif")
for f in "${files[@]}"; do
  [ -e "$f" ] || [[ $f == */missing.tif ]] || continue
  for mode in "" --json; do
    "$tool" check $mode "$f" >"$work/one" 2>"$work/one.err"
    one=$?
    "$tool" check -j 2 $mode "$f" "$f" >"$work/two" 2>"$work/two.err"
    two=$?
    [ "$one" -eq "$two" ] && ok || bad "$(basename "$f") $mode: status $one alone, $two with workers"
    cat "$work/one" "$work/one" | cmp -s - "$work/two" && ok || { bad "$(basename "$f") $mode: the reports differ"; diff <(cat "$work/one" "$work/one") "$work/two" | head -5; }
  done
done
# No program but the command's own: a worker is the command started
# again, an execve that strace sees.
if command -v strace >/dev/null && strace -f -o /dev/null true 2>/dev/null; then
  strace -f -e trace=execve -o "$work/trace" "$tool" check "$work/in/multi.tif" >/dev/null 2>&1
  [ "$(grep -c 'execve(' "$work/trace")" -eq 1 ] && ok || { bad "check of one file started a process:"; cat "$work/trace"; }
  strace -f -e trace=execve -o "$work/trace" "$tool" check "$work/in/multi.tif" "$work/in/multi.tif" >/dev/null 2>&1
  [ "$(grep -c 'execve(' "$work/trace")" -gt 1 ] && ok || bad "check of two files started no worker"
else
  echo "SKIP the processes of a check: no strace"
fi
summary
