#!/usr/bin/env bash
# The command on Linux loads its PDF input (qpdf) only when a PDF is
# opened: a run on a TIFF, a bare stream or --version loads no libqpdf; a
# PDF loads the module beside the command in the build, and from
# LIBDIR/morvane where it is installed; without the module a PDF is
# refused with a message that says so, and every other input still works.
#   test_pdf_module.sh MORVANE BUILD_DIR EXAMPLES_DIR WORK_DIR
set -uo pipefail
tool=$1 build=$2 examples=$3 work=$4
# shellcheck source=../lib.sh
. "$(dirname "$0")/../lib.sh"
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
pnmtotiff -g4 "$examples/sample.pbm" >"$work/page.tif" 2>/dev/null &&
  tiff2pdf -o "$work/page.pdf" "$work/page.tif" 2>/dev/null || { echo "FAIL making the PDF (netpbm, libtiff-tools)"; exit 1; }
# loads CMD...: the shared objects the run opened, by the loader's own account.
loads() { LD_DEBUG=files "$@" 2>&1 >/dev/null | sed -n 's/.*file=\([^ ]*\) \[0\];  *generating link map.*/\1/p'; }

readelf -d "$tool" | grep -q 'NEEDED.*libqpdf' && bad "the command links libqpdf" || ok
# No RPATH in the build either: CMake pads the build's RPATH with empty
# entries for an install RPATH, and each empty entry sends the loader to the
# current folder for every library the command needs (10 failed opens
# each), so a file there named as one of them stops the command at start.
readelf -d "$tool" | grep -qE 'RPATH|RUNPATH' && bad "the command has an RPATH" || ok
mkdir "$work/decoy" && for lib in libtiff.so.6 libpng16.so.16 libstdc++.so.6 libc.so.6; do
  echo 'not a library' >"$work/decoy/$lib"
done
(cd "$work/decoy" && "$tool" --version >/dev/null 2>&1) && ok || bad "libraries taken from the current folder"
for args in "--version" "--quiet $examples/sample.t6 $work/a.pbm" "--quiet $work/page.tif $work/b.pbm" \
            "check $work/page.tif"; do
  # shellcheck disable=SC2086
  loads "$tool" $args | grep -qE 'libqpdf|morvane-pdf|libgnutls' && bad "$args loads qpdf" || ok
done
loads "$tool" --quiet "$work/page.pdf" "$work/c.pbm" | grep -q 'morvane-pdf.so' && ok || bad "a PDF does not load the module"
cmp -s "$work/c.pbm" "$examples/sample.pbm" && ok || bad "the PDF's page is not the sample page"

# Installed: the module in LIBDIR/morvane, found from the command's folder.
if cmake --install "$build" --prefix "$work/prefix" --component morvane >"$work/install.log" 2>&1; then
  installed=$work/prefix/bin/morvane
  readelf -d "$installed" | grep -qE 'RPATH|RUNPATH' && bad "the installed command has an RPATH" || ok
  [ -n "$(find "$work/prefix" -path '*/morvane/morvane-pdf.so')" ] && ok || bad "no module installed"
  "$installed" --quiet "$work/page.pdf" "$work/d.pbm" && cmp -s "$work/d.pbm" "$examples/sample.pbm" && ok ||
    bad "the installed command does not read the PDF"
else
  bad "cmake --install"; cat "$work/install.log"
fi

# Without the module: the PDF refused with the reason, the rest as before.
mkdir "$work/alone" && cp "$tool" "$work/alone/morvane"
"$work/alone/morvane" --quiet "$work/page.pdf" "$work/e.pbm" 2>"$work/err"
[ $? -eq 2 ] && grep -qF "cannot read $work/page.pdf: this morvane cannot load its PDF input (morvane-pdf.so)" "$work/err" &&
  ok || { bad "a PDF without the module:"; cat "$work/err"; }
"$work/alone/morvane" check --json "$work/page.pdf" >"$work/record" 2>/dev/null
grep -qF '"result":"unreadable","decoder":null,"ending":"this morvane cannot load its PDF input' "$work/record" && ok ||
  bad "check without the module"
"$work/alone/morvane" --quiet "$work/page.tif" "$work/f.pbm" && cmp -s "$work/f.pbm" "$examples/sample.pbm" && ok ||
  bad "a TIFF without the module"

summary
