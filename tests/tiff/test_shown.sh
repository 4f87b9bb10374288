#!/usr/bin/env bash
# TIFF pages as readers show them, on TIFFs that libtiff made
# (make_shown_tiffs): each Orientation applied as tifftopnm applies it, the
# rows as stored on request; two-entry palettes as libtiff's RGBA reading
# shows them; a last directory without its link; a strip taller than
# morvane() writes of a stream, written whole; the summary's counts in the
# singular.
#   test_shown.sh MORVANE MAKE_SHOWN_TIFFS WORK_DIR
set -uo pipefail
tool=$1 make=$2 work=$3
# shellcheck source=../lib.sh
. "$(dirname "$0")/../lib.sh"
rm -rf "$work" && mkdir -p "$work/in" "$work/out"
trap 'rm -rf "$work"' EXIT
"$make" "$work/in" || { echo "FAIL make_shown_tiffs"; exit 1; }
cd "$work/in" || exit 1
has() { grep -qF -- "$1" "$work/err" && ok || { bad "$2: no \"$1\" in:"; cat "$work/err"; }; }
# The rows of a PBM, after its two header lines.
body() { tail -c +$(($(head -c 32 "$1" | head -n 2 | wc -c) + 1)) "$1"; }
# One field of the JSON record of page P of FILE.
field() { "$tool" check --json "$1" 2>/dev/null | python3 -c "
import json, sys
for l in sys.stdin:
    o = json.loads(l)
    if o['page'] == $2: print(json.dumps(o['$3']))"; }
have_tifftopnm=0
command -v tifftopnm >/dev/null && command -v pngtopnm >/dev/null && command -v tiffcp >/dev/null && have_tifftopnm=1
[ "$have_tifftopnm" -eq 1 ] || echo "note: no tifftopnm or pngtopnm: the rows as shown are not compared"

while IFS=$'\t' read -r kind file text; do
  case "$kind" in
  orient)
    # tifftopnm -byrow applies the Orientation itself (its default reading
    # through libtiff's RGBA interface turns 5 to 8 wrongly, as it warns);
    # it reads no tiles by rows, so a tiled page goes through tiffcp -s.
    if [ "$have_tifftopnm" -eq 1 ]; then
      case "$file" in
      *tiled*) tiffcp -s "$file" "$work/strips.tif" && tifftopnm -byrow "$work/strips.tif" >"$work/shown.pbm" 2>/dev/null ;;
      *) tifftopnm -byrow "$file" >"$work/shown.pbm" 2>/dev/null ;;
      esac
      run 0 "$tool" --quiet "$file" "$work/out/x.pbm"
      cmp -s "$work/out/x.pbm" "$work/shown.pbm" && ok || bad "$file: the PBM is not tifftopnm's"
      run 0 "$tool" --quiet "$file" "$work/out/x.png"
      pngtopnm "$work/out/x.png" 2>/dev/null | cmp -s - "$work/shown.pbm" && ok || bad "$file: the PNG is not tifftopnm's"
    fi
    run 0 "$tool" --quiet --stored-orientation "$file" "$work/out/s.pbm"
    cmp -s "$work/out/s.pbm" "$file.stored.pbm" && ok || bad "$file: --stored-orientation is not the rows as stored"
    # Raw rows are the library's rows, as stored.
    run 0 "$tool" --quiet --format raw "$file" "$work/out/r.raw"
    cmp -s "$work/out/r.raw" <(body "$file.stored.pbm") && ok || bad "$file: raw rows are not as stored"
    [ "$(field "$file" 1 orientation)" = "$text" ] && ok || bad "$file: the record's orientation is not $text"
    ;;
  orient-damaged)
    # The rows before the fault, turned as the whole page would be.
    run 1 "$tool" --quiet --stored-orientation "$file" "$work/out/s.pbm"
    run 1 "$tool" --quiet "$file" "$work/out/x.pbm"
    if command -v pamflip >/dev/null; then
      pamflip "$text" "$work/out/s.pbm" | cmp -s - "$work/out/x.pbm" && ok || bad "$file: not the rows decoded, turned"
    fi
    ;;
  palette)
    run 0 "$tool" "$file" "$work/out/x.pbm"
    cmp -s "$work/out/x.pbm" "$file.pbm" && ok || bad "$file: the page is not as libtiff shows it"
    run 0 "$tool" check "$file"
    [ "$(field "$file" 1 result)" = '"clean"' ] && ok || bad "$file: check does not say clean"
    ;;
  nolink)
    pages=$text
    link=4
    case "$file" in *bigtiff*) link=8 ;; esac
    run 0 "$tool" "$file" "$work/out/p-%d.pbm"
    for ((p = 1; p <= pages; p++)); do
      cmp -s "$work/out/p-$p.pbm" "$file.$p.pbm" && ok || bad "$file: page $p is not libtiff's"
    done
    note="page $pages: its directory ends at the end of the file, without the $link-byte link to a next directory"
    has "morvane: $file: $note" "$file"
    run 0 "$tool" check "$file"
    [ "$(field "$file" "$pages" notes)" = "[\"$note\"]" ] && ok || bad "$file: the note is not in the record"
    [ "$(field "$file" "$pages" result)" = '"clean"' ] && ok || bad "$file: check does not say clean"
    ;;
  tall)
    # The strip is written whole: every row, as libtiff reads them, and no
    # note of rows not written.
    read -r length _ <<<"$text"
    width=$(head -c 32 "$file.pbm" | sed -n 2p | cut -d' ' -f1)
    run 0 "$tool" "$file" "$work/out/x.pbm"
    grep -q "written" "$work/err" && { bad "$file: a note of rows not written:"; cat "$work/err"; } || ok
    [ "$(head -c 32 "$work/out/x.pbm" | sed -n 2p)" = "$width $length" ] && ok || bad "$file: not $length rows"
    cmp -s <(body "$work/out/x.pbm") <(body "$file.pbm") && ok || bad "$file: the rows are not libtiff's"
    run 0 "$tool" check "$file"
    [ "$(field "$file" 1 rows)" = "$length" ] && ok || bad "$file: check does not check every row"
    [ "$(field "$file" 1 result)" = '"clean"' ] && ok || bad "$file: check does not say clean"
    ;;
  esac
done <manifest.tsv

# The summary counts in the singular where a count is 1.
run 2 "$tool" check "$work/in/no-such-file.tif"
has "morvane check: 1 file (1 unreadable), 0 pages: 0 clean, 0 damaged, 0 unreadable;" "one unreadable file"
run 0 "$tool" check orient-1.tif
has "morvane check: 1 file (0 unreadable), 1 page: 1 clean, 0 damaged, 0 unreadable;" "one page"

summary shown
