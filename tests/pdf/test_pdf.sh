#!/usr/bin/env bash
# The command and check on PDFs made by tiff2pdf and img2pdf from the TIFFs
# of make_tiffs (libtiff's coding): every image equals the TIFF page it came
# from, and poppler's pdfimages lists the same images and decodes them to
# the same rows.  Then qpdf's variants of one of them: object streams,
# linearized, encrypted with an empty user password and with a password,
# a cross-reference table broken on purpose; --page, standard input, a PDF
# with no CCITT image, check -r and its JSON.  Then real PDFs of other
# projects' test suites (fixtures/).
#   test_pdf.sh MORVANE MAKE_TIFFS WORK_DIR
set -uo pipefail
tool=$1 make_tiffs=$2 work=$3
# shellcheck source=../lib.sh
. "$(dirname "$0")/../lib.sh"
for t in tiff2pdf img2pdf pdfimages qpdf; do
  command -v $t >/dev/null || { echo "no $t (scripts/install-deps test)"; exit 1; }
done
rm -rf "$work" && mkdir -p "$work/in" "$work/out" "$work/pdf"
trap 'rm -rf "$work"' EXIT
"$make_tiffs" "$work/in" >/dev/null || { echo "FAIL make_tiffs"; exit 1; }
cd "$work/pdf" || exit 1
# same_pages PDF TIFF PAGES: the command's images and pdfimages' equal the
# TIFF's pages as libtiff decodes them.
same_pages() {
  local pdf=$1 tif=$2 pages=$3
  rm -f "$work/out"/*
  run 0 "$tool" --quiet "$pdf" "$work/out/page-%03d.pbm"
  [ "$(pdfimages -list "$pdf" | tail -n +3 | awk '$3 == "image" && $9 == "ccitt"' | wc -l)" -eq "$pages" ] &&
    ok || bad "$pdf: pdfimages lists other images"
  pdfimages "$pdf" "$work/out/poppler"
  for ((p = 1; p <= pages; p++)); do
    cmp -s "$work/out/page-$(printf %03d $p).pbm" "$work/in/$tif.$p.pbm" && ok || bad "$pdf: image $p differs from libtiff's page"
    cmp -s "$work/out/poppler-$(printf %03d $((p - 1))).pbm" "$work/in/$tif.$p.pbm" && ok ||
      bad "$pdf: image $p differs from pdfimages'"
  done
  [ "$(ls "$work/out"/page-* | wc -l)" -eq "$pages" ] && ok || bad "$pdf: not one file per image"
}

# tiff2pdf passes Group 4 through and codes Group 3 anew; img2pdf too.
for entry in multi.tif:3 group3-multi.tif:2 fill2.tif:2 odd.tif:1 bigendian.tif:2 bigtiff.tif:2; do
  tif=${entry%:*} pages=${entry#*:}
  tiff2pdf -o "$tif.tiff2pdf.pdf" "$work/in/$tif" >/dev/null 2>&1 || { bad "tiff2pdf $tif"; continue; }
  img2pdf -o "$tif.img2pdf.pdf" "$work/in/$tif" >/dev/null 2>&1 || { bad "img2pdf $tif"; continue; }
  same_pages "$tif.tiff2pdf.pdf" "$tif" "$pages"
  same_pages "$tif.img2pdf.pdf" "$tif" "$pages"
done

# qpdf's variants of a three-page PDF read the same.
base=multi.tif.tiff2pdf.pdf
qpdf --object-streams=generate "$base" objstm.pdf && same_pages objstm.pdf multi.tif 3
qpdf --linearize "$base" linear.pdf && same_pages linear.pdf multi.tif 3
qpdf --encrypt "" owner 256 -- "$base" empty-password.pdf && same_pages empty-password.pdf multi.tif 3
qpdf --encrypt secret owner 256 -- "$base" password.pdf
run 2 "$tool" password.pdf "$work/out/x.pbm"
grep -qF "morvane: cannot read password.pdf: the file needs a password (qpdf: " "$work/err" && ok || bad "a password's message"
run 2 "$tool" check password.pdf
grep -q "^password.pdf: unreadable: the file needs a password (qpdf: " "$work/stdout" && ok || bad "check of a password"
# The cross-reference table's place, wrong: qpdf rebuilds it and warns.
# A repaired structure is a note: the images, all clean, make the status.
LC_ALL=C sed '/^startxref/{n;s/.*/999/}' "$base" >broken.pdf
run 0 "$tool" --quiet broken.pdf "$work/out/broken-%d.pbm"
grep -q "^morvane: broken.pdf: note: the file's structure was repaired by qpdf: " "$work/err" && ok || bad "a broken file's message"
for p in 1 2 3; do cmp -s "$work/out/broken-$p.pbm" "$work/in/multi.tif.$p.pbm" && ok || bad "broken.pdf: image $p"; done
run 0 "$tool" check broken.pdf
grep -q "^broken.pdf: note: the file's structure was repaired by qpdf: " "$work/stdout" && ok || bad "check of a broken file"
grep -qF "(0 unreadable, 1 repaired by qpdf), 3 pages: 3 clean, 0 damaged, 0 unreadable" "$work/err" && ok ||
  bad "a broken file's images are checked"

# --page N takes the images of PDF page N; standard input; the messages.
run 0 "$tool" --page 2 "$base" "$work/out/two.pbm"
cmp -s "$work/out/two.pbm" "$work/in/multi.tif.2.pbm" && ok || bad "--page 2"
rows=$(head -c 30 "$work/in/multi.tif.2.pbm" | sed -n 2p | cut -d' ' -f2)
object=$(pdfimages -list "$base" | awk 'NR == 4 { print $11 }')
err_is "morvane: $base: page 2, image /Im2 (object $object): $rows rows decoded, clean" "--page 2"
run 2 "$tool" --page 4 "$base" "$work/out/x.pbm"
err_is "morvane: $base has 3 pages: there is no page 4" "--page 4"
# An image of one row: the count in the singular.
one=$work/out/one.pdf
printf 'P4\n8 1\n\x0f' | pnmtotiff -g4 >"$work/one.tif" 2>/dev/null && tiff2pdf -o "$one" "$work/one.tif" ||
  bad "a PDF of one row"
run 0 "$tool" "$one" "$work/out/one.pbm"
one_object=$(pdfimages -list "$one" | awk 'NR == 3 { print $11 }')
err_is "morvane: $one: page 1, image /Im1 (object $one_object): 1 row decoded, clean" "an image of one row"
run 0 "$tool" --quiet --page 3 - "$work/out/stdin.pbm" <"$base"
cmp -s "$work/out/stdin.pbm" "$work/in/multi.tif.3.pbm" && ok || bad "a PDF on standard input"
cat "$base" | "$tool" --quiet --page 1 - - | cmp -s - "$work/in/multi.tif.1.pbm" && ok || bad "a PDF from a pipe"
# A PDF is told by its header, whatever its name.
cp "$base" named.tif
run 0 "$tool" --quiet --page 1 named.tif "$work/out/named.pbm"
cmp -s "$work/out/named.pbm" "$work/in/multi.tif.1.pbm" && ok || bad "a PDF named .tif"
run 2 "$tool" "$base" "$work/out/all.png"
grep -qF "has 3 CCITT images and a PNG holds one" "$work/err" && ok || bad "three images into one PNG"

# A PDF of a PNG holds a Flate image only: not checked, and named so.
pnmtopng "$work/in/odd.tif.1.pbm" >flate.png 2>/dev/null && img2pdf -o flate.pdf flate.png 2>/dev/null
run 0 "$tool" check flate.pdf
[ "$(cat "$work/stdout")" = "flate.pdf: page 1, image /Im0 (object 7): not checked: Flate pixels" ] && ok ||
  bad "the report of a Flate image"
grep -qF "1 page: 0 clean, 0 damaged, 0 unreadable, 1 not checked" "$work/err" && ok || bad "the Flate image is not counted"
grep -qF "; 1 PDF with no CCITT image" "$work/err" && ok || bad "the summary of a PDF with no CCITT image"
run 1 "$tool" flate.pdf "$work/out/x.pbm"
grep -qF "morvane: flate.pdf: no CCITT image; nothing is written" "$work/err" && ok || bad "no CCITT image to write"

# check -r: PDFs beside TIFFs, every image a JSON record.
mkdir -p "$work/archive/a" && cp "$base" objstm.pdf "$work/archive/a/" && cp "$work/in/multi.tif" "$work/archive/"
run 0 "$tool" check -r --json -j 2 "$work/archive"
[ "$(grep -c '"container":"pdf"' "$work/stdout")" -eq 6 ] && ok || bad "check -r: the PDF records"
grep -q "\"file\":\"$work/archive/a/$base\",\"page\":2,.*\"result\":\"clean\",.*\"image\":\"/Im2\",\"object\":$object," \
  "$work/stdout" && ok || bad "check -r: the record of page 2"
grep -qF "3 files (0 unreadable), 9 pages: 9 clean" "$work/err" && ok || bad "check -r: its summary"

# Real PDFs (fixtures/SOURCES.md): their CCITT images as poppler's
# pdfimages writes them (and MuPDF's mutool extract, where it is installed:
# it writes the image through its colour space), in paint order, wherever
# they stand.
fixtures=$(cd "$(dirname "$0")/fixtures" && pwd)
# same_pixels A B: two PBMs of the same pixels (pdfimages leaves the pad
# bits of a row as the data had them).
same_pixels() { cmp -s <(pamtopnm -plain "$1" 2>/dev/null) <(pamtopnm -plain "$2" 2>/dev/null) && [ -s "$1" ]; }
# same_as_poppler PBM PDF N: morvane's PBM equals pdfimages' image N.
same_as_poppler() {
  rm -f "$work/out"/poppler-*
  pdfimages "$2" "$work/out/poppler" 2>/dev/null
  same_pixels "$1" "$work/out/poppler-$(printf %03d "$3").pbm" && ok || bad "$2: $1 differs from pdfimages' image $3"
}
# same_as_mupdf PBM PDF OBJECT: the same against mutool extract's image of that object, thresholded.
same_as_mupdf() {
  command -v mutool >/dev/null || return 0
  (cd "$work/out" && rm -f image-*.png && mutool extract "$2" >/dev/null 2>&1)
  pngtopnm "$work/out/image-$(printf %04d "$3").png" 2>/dev/null | ppmtopgm | pgmtopbm -threshold -value 0.5 >"$work/out/mupdf.pbm"
  same_pixels "$1" "$work/out/mupdf.pbm" && ok || bad "$2: $1 differs from mutool extract's image of object $3"
}
# An /Indexed palette of white then black: the coding's black is shown white.
run 0 "$tool" --quiet "$fixtures/ccitt4-cib-test.pdf" "$work/out/cib.pbm"
same_as_poppler "$work/out/cib.pbm" "$fixtures/ccitt4-cib-test.pdf" 0
same_as_mupdf "$work/out/cib.pbm" "$fixtures/ccitt4-cib-test.pdf" 7
# The only CCITT inline image is inline image 1, and it comes before the
# two image XObjects the content paints after it.
run 0 "$tool" check --json "$fixtures/images_1bit_grayscale.pdf"
[ "$(grep -o '"image":"[^"]*"' "$work/stdout" | paste -sd' ')" = \
  '"image":"/Im1" "image":"/Im2" "image":"/Im3" "image":"inline image 1" "image":"/Im4" "image":"/Im5" "image":"/Im6" "image":"/Im7"' ] &&
  ok || bad "images_1bit_grayscale.pdf: the records' order"
run 0 "$tool" --quiet "$fixtures/images_1bit_grayscale.pdf" "$work/out/gray-%d.pbm"
same_as_poppler "$work/out/gray-2.pbm" "$fixtures/images_1bit_grayscale.pdf" 5
same_as_poppler "$work/out/gray-3.pbm" "$fixtures/images_1bit_grayscale.pdf" 6
same_as_mupdf "$work/out/gray-2.pbm" "$fixtures/images_1bit_grayscale.pdf" 9
# Type 3 glyphs: 19 inline images, none elsewhere.
run 0 "$tool" check --json "$fixtures/bug1001080.pdf"
[ "$(grep -c '"via":"glyph","within":"glyph /[a-zA-Z]* of font /R17"' "$work/stdout")" -eq 19 ] && ok ||
  bad "bug1001080.pdf: the glyphs' images"
grep -qF "19 pages: 19 clean" "$work/err" && ! grep -qF "no CCITT image" "$work/err" && ok || bad "bug1001080.pdf: its summary"
# A CCITT /Mask of a JBIG2 image, named as its mask.
run 1 "$tool" check --json "$fixtures/bug_1087.pdf"
grep -qF '"image":"/Mask of /Im1","object":9,"painted":true,"via":"page","within":null,"mask_of":5' "$work/stdout" &&
  ok || bad "bug_1087.pdf: the mask's record"
# An image in a form field's appearance stream.
run 0 "$tool" --quiet "$fixtures/SF424_page2.pdf" "$work/out/sf424.pbm"
same_as_poppler "$work/out/sf424.pbm" "$fixtures/SF424_page2.pdf" 0
same_as_mupdf "$work/out/sf424.pbm" "$fixtures/SF424_page2.pdf" 46
run 0 "$tool" check --json "$fixtures/SF424_page2.pdf"
grep -qF '"painted":true,"via":"annotation","within":"annotation 20'"'"'s /N appearance"' "$work/stdout" && ok ||
  bad "SF424_page2.pdf: the annotation's image"
# Hostile files: a page tree 22,000 levels deep (qpdf's own walk of it
# overflows the stack) is unreadable with its reason, in check and in the
# command, and no worker dies; an object stream that inflates to 400 MiB
# meets the memory limit and ends as unreadable, the run going on.
here=$(dirname "$0")
python3 "$here/hostile_pdf.py" tree 22000 >deep.pdf
run 2 "$tool" deep.pdf "$work/out/deep.pbm"
err_is "morvane: cannot read deep.pdf: the page tree is more than 4096 levels deep (a file made to exhaust its readers' stack)" \
  "a deep page tree"
run 2 "$tool" check deep.pdf "$base"
grep -qxF "deep.pdf: unreadable: the page tree is more than 4096 levels deep (a file made to exhaust its readers' stack)" \
  "$work/stdout" && ok || bad "check of a deep page tree"
python3 "$here/hostile_pdf.py" objstm 400 >objstm-bomb.pdf
if [ -z "${MORVANE_NO_MEMORY_LIMIT:-}" ]; then
  run 2 "$tool" check --memory 256M -j 1 objstm-bomb.pdf "$base"
  grep -qxF "objstm-bomb.pdf: unreadable: needs more than 256 MiB of memory (--memory SIZE sets the limit)" \
    "$work/stdout" && ok || bad "check of an object stream bomb"
  grep -qF "2 files (1 unreadable), 3 pages: 3 clean" "$work/err" && ok || bad "the run goes on after a file out of memory"
  # One file is checked in the command's own process, under the same limit.
  run 2 "$tool" check --memory 256M objstm-bomb.pdf
  grep -qxF "objstm-bomb.pdf: unreadable: needs more than 256 MiB of memory (--memory SIZE sets the limit)" \
    "$work/stdout" && ok || bad "check of one file, an object stream bomb"
  grep -qF "1 file (1 unreadable), 0 pages" "$work/err" && ok || bad "the summary of one file out of memory"
  run 2 "$tool" --memory 256M objstm-bomb.pdf "$work/out/bomb.pbm"
  err_is "morvane: cannot read objstm-bomb.pdf: needs more than 256 MiB of memory (--memory SIZE sets the limit)" \
    "the command on an object stream bomb"
fi
run 0 "$tool" check --memory 0 objstm-bomb.pdf
run 2 "$tool" check --memory 12Q objstm-bomb.pdf

# One image written, one refused for its width: status 2 from both, each
# with its words; the written image is whole.
python3 "$here/hostile_pdf.py" wide 70000 >wide.pdf
rm -f "$work/out"/*
run 2 "$tool" --quiet wide.pdf "$work/out/wide-%d.pbm"
err_is "morvane: wide.pdf: page 1, image /Im1 (object 5): not decoded: Columns 70000 is above 65534" "a refused width"
[ "$(od -An -tx1 "$work/out/wide-1.pbm" | tr -d ' \n')" = "50340a3820320a0000" ] && ok || bad "the image written beside it"
[ ! -e "$work/out/wide-2.pbm" ] && ok || bad "no file for the refused image"
run 2 "$tool" check wide.pdf
[ "$(cat "$work/stdout")" = "wide.pdf: page 1, image /Im1 (object 5): not checked: Columns 70000 is above 65534" ] && ok ||
  bad "check of a refused width"
grep -qF "2 pages: 1 clean, 0 damaged, 1 unreadable" "$work/err" && ok || bad "a refused width is counted unreadable"
run 2 "$tool" check --json wide.pdf
grep -qF '"object":5,"painted":true,"via":"page","within":null,"mask_of":null,"orientation":null,"decoder":null,"ending":"Columns 70000 is above 65534"' "$work/stdout" && grep -qF '"result":"unreadable"' \
  "$work/stdout" && ok || bad "the JSON of a refused width"

# 5100 columns (a 600-dpi Letter page) are in the decoder's range: both
# images are decoded and clean.
python3 "$here/hostile_pdf.py" wide 5100 >wide5100.pdf
run 0 "$tool" check wide5100.pdf
grep -qF "2 pages: 2 clean" "$work/err" && ok || bad "5100 columns: $(cat "$work/err")"

summary pdf
