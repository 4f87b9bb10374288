#!/usr/bin/env bash
# morvane.exe under Wine against the Linux command: the same output files,
# exit statuses and messages (after folding CR LF) on pages that decode,
# that are cut, that end in each way, and on usage errors; and what
# differs on Windows: an existing OUTPUT is not taken for the INPUT, no
# temporary file is left in the system's temporary folder or beside
# OUTPUT, standard input and output carry bytes, standard input reaches
# the library through a pipe (the run ends at the EOFB), file names with
# characters outside the ANSI code page work, and messages keep the path
# as given.
#   test_exe.sh LINUX_MORVANE WIN32_BUILD_DIR EXAMPLES_DIR WORK_DIR
set -uo pipefail
linux=$1 win32=$2 examples=$3 work=$4
# shellcheck source=../lib.sh
. "$(dirname "$0")/../lib.sh"
rm -rf "$work" && mkdir -p "$work/linux" "$work/windows"
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all WINEPREFIX="$win32/wineprefix"
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i </dev/null >"$work/wineboot.log" 2>&1
cp "$win32/morvane.dll" "$win32/tools/morvane.exe" "$work/windows/"
temp=$(env -u TMPDIR wine cmd /c echo %TEMP% </dev/null 2>/dev/null | tr -d '\r')
temp_unix=$(winepath -u "$temp" 2>/dev/null)

# shellcheck source=../bits.sh
. "$(dirname "$0")/../bits.sh"
cp "$examples/sample.t6" "$work/sample.t6"
head -c 5000 "$examples/sample.t6" >"$work/cut.t6"
bits "0000001 000 1 EOFB" >"$work/ext.t6"
bits "1 0000001" >"$work/extcut.t6"
bits "001 00110101 000101 000010" >"$work/runaway.t6"
bits "1 00000000000000000000000000000 1 EOL" >"$work/overflow.t6"
bits "EOFB" >"$work/eofb.t6"
bits "$(printf '1 %.0s' $(seq 8400)) EOFB" >"$work/rows8400.t6"

# run NAME ARGS...: both commands in their own folders, on copies of the
# inputs (this test's run, in place of lib.sh's).
run() {
  local name=$1; shift
  (cd "$work/linux" && "$linux" "$@" >"$name.out" 2>"$name.err"; echo $? >"$name.status")
  (cd "$work/windows" && env -u TMPDIR wine morvane.exe "$@" </dev/null >"$name.out" 2>"$name.err"
   echo $? >"$name.status")
  sed -i 's/\r$//' "$work/windows/$name.err"
  for f in "$name.status" "$name.err" "$name.out"; do
    if cmp -s "$work/linux/$f" "$work/windows/$f"; then ok; else bad "$name: $f differs"; diff "$work/linux/$f" "$work/windows/$f" | head -5; fi
  done
  if [ -n "$temp_unix" ] && [ -n "$(ls -A "$temp_unix" 2>/dev/null)" ]; then
    bad "$name: files left in $temp"; ls "$temp_unix"; fi
}
same_file() {  # same_file NAME FILE: the file each command wrote is the same
  if cmp -s "$work/linux/$2" "$work/windows/$2"; then ok; else bad "$1: $2 differs"; fi
}

run sample --width 1728 ../sample.t6 sample.pbm;            same_file sample sample.pbm
run sample-raw --format raw ../sample.t6 sample.raw;         same_file sample-raw sample.raw
run cut ../cut.t6 cut.pbm;                                   same_file cut cut.pbm
run ext --width 8 ../ext.t6 ext.pbm;                         same_file ext ext.pbm
run extcut --width 8 ../extcut.t6 extcut.pbm;                same_file extcut extcut.pbm
run runaway --width 8 ../runaway.t6 runaway.pbm;             same_file runaway runaway.pbm
run overflow --width 8 ../overflow.t6 overflow.pbm;          same_file overflow overflow.pbm
run usage --width 9999 a b
run usage-echo --width=12x a b
run operands a b c
run missing ../none.t6 x.pbm
run no-folder ../sample.t6 no/x.pbm
run no-rows ../eofb.t6 none.pbm
if [ ! -e "$work/windows/none.pbm" ]; then ok; else bad "no-rows: an OUTPUT was written"; fi
run rows8400 --width 16 ../rows8400.t6 rows8400.pbm;      same_file rows8400 rows8400.pbm
# A failure leaves an existing OUTPUT as it was, and nothing beside it.
echo "an older image" >"$work/linux/keep.pbm"; echo "an older image" >"$work/windows/keep.pbm"
run keep ../eofb.t6 keep.pbm;                               same_file keep keep.pbm
if [ "$(cat "$work/windows/keep.pbm")" = "an older image" ]; then ok; else bad "keep: OUTPUT changed"; fi
if [ -z "$(find "$work/windows" -name '.*morvane-*')" ]; then ok; else bad "files left beside OUTPUT"; fi
# An OUTPUT that exists is written over; the INPUT itself is refused.
run existing --width 1728 ../sample.t6 sample.pbm;           same_file existing sample.pbm
cp "$work/sample.t6" "$work/linux/self.t6"; cp "$work/sample.t6" "$work/windows/self.t6"
run self self.t6 ./self.t6
same_file self self.t6
# Standard output and input carry bytes.
run stdout --format pbm ../sample.t6 -
(cd "$work/windows" && env -u TMPDIR wine morvane.exe --quiet --format pbm - stdin.pbm <../sample.t6 >/dev/null 2>&1)
if cmp -s "$work/windows/stdin.pbm" "$examples/sample.pbm"; then ok; else bad "stdin: the page differs"; fi

# Standard input reaches the library through a pipe, never a file: while
# the writer stays open after the EOFB, the command has ended and nothing
# is in the temporary folder.
if [ -n "$temp_unix" ]; then
  mkfifo "$work/feed"
  (cd "$work/windows" && env -u TMPDIR timeout 60 wine morvane.exe --quiet - fed.pbm <"$work/feed" >/dev/null 2>&1
   echo $? >"$work/fed.status") &
  exec 3>"$work/feed"
  cat "$work/sample.t6" >&3
  for _ in $(seq 300); do [ -s "$work/fed.status" ] && break; sleep 0.1; done
  if [ "$(cat "$work/fed.status" 2>/dev/null)" = 0 ]; then ok; else bad "stdin with its writer open: no end at EOFB"; fi
  exec 3>&-
  wait
  if cmp -s "$work/windows/fed.pbm" "$examples/sample.pbm"; then ok; else bad "stdin through a pipe: the page differs"; fi
  if [ -z "$(ls -A "$temp_unix" 2>/dev/null)" ]; then ok; else bad "files left in $temp"; ls "$temp_unix"; fi
fi

# Ctrl-C (Wine turns SIGINT into the console event) while the page is
# still decoding: /dev/zero is an endless page.  The temporary file beside
# OUTPUT is removed and OUTPUT is as it was.
echo "an older image" >"$work/windows/ctrlc.pbm"
(cd "$work/windows" && env -u TMPDIR wine morvane.exe --width 16 - ctrlc.pbm </dev/zero >/dev/null 2>&1) &
for _ in $(seq 200); do [ -n "$(find "$work/windows" -name '.ctrlc.pbm.morvane-*')" ] && break; sleep 0.05; done
pid=$(pgrep -f 'morvane.exe --width 16 - ctrlc.pbm')
if [ -n "$pid" ]; then
  kill -INT $pid
  wait
  if [ -z "$(find "$work/windows" -name '.ctrlc.pbm.morvane-*')" ]; then ok; else bad "Ctrl-C: temporary file left"; fi
  if [ -z "$temp_unix" ] || [ -z "$(ls -A "$temp_unix" 2>/dev/null)" ]; then ok; else bad "Ctrl-C: files left in $temp"; fi
  if [ "$(cat "$work/windows/ctrlc.pbm")" = "an older image" ]; then ok; else bad "Ctrl-C: OUTPUT changed"; fi
else
  bad "Ctrl-C: the run did not start"
  wait
fi

# Any file name: the arguments come in UTF-16, and the library, which
# opens files by ANSI names, is given the short name where the ANSI code
# page lacks a character.  Messages show the path as it was given.
for name in "Ωmega" "café"; do
  cp "$work/sample.t6" "$work/windows/$name.t6"
  (cd "$work/windows" && env -u TMPDIR wine morvane.exe --quiet "$name.t6" "$name.PBM" </dev/null >/dev/null 2>&1)
  if cmp -s "$work/windows/$name.PBM" "$examples/sample.pbm"; then ok; else bad "file name $name: no page"; fi
done
(cd "$work/windows" && env -u TMPDIR wine morvane.exe ../sample.t6 'no\x.pbm' </dev/null >/dev/null 2>"$work/sep.err")
if [ "$(tr -d '\r' <"$work/sep.err")" = 'morvane: cannot write no\x.pbm: No such file or directory' ]; then ok
else bad "separators in a message: $(cat "$work/sep.err")"; fi

summary
