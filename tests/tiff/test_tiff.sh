#!/usr/bin/env bash
# The command on TIFFs that libtiff made (make_tiffs): every page of every
# layout equals libtiff's decoding of it, through one file per page, the
# multi-image PBM stream, --page and PNG; every refusal and fault with its
# message and status.
#   test_tiff.sh MORVANE MAKE_TIFFS EXAMPLES_DIR WORK_DIR
set -uo pipefail
tool=$1 make_tiffs=$2 examples=$3 work=$4
# shellcheck source=../lib.sh
. "$(dirname "$0")/../lib.sh"
rm -rf "$work" && mkdir -p "$work/in" "$work/out"
trap 'rm -rf "$work"' EXIT
"$make_tiffs" "$work/in" || { echo "FAIL make_tiffs"; exit 1; }
cd "$work/in" || exit 1
# The rows of a PBM, after its two header lines.
body() { tail -c +$(($(head -c 32 "$1" | head -n 2 | wc -c) + 1)) "$1"; }

while IFS=$'\t' read -r kind file pages text; do
  case "$kind" in
  good)
    rm -f "$work/out"/*
    run 0 "$tool" --quiet "$file" "$work/out/page-%03d.pbm"
    for ((p = 1; p <= pages; p++)); do
      cmp -s "$work/out/page-$(printf %03d $p).pbm" "$file.$p.pbm" && ok || bad "$file page $p differs from libtiff's"
    done
    [ "$(ls "$work/out" | wc -l)" -eq "$pages" ] && ok || bad "$file: not one file per page"
    # The multi-image stream on standard output, split by netpbm.
    run 0 "$tool" --quiet "$file" -
    (cd "$work/out" && rm -f ./* && pnmsplit "$work/stdout" split-%d.pbm 2>/dev/null)
    for ((p = 1; p <= pages; p++)); do
      cmp -s "$work/out/split-$((p - 1)).pbm" "$file.$p.pbm" && ok || bad "$file: page $p of the PBM stream"
    done
    [ "$(pamfile -allimages "$work/stdout" | wc -l)" -eq "$pages" ] && ok || bad "$file: pamfile counts other pages"
    # --page, and PNG read back by netpbm.
    run 0 "$tool" --page "$pages" "$file" "$work/out/last.png"
    pngtopnm "$work/out/last.png" 2>/dev/null | cmp -s - "$file.$pages.pbm" && ok || bad "$file: the PNG of page $pages"
    rows=$(head -c 30 "$file.$pages.pbm" | sed -n 2p | cut -d' ' -f2)
    err_is "morvane: $file: page $pages: $rows rows decoded, clean" "$file --page $pages"
    ;;
  refused | other)
    run 2 "$tool" "$file" "$work/out/x.pbm"
    err_is "morvane: $file: page 1 not decoded: $text" "$file"
    ;;
  damaged)
    IFS=$'\t' read -r page word block low high message <<<"$text"
    run 1 "$tool" --page "$page" "$file" "$work/out/x.pbm"
    head -n 1 "$work/err" | grep -qF "morvane: $file: page $page, $word $block: $message" && ok ||
      { bad "$file: the fault's message"; cat "$work/err"; }
    # The rows written before the fault are the source's rows.
    rows=$(head -c 30 "$work/out/x.pbm" | sed -n 2p | cut -d' ' -f2)
    stride=$((($(head -c 30 "$file.$page.source.pbm" | sed -n 2p | cut -d' ' -f1) + 7) / 8))
    grep -qF "morvane: $file: page $page: $rows of " "$work/err" && ok || bad "$file: the summary's rows"
    [ "$rows" -ge "$low" ] && [ "$rows" -le "$high" ] && ok || bad "$file: $rows rows, not $low to $high"
    cmp -s -n $((rows * stride)) <(body "$work/out/x.pbm") <(body "$file.$page.source.pbm") &&
      ok || bad "$file: the rows before the fault differ from the source"
    ;;
  damaged3)
    # A Group 3 page with a damaged row: every row is written, the damaged
    # one as a copy of the row above (FILE.PAGE.pbm is the source so).
    IFS=$'\t' read -r page word block _ _ _ message <<<"$text"
    run 1 "$tool" --page "$page" "$file" "$work/out/x.pbm"
    head -n 1 "$work/err" | grep -qF "morvane: $file: page $page, $word $block: $message" && ok ||
      { bad "$file: the fault's message"; cat "$work/err"; }
    cmp -s "$work/out/x.pbm" "$file.$page.pbm" && ok || bad "$file: the rows differ from the source with the row above repeated"
    ;;
  unreadable | chain)
    ;;
  esac
done <manifest.tsv

# Selection and naming: a page that is not there, a PNG of several pages,
# a page number pattern that is not one, a bare stream's --page.
run 2 "$tool" --page 4 multi.tif "$work/out/x.pbm"
err_is "morvane: multi.tif has 3 pages: there is no page 4" "--page 4"
run 2 "$tool" multi.tif "$work/out/x.png"
grep -qF "a PNG holds one" "$work/err" && ok || bad "several pages into one PNG"
run 2 "$tool" multi.tif "$work/out/%s-%d.pbm"
grep -qF "OUTPUT may hold one page number" "$work/err" && ok || bad "a %s in OUTPUT"
run 0 "$tool" --quiet multi.tif "$work/out/100%%-%d.pbm"
[ -f "$work/out/100%-3.pbm" ] && ok || bad "%% in OUTPUT"
# Raw rows, one page after the other, and the TIFF from standard input.
run 0 "$tool" --quiet --format raw multi.tif "$work/out/all.raw"
cat <(body multi.tif.1.pbm) <(body multi.tif.2.pbm) <(body multi.tif.3.pbm) | cmp -s - "$work/out/all.raw" &&
  ok || bad "raw rows of every page"
run 0 "$tool" --quiet --page 2 - "$work/out/stdin.pbm" <multi.tif
cmp -s "$work/out/stdin.pbm" multi.tif.2.pbm && ok || bad "a TIFF on standard input"
# From a pipe: read whole first, as libtiff seeks; a bare stream from a
# pipe still goes to the decoder with its first bytes.
cat multi.tif | "$tool" --quiet --page 3 - "$work/out/pipe.pbm"
cmp -s "$work/out/pipe.pbm" multi.tif.3.pbm && ok || bad "a TIFF from a pipe"
cat "$examples/sample.t6" | "$tool" --quiet --format pbm - - | cmp -s - "$examples/sample.pbm" && ok || bad "a bare stream from a pipe"
run 2 "$tool" --page 2 "$examples/sample.t6" "$work/out/x.pbm"
err_is "morvane: $examples/sample.t6 is a bare stream of one page: there is no page 2" "--page 2 of a bare stream"
run 2 "$tool" multi.tif multi.tif
grep -qF "is both INPUT and OUTPUT" "$work/err" && ok || bad "OUTPUT is the TIFF"
# A chain of directories that breaks off: the pages before it are decoded,
# and the file is damaged.
run 1 "$tool" --quiet truncated.tif "$work/out/x-%d.pbm"
cmp -s "$work/out/x-1.pbm" multi.tif.1.pbm && ok || bad "truncated.tif: its first page"
err_is "$(printf 'morvane: truncated.tif: page 1: the next directory is at byte %s' "$(sed -n 's/.*at byte //p' "$work/err")")" "truncated.tif"
run 2 "$tool" --quiet multi.tif /dev/full
err_is "morvane: cannot write /dev/full: no space left on the device holding /dev/full" "/dev/full"
# One row: its summary says so in the singular (netpbm's pnmtotiff codes
# it with libtiff's Group 4 encoder).
printf 'P4\n8 1\n\x0f' | pnmtotiff -g4 >"$work/one.tif" 2>/dev/null || bad "pnmtotiff -g4"
run 0 "$tool" "$work/one.tif" "$work/out/one.pbm"
err_is "morvane: $work/one.tif: page 1: 1 row decoded, clean" "a page of one row"
printf 'P4\n8 1\n\x0f' | cmp -s - "$work/out/one.pbm" && ok || bad "a page of one row: its row"

summary tiff
