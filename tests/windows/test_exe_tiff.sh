#!/usr/bin/env bash
# morvane.exe's TIFF input and check under Wine against the Linux command,
# on make_tiffs' TIFFs: every page equal to libtiff's, the same statuses
# and messages (after folding CR LF) for every refusal and fault, the same
# report of check byte for byte at -j 1 and -j 4 over a folder whose names
# hold spaces and letters outside ASCII and outside the ANSI code page,
# and a worker killed on purpose costing its file only.  Skipped (status
# 0, with a note) when morvane.exe was built without libtiff.
#   test_exe_tiff.sh LINUX_MORVANE MAKE_TIFFS WIN32_BUILD_DIR WORK_DIR
set -uo pipefail
linux=$1 make_tiffs=$2 win32=$3 work=$4
examples_t6=$(cd "$(dirname "$0")/../../examples" && pwd)/sample.t6
rm -rf "$work" && mkdir -p "$work/in"
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all WINEPREFIX="$win32/wineprefix"
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i </dev/null >"$work/wineboot.log" 2>&1
cp "$win32/morvane.dll" "$win32/tools/morvane.exe" "$work/in/"
"$make_tiffs" "$work/in" || { echo "FAIL make_tiffs"; exit 1; }
cd "$work/in" || exit 1
if ! wine morvane.exe --help </dev/null 2>/dev/null | grep -q "A TIFF INPUT"; then
  echo "morvane.exe has no TIFF input (configure the cross build with MORVANE_DEPS_PREFIX): skipped"
  exit 0
fi
passed=0 failed=0
ok() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL $*"; }
# both NAME ARGS...: the two commands on the same files; status and
# standard error compared, standard output kept in NAME.linux and NAME.exe.
both() {
  local name=$1; shift
  "$linux" "$@" >"$work/$name.linux" 2>"$work/$name.linux.err"; local l=$?
  # The summary's pages per second is the one figure that may differ.
  sed -i 's/[0-9.]* pages\/s/N pages\/s/' "$work/$name.linux.err"
  local w try
  for try in 1 2; do
    # A worker that held another's pipe end would keep a run from ending.
    timeout 300 wine morvane.exe "$@" </dev/null >"$work/$name.exe" 2>"$work/$name.exe.err"; w=$?
    sed -i 's/\r$//; s/[0-9.]* pages\/s/N pages\/s/' "$work/$name.exe.err"
    { [ "$l" -eq "$w" ] && cmp -s "$work/$name.linux.err" "$work/$name.exe.err"; } && break
    # On a loaded machine Wine has twice in many runs come back with a
    # status or messages that a second run did not repeat: a program that
    # differs is run once more, with what the first run gave shown.
    [ "$try" -eq 2 ] && break
    echo "note: $name: under Wine, status $w (Linux $l); run again. Its output and messages were:"
    head -c 400 "$work/$name.exe" | od -c | head -8
    head -c 400 "$work/$name.exe.err"
  done
  [ "$l" -eq "$w" ] && ok || fail "$name: status $w, Linux $l"
  cmp -s "$work/$name.linux.err" "$work/$name.exe.err" && ok ||
    { fail "$name: messages differ"; diff "$work/$name.linux.err" "$work/$name.exe.err" | head -5; }
}
while IFS=$'\t' read -r kind file pages _; do
  case "$kind" in
  good)
    both "$file" "$file" "exe-$file-%d.pbm"
    for ((p = 1; p <= pages; p++)); do
      cmp -s "exe-$file-$p.pbm" "$file.$p.pbm" && ok || fail "$file page $p differs from libtiff's"
    done ;;
  *) both "$file" "$file" x.pbm ;;
  esac
done <manifest.tsv
# More than a MiB of messages from one stream (30,000 EXT codes, each
# stepped over with its message), as a bare stream and as a TIFF strip:
# the exe's messages overflow their buffer in memory and the stream is
# decoded again with them going to a scratch file; the same records.
python3 - <<'PY'
import struct
bits = "0000001000" * 30000 + "000000000001" * 2
data = int(bits + "0" * (-len(bits) % 8), 2).to_bytes((len(bits) + 7) // 8, "big")
open("chatty.t6", "wb").write(data)
entries = [(256, 3, 1, 8), (257, 3, 1, 1), (258, 3, 1, 1), (259, 3, 1, 4), (262, 3, 1, 0),
           (273, 4, 1, 8), (278, 3, 1, 1), (279, 4, 1, len(data))]
ifd = struct.pack("<H", len(entries)) + b"".join(
    struct.pack("<HHI", t, ty, n) + (struct.pack("<HH", v, 0) if ty == 3 else struct.pack("<I", v))
    for t, ty, n, v in entries) + struct.pack("<I", 0)
pad = b"\0" * (len(data) % 2)
open("chatty.tif", "wb").write(b"II*\0" + struct.pack("<I", 8 + len(data) + len(pad)) + data + pad + ifd)
PY
both chatty check --json -j 1 --width 8 chatty.t6 chatty.tif
cmp -s "$work/chatty.linux" "$work/chatty.exe" && ok || { fail "check of 30,000 messages differs"; head -c 600 "$work/chatty.exe"; }
grep -q '"result":"damaged"' "$work/chatty.linux" && ok || fail "the chatty pages are not damaged: $(head -c 300 "$work/chatty.linux")"
# The help names the same formats and subcommands where both commands
# were built with the same libraries (PNG: libpng, in either or both).
both help --help
both check-help check --help
cmp -s "$work/check-help.linux" <(sed 's/\r$//' "$work/check-help.exe") && ok || fail "check --help differs from Linux's"
if [ "$(grep -c 'format raw|pbm|png  ' "$work/help.linux")" = "$(grep -c 'format raw|pbm|png  ' "$work/help.exe")" ]; then
  cmp -s "$work/help.linux" <(sed 's/\r$//' "$work/help.exe") && ok || fail "--help differs from Linux's"
else
  echo "note: one of the two commands has no PNG output: their --help is not compared"
fi
both check check --json ./*.tif
cmp -s "$work/check.linux" <(sed 's/\r$//' "$work/check.exe") && ok || fail "check reports differ"

# A folder for -r: the fixtures again under a name with a space, clean and
# damaged pages under names outside ASCII (café is in the ANSI code page,
# Ω is not: the library gets the bare stream's short name), a file that
# is skipped.  Both commands see the same relative paths.
mkdir -p "archive/sub dir"
cp ./*.tif "archive/sub dir/"
cp multi.tif "archive/Ωmega scan.tif"
cp damaged.tif "archive/sub dir/café damaged.tif"
cp "$examples_t6" "archive/café.t6"
head -c 7000 "$examples_t6" >"archive/Ωmega cut.t6"
echo "not an image" >"archive/notes.txt"
for jobs in 1 4; do
  both "check-r-j$jobs" check --json -r -j "$jobs" archive
  cmp -s "$work/check-r-j$jobs.linux" "$work/check-r-j$jobs.exe" && ok ||
    { fail "check -r -j $jobs: JSON differs"; diff "$work/check-r-j$jobs.linux" "$work/check-r-j$jobs.exe" | head -5; }
done
grep -q '"file":"archive/Ωmega cut.t6","page":1,.*"result":"damaged"' "$work/check-r-j4.exe" && ok ||
  fail "check: the cut stream named Ωmega is not reported damaged"
# A folder named with a separator at its end, which the C library's stat
# on Windows does not find as it stands.
both check-text check -r -j 4 archive/
cmp -s "$work/check-text.linux" "$work/check-text.exe" && ok || fail "check -r: the text report differs"

# TIFF input and per-page output by names outside the ANSI code page (the
# command's messages show such a name in the console's characters).
wine morvane.exe --quiet "archive/Ωmega scan.tif" "archive/Ωmega page-%d.pbm" </dev/null >/dev/null 2>&1 && ok ||
  fail "Ωmega scan.tif: status $?"
for p in 1 2 3; do
  cmp -s "archive/Ωmega page-$p.pbm" "multi.tif.$p.pbm" && ok || fail "Ωmega scan.tif page $p differs from libtiff's"
done

# PDF input (libqpdf linked in): PDFs by tiff2pdf (Group 4 passed through,
# Group 3 coded anew) and qpdf's variants of one (object streams, AES-256
# with an empty user password, a user password, a cross-reference table
# broken on purpose), and a copy with 64 bytes of an image's data zeroed
# (tiff2pdf codes damaged pages anew, clean): every image equal to the TIFF
# page, and check's reports the same as Linux's.
if grep -q "PDF" "$work/help.exe"; then
  mkdir -p pdf
  for t in multi.tif group3-multi.tif; do
    tiff2pdf -o "pdf/${t%.tif}.pdf" "$t" >/dev/null 2>&1 || fail "tiff2pdf $t"
  done
  qpdf --object-streams=generate pdf/multi.pdf pdf/objstm.pdf &&
    qpdf --encrypt "" owner 256 -- pdf/multi.pdf pdf/aes-empty.pdf &&
    qpdf --encrypt secret owner 256 -- pdf/multi.pdf pdf/password.pdf || fail "qpdf's variants"
  sed 's/^xref$/xrfe/' pdf/multi.pdf >pdf/broken-xref.pdf
  python3 - pdf/multi.pdf pdf/damaged.pdf <<'PY' || fail "damaged.pdf"
import sys
d = bytearray(open(sys.argv[1], "rb").read())
i = d.index(b"stream", d.index(b"/Subtype /Image")) + 300
d[i:i + 64] = bytes(64)
open(sys.argv[2], "wb").write(d)
PY
  both pdf-pages pdf/multi.pdf "pdf/exe-%d.pbm"
  for p in 1 2 3; do cmp -s "pdf/exe-$p.pbm" "multi.tif.$p.pbm" && ok || fail "multi.pdf image $p differs from libtiff's page"; done
  rm -f pdf/exe-*.pbm
  both pdf-check check --json -j 1 pdf/aes-empty.pdf pdf/broken-xref.pdf pdf/damaged.pdf pdf/group3-multi.pdf \
    pdf/multi.pdf pdf/objstm.pdf pdf/password.pdf
  cmp -s "$work/pdf-check.linux" <(sed 's/\r$//' "$work/pdf-check.exe") && ok ||
    { fail "check of PDFs: reports differ"; diff "$work/pdf-check.linux" <(sed 's/\r$//' "$work/pdf-check.exe") | head -5; }
  grep -q '"file":"pdf/damaged.pdf".*"result":"damaged"' "$work/pdf-check.exe" && ok || fail "check: damaged.pdf not damaged"
  grep -q '"file":"pdf/password.pdf".*"result":"unreadable"' "$work/pdf-check.exe" && ok || fail "check: password.pdf not unreadable"
  both pdf-check-text check -r -j 2 pdf
  cmp -s "$work/pdf-check-text.linux" <(sed 's/\r$//' "$work/pdf-check-text.exe") && ok || fail "check -r of PDFs: the text report differs"
else
  echo "note: morvane.exe has no PDF input (a MORVANE_DEPS_PREFIX without libqpdf): PDFs not compared"
fi

# A worker killed on purpose (TerminateProcess, through taskkill): the
# file it had is reported unreadable with the worker's exit status, a new
# worker checks the rest, the status is 2, and the killed worker's scratch
# files are gone from the temporary folder.  Wine's winedbg lists the
# processes with their Windows numbers as a tree; the worker is the
# morvane.exe deepest in it, the parent's child (the parent may itself be
# start.exe's).
temp_unix=$(winepath -u "$(wine cmd /c echo %TEMP% </dev/null 2>/dev/null | tr -d '\r')" 2>/dev/null)
mkdir -p many
for i in $(seq -w 1 400); do cp multi.tif "many/$i.tif"; done
wine morvane.exe check --json -j 1 -r many </dev/null >"$work/killed.json" 2>"$work/killed.err" &
parent=$!
for _ in $(seq 400); do [ -s "$work/killed.json" ] && break; sleep 0.05; done
worker=$(wine winedbg --command "info proc" </dev/null 2>/dev/null |
  awk -v q="'" 'i = index($0, q "morvane.exe" q) { if (i > deepest) { deepest = i; pid = $1 } } END { sub(/^=/, "", pid); print pid }')
[ -n "$worker" ] && wine taskkill /f /pid "$((16#$worker))" </dev/null >/dev/null 2>&1 && ok || fail "no worker to kill"
wait "$parent"
status=$?
[ "$status" -eq 2 ] && ok || fail "status $status after a killed worker"
python3 - "$work/killed.json" <<'PY' && ok || { fail "report after a killed worker"; head -c 2000 "$work/killed.json"; }
import json, re, sys
objs = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8").read().splitlines()]
files = ["many/%03d.tif" % i for i in range(1, 401)]
killed = [o for o in objs if o["result"] == "unreadable"]
assert len(killed) == 1 and killed[0]["page"] is None, killed
assert re.fullmatch(r"its check ended with status [0-9]+", killed[0]["ending"]), killed
k = files.index(killed[0]["file"])
want = [(f, p) for f in files[:k] for p in (1, 2, 3)] + [(files[k], None)] + [(f, p) for f in files[k + 1:] for p in (1, 2, 3)]
assert [(o["file"], o["page"]) for o in objs] == want, [(o["file"], o["page"]) for o in objs]
assert all(o["result"] == "clean" for o in objs if o is not killed[0])
PY
if [ -z "$temp_unix" ] || [ -z "$(ls -A "$temp_unix" 2>/dev/null)" ]; then ok
else fail "a killed worker's files left in the temporary folder: $(ls "$temp_unix")"; fi
echo "exe tiff: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
