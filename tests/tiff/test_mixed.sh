#!/usr/bin/env bash
# morvane check on a mixed archive: pages in every compression that
# libtiff's tools write (none, PackBits, LZW, Deflate, JPEG, Group 3 and
# Group 4), some of them damaged, and one in a codec that no libtiff build
# has.  Group 3 and Group 4 pages are morvane's, the others libtiff's.  Each page's record (its decoder, result and fault), the text
# report and the exit status.
#   test_mixed.sh MORVANE EXAMPLES_DIR WORK_DIR
set -uo pipefail
tool=$1 examples=$2 work=$3
# shellcheck source=../lib.sh
. "$(dirname "$0")/../lib.sh"
rm -rf "$work" && mkdir -p "$work/archive"
trap 'rm -rf "$work"' EXIT
a=$work/archive

# The sources: the sample fax page, and a grey ramp for JPEG.
pamtotiff -none "$examples/sample.pbm" >"$work/fax.tif" 2>/dev/null || bad "pamtotiff"
pgmramp -lr 600 400 | pamtotiff -none >"$work/grey.tif" 2>/dev/null || bad "pamtotiff grey"
for c in none packbits lzw zip g3:1d g3:2d g4; do
  tiffcp -c "$c" -r 64 "$work/fax.tif" "$a/fax-${c/:/-}.tif" || bad "tiffcp -c $c"
done
for c in jpeg lzw zip; do
  tiffcp -c "$c" -r 64 "$work/grey.tif" "$a/grey-$c.tif" || bad "tiffcp -c $c grey"
done
# Damage: the first strip's bytes overwritten from its middle on (tiffcp
# writes the first strip right after the header, at byte 8).
damage() {
  python3 - "$1" "$2" <<'PY'
import sys
path, out = sys.argv[1], sys.argv[2]
b = bytearray(open(path, "rb").read())
for i in range(40, 400):
    b[i] = (i * 73 + 41) & 0xFF
open(out, "wb").write(b)
PY
}
for f in grey-jpeg grey-lzw grey-zip fax-g4 fax-g3-1d fax-g3-2d; do damage "$a/$f.tif" "$a/damaged-$f.tif"; done
# A page in a codec no libtiff build has: JPEG 2000 (Compression 34712).
python3 - "$a/jp2k.tif" <<'PY'
import struct, sys
entries = [(256, 3, 1, 8), (257, 3, 1, 1), (258, 3, 1, 1), (259, 3, 1, 34712), (262, 3, 1, 0),
           (273, 4, 1, 8), (278, 3, 1, 1), (279, 4, 1, 4)]
data = b"\0\0\0\0"
ifd = struct.pack("<H", len(entries)) + b"".join(
    struct.pack("<HHI", t, ty, n) + (struct.pack("<HH", v, 0) if ty == 3 else struct.pack("<I", v))
    for t, ty, n, v in entries) + struct.pack("<I", 0)
open(sys.argv[1], "wb").write(b"II*\0" + struct.pack("<I", 8 + len(data)) + data + ifd)
PY

"$tool" check --json -r -j 2 "$a" >"$work/report.json" 2>"$work/err"
status=$?
[ "$status" -eq 1 ] && ok || { bad "status $status, wanted 1"; cat "$work/err"; }
grep -qE '^morvane check: 17 files \(0 unreadable\), 17 pages: 10 clean, 6 damaged, 0 unreadable, 1 not checked; ' "$work/err" &&
  ok || { bad "summary"; cat "$work/err"; }
python3 - "$work/report.json" "$a" <<'PY' && ok || bad "records"
import json, sys
objs = {o["file"].rsplit("/", 1)[1]: o for o in map(json.loads, open(sys.argv[1]))}
errors = []
def want(cond, what):
    if not cond:
        errors.append(what)
for name, o in sorted(objs.items()):
    if name == "jp2k.tif":
        want(o["result"] == "not_checked" and o["decoder"] is None and o["compression"] == 34712 and
             "is not in this build's libtiff" in o["ending"], "jp2k: %s" % o)
    elif name.startswith("damaged-"):
        decoder = "morvane" if name.endswith("g4.tif") or "-g3-" in name else "libtiff"
        # libtiff's codecs fail on the first strip; morvane's decoder
        # finds the damage in whichever strip lies there.
        first = decoder == "libtiff"
        want(o["result"] == "damaged" and o["decoder"] == decoder and o["messages"] and o["messages"][0]["text"]
             and (not first or (o["fault_strip"] == 1 and o["rows"] == 0)), "%s: %s" % (name, o))
        # Group 3 steps over the damage at the next EOL: some rows of the
        # first strip are damaged, the rows after them are there.
        if "-g3-" in name:
            want(o["fault_strip"] == 1 and 0 < o["damaged_rows"] < o["length"] and o["first_fault"]["strip"] == 1 and
                 o["first_fault"]["text"] == o["messages"][0]["text"] and o["fax_tags"] is None, "%s: %s" % (name, o))
    else:
        decoder = "morvane" if name.endswith("g4.tif") or "-g3-" in name else "libtiff"
        want(o["result"] == "clean" and o["decoder"] == decoder and o["rows"] == o["length"] and
             o["messages"] == [] and o["bytes"] > 0, "%s: %s" % (name, o))
want(len(objs) == 17, "%d records" % len(objs))
if errors:
    print("\n".join(errors))
    sys.exit(1)
PY
# The text report names libtiff where its codec saw the fault.
"$tool" check -r -j 1 "$a" >"$work/report.txt" 2>/dev/null
grep -qE "^$a/damaged-grey-lzw\.tif: page 1, strip 1: libtiff: .+; 0 rows clean before it$" "$work/report.txt" &&
  ok || { bad "text report"; cat "$work/report.txt"; }
grep -qE "^$a/damaged-fax-g4\.tif: page 1, strip [0-9]+: [^l].*; [0-9]+ rows clean before it$" "$work/report.txt" &&
  ok || { bad "text report of the Group 4 page"; cat "$work/report.txt"; }
grep -qE "^$a/damaged-fax-g3-2d\.tif: page 1, strip 1: .* in row [0-9]+, byte [0-9]+.* \([0-9]+ damaged rows? \(at most [0-9]+ in a row\)(, [0-9]+ missing rows?)?\); [0-9]+ rows clean before it$" "$work/report.txt" &&
  ok || { bad "text report of the Group 3 page"; cat "$work/report.txt"; }
grep -qE "^$a/jp2k\.tif: page 1: not checked: Compression 34712 .*is not in this build's libtiff$" "$work/report.txt" &&
  ok || { bad "text report of the unknown codec"; cat "$work/report.txt"; }
# A page no decoder reads makes no status of its own.
"$tool" check "$a/jp2k.tif" "$a/fax-lzw.tif" >/dev/null 2>&1
[ $? -eq 0 ] && ok || bad "a page not checked changes the status"
summary mixed
