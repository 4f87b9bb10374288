#!/usr/bin/env bash
# The morvane command: options, exit statuses, messages, every way a page
# ends, the formats, standard input and output; what becomes of OUTPUT on
# failures and signals, the disk and memory a run takes, the row bounds.
#   test_tool.sh MORVANE EXAMPLES_DIR WORK_DIR [sanitized]
set -uo pipefail
tool=$1 examples=$2 work=$3 sanitized=${4:-}
# shellcheck source=../lib.sh
. "$(dirname "$0")/../lib.sh"
rm -rf "$work" && mkdir -p "$work/tmp"
trap 'rm -rf "$work"' EXIT
# The command's temporary files go here, and must be gone after each run.
export TMPDIR=$work/tmp

# check NAME EXPECTED_STATUS COMMAND...: runs COMMAND with its streams in
# $work/out and $work/err and compares the exit status.
check() {
  local name=$1 want=$2; shift 2
  "$@" >"$work/out" 2>"$work/err"
  local got=$?
  if [ "$got" -eq "$want" ]; then ok; else
    bad "$name: status $got, wanted $want"; head -c 2000 "$work/err"; fi
  if [ -n "$(ls -A "$TMPDIR")" ]; then
    bad "$name: temporary files left:"; ls -l "$TMPDIR"; rm -f "$TMPDIR"/*; fi
  if [ -n "$(find "$work" -name '.*.morvane-*')" ]; then
    bad "$name: files left beside OUTPUT:"; find "$work" -name '.*.morvane-*' -delete -print; fi
}
# expect NAME CONDITION...: a further condition on the last run.
expect() {
  local name=$1; shift
  if "$@"; then ok; else bad "$name"; fi
}
# The library's bounds, from its header: the widest row, and the line from
# which rows are no longer written.
header=$examples/../include/morvane.h
max_width=$(sed -n 's/^#define MORVANE_MAX_WIDTH //p' "$header")
limit=$(sed -n 's/^#define MORVANE_ROW_WRITE_LIMIT //p' "$header")
last=$((limit - 1))
# shellcheck source=../bits.sh
. "$(dirname "$0")/../bits.sh"
# Conditions for expect (this test's err_is, in place of lib.sh's).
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
for args in "--bogus a b" "--width 0 a b" "--width $((max_width + 1)) a b" "--width x a b" "--width" \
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
# of tools/ending.cpp), width 8.
row_black="001 00110101 000101"  # H: white 0, black 8
while IFS='|' read -r name words status summary; do
  bits "$words" >"$work/end.t6"
  check "ending: $name" "$status" "$tool" --width 8 "$work/end.t6" "$work/end.pbm"
  expect "ending summary: $name" test "$(tail -n 1 "$work/err")" = "$summary"
  # The same through a pipe, whose length is known only at its end.
  check "ending through a pipe: $name" "$status" bash -c "cat \"\$1\" | \"\$2\" --width 8 - \"\$1.pbm\"" sh "$work/end.t6" "$tool"
  expect "ending summary through a pipe: $name" test "$(tail -n 1 "$work/err")" = "$summary"
done <<ENDINGS
EOFB|1 1 EOFB|0|morvane: 2 rows decoded, result 2, ended at EOFB
EOFB after a stepped-over EOL|001 0111 EOL 1 EOFB|1|morvane: 1 row decoded, result 1, ended at EOFB after fault messages
input ends after an EXT code|1 0000001|1|morvane: 1 row decoded, result 2, ended on a fault: the input ended in the bits after an extension code
input ends after EXT after an EOL row|111 EOL 0000001|1|morvane: 4 rows decoded, result 4, ended on a fault: the input ended in the bits after an extension code
input ends in a mode code|1 001|1|morvane: 1 row decoded, result 2, ended on a fault: the input ended
input ends in a run|1 001 0111 00|1|morvane: 1 row decoded, result 2, ended on a fault: the input ended
mode code overflow|1 00000000000000000000000000000 1 EOL|1|morvane: 1 row decoded, result 1, ended on a fault: a code could not be completed
run code overflow|001 000000000000 1 11111111111111111|1|morvane: 0 rows decoded, result 1, ended on a fault: a code could not be completed
runaway|$row_black 000010|1|morvane: 1 row decoded, result 2, ended on a fault: the coding position left the row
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

# ---------------------------------------------------------------------------
# The user's files: OUTPUT is replaced only by a whole image, and a run
# leaves nothing behind, however it ends.
# ---------------------------------------------------------------------------
echo "an older image" >"$work/keep.pbm"
kept() { [ "$(cat "$work/keep.pbm")" = "an older image" ]; }
nothing_beside() { [ -z "$(find "$work" -maxdepth 1 -name '.*.morvane-*')" ]; }
bits "EOFB" >"$work/empty-page.t6"
# Each failure: its status and the command (OUTPUT is appended).
while IFS='|' read -r name status command; do
  check "failure keeps OUTPUT: $name" "$status" bash -c "$command \"\$1\"" sh "$work/keep.pbm"
  expect "OUTPUT kept: $name" kept
  expect "nothing beside OUTPUT: $name" nothing_beside
done <<FAILURES
a usage error|2|"$tool" --width 0 "$examples/sample.t6"
a missing INPUT|2|"$tool" "$work/missing.t6"
a page without rows|1|"$tool" "$work/empty-page.t6"
a closed standard input|2|"$tool" - <&-
FAILURES
check "success replaces OUTPUT" 0 "$tool" "$examples/sample.t6" "$work/keep.pbm"
expect "OUTPUT replaced whole" cmp -s "$work/keep.pbm" "$examples/sample.pbm"
expect "nothing beside the new OUTPUT" nothing_beside
echo "an older image" >"$work/keep.pbm"
chmod 640 "$work/keep.pbm"
check "replaced OUTPUT keeps its mode" 0 "$tool" --quiet "$examples/sample.t6" "$work/keep.pbm"
expect "mode 640 kept" test "$(stat -c %a "$work/keep.pbm")" = 640
check "new OUTPUT has the umask's mode" 0 bash -c "umask 027; \"$tool\" --quiet \"$examples/sample.t6\" \"$work/new.pbm\""
expect "mode 640 from umask 027" test "$(stat -c %a "$work/new.pbm")" = 640
echo "an older image" >"$work/keep.pbm"
ln -s keep.pbm "$work/link.pbm"
check "OUTPUT through a symbolic link" 0 "$tool" --quiet "$examples/sample.t6" "$work/link.pbm"
expect "the link stays a link" test -L "$work/link.pbm"
expect "the file it leads to is replaced" cmp -s "$work/keep.pbm" "$examples/sample.pbm"
rm "$work/link.pbm"
echo "an older image" >"$work/keep.pbm"
check "OUTPUT a folder" 2 "$tool" "$examples/sample.t6" "$work"
expect "OUTPUT a folder: message" err_is "morvane: cannot write $work: Is a directory"

# A folder that takes no new file, holding an OUTPUT that can be written:
# written in place, as fopen would.  As another user than root.
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
mkdir -m 755 "$work/locked"
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && as_nobody test -r "$examples/sample.t6" &&
   as_nobody "$tool" --version >/dev/null 2>&1; then
  touch "$work/locked/own.pbm" && chown nobody "$work/locked/own.pbm"
  check "folder without room for a new file" 0 as_nobody "$tool" --quiet "$examples/sample.t6" "$work/locked/own.pbm"
  expect "its OUTPUT is written in place" cmp -s "$work/locked/own.pbm" "$examples/sample.pbm"
  check "no new file there" 2 as_nobody "$tool" "$examples/sample.t6" "$work/locked/new.pbm"
  expect "no new file there: message" err_is "morvane: cannot write $work/locked/new.pbm: Permission denied"
else
  echo "SKIP a folder without room for a new file: not root, or nobody cannot run $tool"
fi
rm -r "$work/locked"

# A full disk (a tmpfs of 64 KiB, in a mount namespace of its own): the
# page does not fit, OUTPUT is as it was and no part of the page is left.
if unshare -m true 2>/dev/null; then
  mkdir -p "$work/small"
  # shellcheck disable=SC2016
  check "full disk keeps OUTPUT" 2 unshare -m sh -c '
    mount -t tmpfs -o size=64k none "$1" || exit 99
    echo "an older image" >"$1/keep.pbm"
    "$2" "$3" "$1/keep.pbm"; status=$?
    cat "$1/keep.pbm" >"$4/small-keep"; ls -A "$1" >"$4/small-ls"
    exit $status' sh "$work/small" "$tool" "$examples/sample.t6" "$work"
  expect "full disk message" err_is "morvane: cannot write $work/small/keep.pbm: no space left on the device holding $work/small"
  expect "full disk: OUTPUT as it was" test "$(cat "$work/small-keep")" = "an older image"
  expect "full disk: nothing else left" test "$(cat "$work/small-ls")" = keep.pbm
  rmdir "$work/small"
else
  echo "SKIP full disk on a small tmpfs: no mount namespace (unshare -m)"
fi

# Every signal that ends a run removes what the run made, and OUTPUT stays
# as it was.  /dev/zero is an endless page (a symbol overflow, then a skip
# to an EOL that never comes): the run is still decoding when the signal
# comes.  The shell starts background jobs with SIGINT ignored, hence env.
# Disk: OUTPUT's temporary file stays empty and TMPDIR unused, however long
# the input.
for sig in INT TERM HUP PIPE; do
  env --default-signal "$tool" --width 16 - "$work/keep.pbm" </dev/zero 2>"$work/err" &
  pid=$!
  for _ in $(seq 100); do [ -n "$(find "$work" -maxdepth 1 -name '.keep.pbm.morvane-*')" ] && break; sleep 0.05; done
  sleep 0.3
  expect "SIG$sig: no spool of the endless input" test "$(du -sk "$TMPDIR" "$work"/.keep.pbm.morvane-* | awk '{s += $1} END {print s}')" -le 8
  kill -s "$sig" "$pid"
  wait "$pid" 2>/dev/null
  status=$?
  expect "SIG$sig ends the run by the signal (status $status)" test "$status" -eq $((128 + $(kill -l "$sig")))
  expect "SIG$sig: OUTPUT kept" kept
  expect "SIG$sig: nothing beside OUTPUT" nothing_beside
  expect "SIG$sig: nothing in TMPDIR" test -z "$(ls -A "$TMPDIR")"
done
# timeout(1) sends its signal twice, to the command and to its group, at
# any moment of the run: while standard input's relay thread starts, while
# the temporary file is made, while the rows' threads read.  Either signal
# may come to any thread; none may leave the temporary file.
for delay in 0.001 0.003 0.005 0.01 0.02 0.03 0.05 0.08 0.1 0.15 0.2 0.3; do
  for _ in 1 2; do
    timeout -s TERM "$delay" "$tool" --quiet --width 16 - "$work/keep.pbm" </dev/zero 2>/dev/null
  done
done
expect "timeout's two SIGTERMs: OUTPUT kept" kept
expect "timeout's two SIGTERMs: nothing beside OUTPUT (24 runs)" nothing_beside
# A real SIGPIPE: standard error into a pipe whose reader leaves while the
# messages still come.
python3 -c "import sys; sys.stdout.buffer.write(bytes([2, 0, 0x80, 0x20, 8]) * ((4 << 20) // 5))" >"$work/flood.t6"
check "closed message pipe" 0 bash -c "\"$tool\" --all-messages --width 8 \"$work/flood.t6\" \"$work/keep.pbm\" 2>&1 >/dev/null | head -c 100 >/dev/null; test \${PIPESTATUS[0]} -eq 141"
expect "closed message pipe: OUTPUT kept" kept
expect "closed message pipe: nothing beside OUTPUT" nothing_beside

# The run ends at the EOFB while the writer of standard input stays open.
mkfifo "$work/open.fifo"
"$tool" --quiet - "$work/open.pbm" <"$work/open.fifo" &
pid=$!
exec 3>"$work/open.fifo"
cat "$examples/sample.t6" >&3
for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$pid" 2>/dev/null; then
  bad "the run did not end at the EOFB with its writer open"; kill "$pid"
else ok; fi
exec 3>&-
wait "$pid"
expect "open writer: status 0" test $? -eq 0
expect "open writer: the page" cmp -s "$work/open.pbm" "$examples/sample.pbm"
rm -f "$work/open.fifo" "$work/open.pbm"

# ---------------------------------------------------------------------------
# Messages: streamed through a pipe, in bounded memory and no disk; the
# first 100, then a count per kind.  20 MB of extension codes (four in five
# bytes) make 16.8 million messages.
# ---------------------------------------------------------------------------
python3 -c "import sys; sys.stdout.buffer.write(bytes([2, 0, 0x80, 0x20, 8]) * (20000000 // 5))" >"$work/flood.t6"
ext_count=16000000
flood() { "$tool" --width 8 "$@" "$work/flood.t6" "$work/flood.pbm"; }
export -f flood
export tool work
# No file of more than 1 MB may be written (ulimit -f), nor 64 MiB mapped.
limits="ulimit -f 1024;"
[ -z "$sanitized" ] && limits+=" ulimit -v 65536;"
check "message flood, bounded" 1 bash -c "$limits flood"
expect "flood: 100 messages, the page's end, a count, no rows, the summary" test "$(wc -l <"$work/err")" -eq 104
expect "flood: the count per kind" grep -qxF "… and 15,999,900 more \"<EXT> detected\" messages" "$work/err"
expect "flood: the ending message is shown" grep -qx 'unexpected EOF at byte 20000000/1312D00' "$work/err"
expect "flood: summary" test "$(tail -n 1 "$work/err")" = "morvane: 0 rows decoded, result 1, ended on a fault: the input ended"
expect "flood: no OUTPUT for a page without rows" test ! -e "$work/flood.pbm"
check "every message, bounded" 0 bash -c "$limits flood --all-messages 2>&1 >/dev/null | awk '/^<EXT> detected/ {n++} END {exit n != $ext_count}'"
rm -f "$work/flood.t6"

# ---------------------------------------------------------------------------
# Standard streams closed at the start: /dev/null takes their place.
# ---------------------------------------------------------------------------
# 8000 extension codes (more messages than a buffer of standard error
# holds), then a row and the EOFB: width 8.
{ python3 -c "import sys; sys.stdout.buffer.write(bytes([2, 0, 0x80, 0x20, 8]) * 2000)"; bits "1 EOFB"; } >"$work/many.t6"
check "stderr closed" 1 bash -c "\"$tool\" --width 8 \"$work/many.t6\" \"$work/closed.pbm\" 2>&-"
expect "stderr closed: the messages are not in OUTPUT" test "$(od -An -tx1 "$work/closed.pbm" | tr -d ' \n')" = 50340a3820310a00
check "stdout closed" 1 bash -c "\"$tool\" --quiet \"$work/cut.t6\" \"$work/closed.pbm\" >&-"
expect "stdout closed: the -1 is not in OUTPUT" cmp -s "$work/closed.pbm" "$work/cut.pbm"
check "stdin closed, INPUT -" 2 bash -c "\"$tool\" - \"$work/closed.pbm\" <&-"
expect "stdin closed message" err_is "morvane: cannot read standard input: Bad file descriptor"
check "stdout closed, OUTPUT -" 2 bash -c "\"$tool\" \"$examples/sample.t6\" - >&-"
check "stdin closed, named INPUT" 0 bash -c "\"$tool\" --quiet \"$examples/sample.t6\" \"$work/closed.pbm\" <&-"
rm -f "$work/closed.pbm"

# ---------------------------------------------------------------------------
# The page as the user gets it: the row-write bound, pages without rows.
# ---------------------------------------------------------------------------
white_rows() { printf '1 %.0s' $(seq "$1"); }  # V0 rows of a white page
for rows in $last $limit $((limit + 400)); do
  bits "$(white_rows $rows) EOFB" >"$work/rows$rows.t6"
done
check "$last rows" 0 "$tool" --width 16 "$work/rows$last.t6" "$work/rows.pbm"
expect "$last rows: the summary" err_is "morvane: $last rows decoded, result $last, ended at EOFB"
expect "$last rows: the image" test "$(head -c 20 "$work/rows.pbm" | sed -n 2p)" = "16 $last"
check "$last rows, raw" 0 "$tool" --quiet --width 16 --format raw "$work/rows$last.t6" "$work/rows.raw"
expect "$last rows, raw: with the EOFB's row" test "$(stat -c %s "$work/rows.raw")" -eq $((limit * 2))
for rows in $limit $((limit + 400)); do
  check "$rows rows" 1 "$tool" --width 16 "$work/rows$rows.t6" "$work/rows.pbm"
  expect "$rows rows: the cut is told" err_is "morvane: the page has $rows rows; only the first $last are written
morvane: $rows rows decoded, result $rows, ended at EOFB"
  expect "$rows rows: $last in the image" test "$(head -c 20 "$work/rows.pbm" | sed -n 2p)" = "16 $last"
done
rm -f "$work"/rows*
for format in pbm png raw; do
  check "no rows, $format" 1 "$tool" --format "$format" "$work/empty-page.t6" "$work/keep.pbm"
  expect "no rows, $format: message" err_is "morvane: the page has no rows; $work/keep.pbm is not written
morvane: 0 rows decoded, result 0, ended at EOFB"
  expect "no rows, $format: OUTPUT kept" kept
done
check "no rows to stdout" 1 "$tool" --quiet "$work/empty-page.t6" -
expect "no rows to stdout: nothing written" test ! -s "$work/out"

# --line-limit is accepted and has no effect, and says so.
check "help on --line-limit" 0 "$tool" --help
expect "help says --line-limit has no effect" grep -qF "it has no effect" "$work/out"
check "line limit 1" 0 "$tool" --quiet --line-limit 1 "$examples/sample.t6" "$work/limit.pbm"
expect "line limit 1: the whole page" cmp -s "$work/limit.pbm" "$examples/sample.pbm"
check "line limit -5" 0 "$tool" --quiet --line-limit=-5 "$examples/sample.t6" "$work/limit.pbm"
rm -f "$work/limit.pbm"

# ---------------------------------------------------------------------------
# The command line.
# ---------------------------------------------------------------------------
check "upper-case .PBM" 0 "$tool" --quiet "$examples/sample.t6" "$work/UPPER.PBM"
expect ".PBM is a PBM" cmp -s "$work/UPPER.PBM" "$examples/sample.pbm"
if "$tool" --help | grep -q png; then
  check "mixed-case .Png" 0 "$tool" --quiet "$examples/sample.t6" "$work/mixed.Png"
  expect ".Png is a PNG" test "$(head -c 4 "$work/mixed.Png" | tail -c 3)" = PNG
fi
rm -f "$work/UPPER.PBM" "$work/mixed.Png"
check "--width=8" 1 "$tool" --width=8 --format=pbm "$work/ext.t6" "$work/eq.pbm"
expect "--width=8 is --width 8" cmp -s "$work/eq.pbm" "$work/ext.pbm"
check "-h" 0 "$tool" -h
expect "-h is the help" grep -qF -- "--all-messages" "$work/out"
while IFS='|' read -r value; do
  check "width \"$value\"" 2 "$tool" --width "$value" a b
  expect "width \"$value\" echoed" test "$(head -n 1 "$work/err")" = "morvane: --width: \"$value\" is not a number from 1 to $max_width"
done <<WIDTHS
12x
+12
 12
12 
-12
0x10

5001
99999999999999999999
WIDTHS
check "width=+12" 2 "$tool" --width=+12 a b
check "three operands" 2 "$tool" a b c
expect "three operands message" test "$(head -n 1 "$work/err")" = "morvane: too many operands: INPUT and OUTPUT only"
check "one operand" 2 "$tool" a
expect "one operand message" test "$(head -n 1 "$work/err")" = "morvane: INPUT and OUTPUT are needed"
for option in --help --version; do
  check "$option into a full disk" 2 bash -c "\"$tool\" $option >/dev/full"
  expect "$option into a full disk: message" err_is "morvane: cannot write standard output: no space left on the device holding standard output"
done
check "standard input is OUTPUT" 2 bash -c "\"$tool\" - \"$work/same.t6\" <\"$work/same.t6\""
expect "standard input is OUTPUT: message" err_is "morvane: $work/same.t6 is both INPUT (on standard input) and OUTPUT"
expect "standard input is OUTPUT: the input is kept" cmp -s "$work/same.t6" "$examples/sample.t6"

summary
