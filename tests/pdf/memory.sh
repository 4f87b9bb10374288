#!/usr/bin/env bash
# What `morvane check` holds for each image of a PDF: its peak resident
# memory on a file of 20,000 small CCITT images (one page painting them
# all, and 20,000 pages of one each), less its peak on a file of one, is
# at most 2.5 MB a thousand images.  The layer holds a record for each
# image and lets qpdf's objects go once a page is walked; a file it kept
# whole, or objects it kept, cost 3.4 MB a thousand and more.
#   tests/pdf/memory.sh MORVANE MANY_IMAGES_PDF WORK
set -euo pipefail
tool=$1 make=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
images=20000
"$make" pages 1 "$work/one.pdf"
"$make" one-page "$images" "$work/one-page.pdf"
"$make" pages "$images" "$work/pages.pdf"
# peak FILE: the check's peak resident memory in KB (its own process:
# one file is checked without a worker).
peak() {
  python3 -c '
import resource, subprocess, sys
r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
if r.returncode != 0: sys.exit("check ended with status %d" % r.returncode)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$tool" check "$1"
}
base=$(peak "$work/one.pdf")
status=0
for f in one-page pages; do
  kb=$(peak "$work/$f.pdf")
  per=$(( (kb - base) * 1000 / images ))
  echo "$f: $images images, peak $kb KB (one image: $base KB), $per KB a thousand images"
  if [ "$per" -gt 2500 ]; then
    echo "FAIL: $f holds $per KB a thousand images, more than 2500"
    status=1
  fi
done
exit $status
