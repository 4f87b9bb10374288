#!/usr/bin/env bash
# A build without PDF input (no libqpdf) refuses every PDF with the page
# layer's message, rather than read it as a bare stream: by name, on
# standard input, in check.  The command is built here without qpdf
# (pkg-config, which finds it, disabled).
#   test_no_pdf.sh SOURCE_DIR WORK_DIR
set -uo pipefail
source=$1 work=$2
# shellcheck source=../lib.sh
. "$(dirname "$0")/../lib.sh"
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
if ! cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_TESTS=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON >"$work/configure.log" 2>&1 ||
   ! cmake --build "$work/build" -j4 --target morvane_cli >"$work/build.log" 2>&1; then
  echo "FAIL the build without qpdf"; tail -20 "$work/configure.log" "$work/build.log"; exit 1
fi
grep -q "libqpdf (Debian: libqpdf-dev) not found" "$work/configure.log" || { echo "FAIL qpdf was found"; exit 1; }
tool=$work/build/tools/morvane
# run NAME STATUS EXPECTED_TEXT COMMAND...: standard output and error
# together must hold the text (this test's run, in place of lib.sh's).
run() {
  local name=$1 want=$2 text=$3; shift 3
  "$@" >"$work/out" 2>&1
  local got=$?
  if [ "$got" -eq "$want" ] && grep -qF -- "$text" "$work/out"; then ok; else
    bad "$name: status $got (wanted $want), output:"; head -c 1000 "$work/out"; echo; fi
}
# Any bytes after the header: a PDF is told by "%PDF-" in its first 1024.
printf '%%PDF-1.4\n%%\xe2\xe3\xcf\xd3\n1 0 obj << /Type /Catalog >> endobj\n' >"$work/scan.pdf"
{ printf 'some junk before the header\n'; cat "$work/scan.pdf"; } >"$work/junk-first.pdf"
cp "$work/scan.pdf" "$work/scan.t6"  # named as a bare stream, still a PDF
message="a PDF, and this build has no PDF input (qpdf)"
run "a named PDF" 2 "scan.pdf is a PDF file, and this morvane was built without PDF input (qpdf)" \
  "$tool" "$work/scan.pdf" "$work/out.pbm"
run "a PDF on standard input" 2 "standard input is a PDF file, and this morvane was built without PDF input (qpdf)" \
  sh -c '"$1" - "$2" <"$3"' sh "$tool" "$work/out.pbm" "$work/scan.pdf"
[ -e "$work/out.pbm" ] && bad "an image was written"
for f in scan.pdf junk-first.pdf scan.t6; do
  run "check of $f" 2 "$work/$f: unreadable: $message" "$tool" check "$work/$f"
  run "check --json of $f" 2 "\"result\":\"unreadable\",\"decoder\":null,\"ending\":\"$message\"" \
    "$tool" check --json "$work/$f"
done
summary
