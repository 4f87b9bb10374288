#!/usr/bin/env bash
# morvane check on a folder of clean, damaged, truncated and non-TIFF files
# (make_tiffs' TIFFs, bare streams, a text file): each line of the report,
# the JSON Lines field by field through python3's json module, the exit
# statuses, the same report for any -j, and a worker killed on purpose.
#   test_check.sh MORVANE MAKE_TIFFS EXAMPLES_DIR WORK_DIR
set -uo pipefail
tool=$1 make_tiffs=$2 examples=$3 work=$4
# shellcheck source=../lib.sh
. "$(dirname "$0")/../lib.sh"
run_out=$work/out run_shown=3000
rm -rf "$work" && mkdir -p "$work/archive/sub"
trap 'rm -rf "$work"' EXIT
a=$work/archive
"$make_tiffs" "$a/sub" >/dev/null || { echo "FAIL make_tiffs"; exit 1; }
rm -f "$a/sub"/*.pbm
mv "$a/sub/manifest.tsv" "$work/manifest.tsv"
cp "$examples/sample.t6" "$a/sample.t6"
head -c 7000 "$examples/sample.t6" >"$a/cut.t6"
echo "not an image" >"$a/README.txt"
# shellcheck source=../bits.sh
. "$(dirname "$0")/../bits.sh"
# Row 3 has an EOL where a run length should be; the decoder steps over it
# and goes on to the EOFB.
bits "1 1 001 EOL 1 1 EOFB" >"$a/stepped.t6"

# The report: one line for each damaged or unreadable page or file, in
# sorted name order, each matched whole (as an extended regular expression).
quote() { sed 's/[][\.*^$()+?{}|/]/\\&/g' <<<"$1"; }
expected=$work/expected
{
  echo "$(quote "$a/cut.t6"): page 1: unexpected EOF at byte 7000/1B58 \(the input ended\); [0-9]+ rows clean before it"
  echo "$(quote "$a/stepped.t6"): page 1: Unexpected EOL at line 3 \(EOFB after fault messages\); 2 rows clean before it"
  sort -t$'\t' -k2,2 "$work/manifest.tsv" | while IFS=$'\t' read -r kind file pages text; do
    f=$(quote "$a/sub/$file")
    case "$kind" in
    refused) echo "$f: page 1: not checked: $(quote "$text")" ;;
    damaged)
      IFS=$'\t' read -r page word block _ _ message <<<"$text"
      echo "$f: page $page, $word $block: $(quote "$message").* \(.*\); [0-9]+ rows clean before it" ;;
    damaged3)
      IFS=$'\t' read -r page word block first _ _ message <<<"$text"
      echo "$f: page $page, $word $block: $(quote "$message") \([0-9]+ damaged rows? \(at most [0-9]+ in a row\)(, [0-9]+ missing rows?)?\); $((first - 1)) rows clean before it" ;;
    unreadable) echo "$f: unreadable: $(quote "$text").*" ;;
    chain) echo "$f: $(quote "$text").*" ;;
    esac
  done
} >"$expected"
run 2 "$tool" check -r -j 2 "$a"
if [ "$(wc -l <"$work/out")" -eq "$(wc -l <"$expected")" ]; then ok; else bad "report lines:"; cat "$work/out"; fi
paste -d'\n' "$expected" "$work/out" | while read -r pattern && read -r got; do
  [[ "$got" =~ ^$pattern$ ]] || echo "FAIL report line: $got (wanted $pattern)"
done | tee "$work/line-failures"
[ -s "$work/line-failures" ] && bad "report lines" || ok
# The summary, and no progress line where standard error is no terminal.
[ "$(wc -l <"$work/err")" -eq 1 ] && ok || bad "more than the summary on standard error"
grep -qE '^morvane check: 31 files \(1 unreadable, 1 with a broken chain of directories\), 38 pages: 25 clean, 8 damaged, 5 unreadable; [0-9.]+ pages/s; 1 reduced-resolution image skipped; 1 other file in the folders skipped$' \
  "$work/err" && ok || { bad "summary"; cat "$work/err"; }
cp "$work/out" "$work/report-j2"
for jobs in 1 3 7; do
  run 2 "$tool" check -r -j "$jobs" "$a"
  cmp -s "$work/out" "$work/report-j2" && ok || bad "-j $jobs gives another report"
done
# The other spellings of -j N; a bad count in any of them is a usage error.
for form in -j3 --jobs=3 "--jobs 3"; do
  # shellcheck disable=SC2086
  run 2 "$tool" check -r $form "$a"
  cmp -s "$work/out" "$work/report-j2" && ok || bad "$form gives another report"
done
for form in -j0 --jobs=x -jx "--jobs" -j; do
  # shellcheck disable=SC2086
  run 2 "$tool" check $form "$a/sample.t6"
  grep -q "takes a number from 1 to 1024" "$work/err" && ok || bad "$form: $(cat "$work/err")"
done

# The HTML report: the same run, and a row with a thumbnail for each page
# damaged in morvane's decoder (4 Group 4 and 2 Group 3 TIFF pages, 2 bare
# streams), one without
# for the broken chain.
run 2 "$tool" check -r -j 2 --html "$work/report.html" "$a"
cmp -s "$work/out" "$work/report-j2" && ok || bad "--html changes the report"
[ "$(grep -o 'src="data:image/png;base64,' "$work/report.html" | wc -l)" -eq 8 ] && ok || bad "thumbnails in the HTML report"
grep -qF "the next directory is at byte" "$work/report.html" && ok || bad "the broken chain in the HTML report"
run 2 "$tool" check --html "$work/no/such/folder/r.html" "$a/sample.t6"
grep -qF "cannot write $work/no/such/folder/r.html" "$work/err" && ok || bad "an HTML report that cannot be written: $(cat "$work/err")"

# Exit statuses: clean only 0, a damaged page 1, an unreadable file 2.
run 0 "$tool" check "$a/sample.t6" "$a/sub/multi.tif" "$a/sub/noeofb.tif"
[ ! -s "$work/out" ] && ok || bad "a report for clean pages"
run 1 "$tool" check "$a/sample.t6" "$a/sub/damaged.tif"
run 2 "$tool" check "$a/sub/damaged.tif" "$a/sub/notatiff.tif"
run 2 "$tool" check "$a/sub/wide.tif"
run 2 "$tool" check "$a"
run 2 "$tool" check -j 0 "$a/sample.t6"
run 2 "$tool" check

# JSON Lines, field by field.
run 2 "$tool" check --json -r "$a"
cp "$work/out" "$work/report.json"
run 2 "$tool" check --json -r -j 1 "$a"
cmp -s "$work/out" "$work/report.json" && ok || bad "JSON differs with -j 1"
python3 - "$work/report.json" "$work/manifest.tsv" "$a" <<'EOF' && ok || bad "JSON fields"
import json, sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
manifest = [l.split("\t", 3) for l in open(sys.argv[2]).read().splitlines()]
a = sys.argv[3]
objs = [json.loads(l) for l in lines]
by = {}
for o in objs:
    by.setdefault(o["file"], []).append(o)
page_keys = {"file", "page", "width", "length", "tiled", "strips", "bytes", "compression", "rows", "result", "orientation",
             "library_result", "fault_strip", "decoder", "ending", "messages", "notes"}
errors = []
def want(cond, what):
    if not cond:
        errors.append(what)
# Group 3 pages also give their damage as fax counts it.
fax_keys = {"damaged_rows", "consecutive_damaged_rows", "missing_rows", "first_fault", "fax_tags", "fax_tags_fault"}
for o in objs:
    if o["page"] is not None:
        group3 = o["compression"] in (2, 3, 32771) and o["decoder"] == "morvane"
        # Group 4 pages give their first fault as Group 3's do.
        group4 = o["compression"] == 4 and o["decoder"] == "morvane"
        want(set(o) == (page_keys | fax_keys if group3 else page_keys | {"first_fault"} if group4 else page_keys),
             "keys of %s" % o)
    else:
        want(set(o) == {"file", "page", "result", "decoder", "ending", "messages"}, "keys of %s" % o)
    want(o["result"] in ("clean", "damaged", "unreadable", "skipped", "not_checked"), "result %s" % o)
    want(o["decoder"] in (("morvane", "libtiff") if o["result"] in ("clean", "damaged") and o["page"] else (None, "morvane")),
         "decoder %s" % o)
    for m in o["messages"]:
        want(set(m) == {"strip", "text"} and isinstance(m["text"], str), "message %s" % m)
# Files in sorted order, pages in order.
want([o["file"] for o in objs] == sorted(o["file"] for o in objs), "order of files")
s = by[a + "/sample.t6"][0]
want((s["page"], s["width"], s["length"], s["rows"], s["result"], s["ending"], s["messages"], s["fault_strip"]) ==
     (1, 1728, None, 2287, "clean", "EOFB", [], None), "sample.t6: %s" % s)
c = by[a + "/cut.t6"][0]
want(c["result"] == "damaged" and c["bytes"] == 7000 and c["ending"] == "the input ended" and
     c["messages"] == [{"strip": 1, "text": "unexpected EOF at byte 7000/1B58"}] and 0 < c["rows"] < 2287, "cut.t6: %s" % c)
t = by[a + "/stepped.t6"][0]
want((t["result"], t["rows"], t["library_result"], t["fault_strip"], t["ending"], t["messages"]) ==
     ("damaged", 2, 4, 1, "EOFB after fault messages", [{"strip": 1, "text": "Unexpected EOL at line 3"}]), "stepped.t6: %s" % t)
for kind, name, pages, text in manifest:
    got = [o for o in by.get(a + "/sub/" + name, []) if o["result"] != "skipped"]
    pages = int(pages)
    if kind == "good":
        want(len(got) == pages, name + " pages")
        for i, o in enumerate(got):
            want(o["page"] == i + 1 and o["result"] == "clean" and o["rows"] == o["length"] and o["messages"] == []
                 and o["bytes"] > 0 and o["fault_strip"] is None and o["width"] > 0, "%s: %s" % (name, o))
        if name in ("noeofb.tif", "halfeofb.tif"):
            want(got[0]["ending"] == "the input ended after the last row" and got[0]["strips"] == 10, "noeofb: %s" % got)
        if name == "tiled.tif":
            want(got[0]["tiled"] is True and got[0]["strips"] == 12, "tiled: %s" % got)
    elif kind == "refused":
        want(len(got) == 1 and got[0]["result"] == "unreadable" and got[0]["ending"] == text and
             got[0]["messages"] == [{"strip": None, "text": text}], "%s: %s" % (name, got))
    elif kind == "damaged":
        page, word, strip, low, high, message = text.split("\t")
        o = got[int(page) - 1]
        want(o["result"] == "damaged" and o["fault_strip"] == int(strip) and o["messages"][0]["strip"] == int(strip)
             and o["messages"][0]["text"].startswith(message) and o["tiled"] == (word == "tile"), "%s: %s" % (name, o))
        want(int(low) <= o["rows"] <= int(high), "%s rows: %s" % (name, o))
        want(all(p["result"] == "clean" for p in got[:int(page) - 1]), "%s: pages before" % name)
    elif kind == "damaged3":
        page, word, strip, first, damaged, longest, message = text.split("\t")
        o = got[int(page) - 1]
        want(o["result"] == "damaged" and o["decoder"] == "morvane" and o["fault_strip"] == int(strip) and
             o["rows"] == int(first) - 1 and o["damaged_rows"] == int(damaged) and
             o["consecutive_damaged_rows"] == int(longest) and o["missing_rows"] == 0 and
             o["first_fault"] == {"row": int(first), "strip": int(strip), "byte": o["first_fault"]["byte"], "text": message} and
             o["messages"] == [{"strip": int(strip), "text": message}] and
             o["fax_tags"] == {"BadFaxLines": 0, "ConsecutiveBadFaxLines": 0, "CleanFaxData": 0} and
             o["fax_tags_fault"].startswith("CleanFaxData 0 says the page is clean") and
             o["fax_tags_fault"] in o["notes"], "%s: %s" % (name, o))
        want(message.endswith(", byte %d, skipping to EOL" % o["first_fault"]["byte"]), "%s: the byte" % name)
    elif kind == "other":
        want(len(got) == 1 and got[0]["result"] == "clean" and got[0]["decoder"] == "libtiff" and
             got[0]["rows"] == got[0]["length"] and got[0]["library_result"] is None, "%s: %s" % (name, got))
    elif kind == "chain":
        last = got[-1]
        want(last["page"] is None and last["result"] == "damaged" and last["ending"].startswith(text) and
             len(got) == pages + 1 and all(o["result"] == "clean" for o in got[:-1]), "%s: %s" % (name, got))
    elif kind == "unreadable":
        last = got[-1]
        want(last["page"] is None and last["result"] == "unreadable" and last["ending"].startswith(text) and
             len(got) == pages + 1, "%s: %s" % (name, got))
want(not any("README" in o["file"] for o in objs), "README.txt checked")
t = [o for o in by[a + "/sub/thumbnail.tif"] if o["result"] == "skipped"]
want(len(t) == 1 and t[0]["page"] == 2 and
     t[0]["ending"] == "a reduced-resolution image (NewSubfileType 1): Compression 5 is not a CCITT fax coding (Group 4, Group 3, RLE)",
     "thumbnail: %s" % t)
if errors:
    print("\n".join(errors))
    sys.exit(1)
EOF

# File names in JSON: UTF-8 as it is, other bytes as the code point of
# their value, quotes and control characters escaped.
mkdir -p "$work/names"
for name in $'caf\xc3\xa9.t6' $'\xff.t6' $'a"b\\c\td.t6'; do cp "$examples/sample.t6" "$work/names/$name"; done
run 0 "$tool" check --json -r "$work/names"
python3 - "$work/out" "$work/names" <<'EOF' && ok || { bad "names in JSON"; cat "$work/out"; }
import json, sys
names = [json.loads(l)["file"] for l in open(sys.argv[1], "rb").read().decode("utf-8").splitlines()]
d = sys.argv[2]
assert names == [d + '/a"b\\c\td.t6', d + "/caf\u00e9.t6", d + "/\u00ff.t6"], names
EOF

# A worker killed on purpose: the file it had is reported unreadable, the
# others are checked.  4000 links to a TIFF keep one worker busy long
# enough to be found and killed after the first report, on a loaded machine
# too (forty were checked before the first poll saw a report); the search
# for it is tried again while the run goes on.
mkdir -p "$work/many"
cp "$a/sub/multi.tif" "$work/many.tif"
for i in $(seq -w 1 4000); do ln "$work/many.tif" "$work/many/$i.tif"; done
"$tool" check --json -j 1 -r "$work/many" >"$work/out" 2>"$work/err" &
parent=$!
for _ in $(seq 1000); do [ -s "$work/out" ] && break; sleep 0.01; done
killed=
while [ -z "$killed" ] && kill -0 "$parent" 2>/dev/null; do
  for child in $(ps -o pid= --ppid "$parent"); do kill -9 "$child" 2>/dev/null && killed=$child; done
done
wait "$parent"
status=$?
[ -n "$killed" ] && ok || bad "no worker to kill"
[ "$status" -eq 2 ] && ok || bad "status $status after a killed worker"
python3 - "$work/out" "$work/many" <<'EOF' && ok || { bad "report after a killed worker"; cat "$work/out"; }
import json, sys
objs = [json.loads(l) for l in open(sys.argv[1]).read().splitlines()]
d = sys.argv[2]
files = [d + "/%04d.tif" % i for i in range(1, 4001)]
killed = [o for o in objs if o["result"] == "unreadable"]
assert len(killed) == 1 and killed[0]["page"] is None, killed
assert killed[0]["ending"] == "its check was ended by signal 9 (Killed)", killed
# Every other file in order, with its three clean pages.
k = files.index(killed[0]["file"])
want = [(f, p) for f in files[:k] for p in (1, 2, 3)] + [(files[k], None)] + [(f, p) for f in files[k + 1:] for p in (1, 2, 3)]
assert [(o["file"], o["page"]) for o in objs] == want, objs
assert all(o["result"] == "clean" for o in objs if o is not killed[0]), objs
EOF
# A FIFO is not read: it is no regular file.
mkfifo "$work/wait.tif"
run 2 timeout 20 "$tool" check "$work/wait.tif"
[ "$(cat "$work/out")" = "$work/wait.tif: unreadable: not a regular file" ] && ok || bad "a FIFO: $(cat "$work/out")"

# On a terminal, the progress line on standard error, redrawn in place.
if command -v script >/dev/null; then
  script -qec "$tool check -r -j 2 $a >/dev/null" /dev/null >"$work/tty" 2>&1
  grep -q $'\rmorvane check: [0-9]*/31 files, [0-9]* pages, [0-9.]* MB/s' "$work/tty" && ok ||
    { bad "no progress line on a terminal"; od -c "$work/tty" | head; }
fi

summary check
