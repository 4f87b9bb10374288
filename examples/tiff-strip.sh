#!/usr/bin/env bash
# Takes the bare Group 4 stream out of a one-strip Group 4 TIFF, as morvane
# reads it, and prints what the decode needs: "WIDTH ROWS INVERT".
#   examples/tiff-strip.sh IN.tif OUT.t6
# The steps: the strip's bytes (StripOffsets, StripByteCounts); with
# FillOrder 2 the bits of each byte reversed; and INVERT 1 when
# PhotometricInterpretation is 1 (BlackIsZero), whose 1 bits are white:
# the decoded rows are then inverted (pnminvert, say).  Needs tiffdump
# (Debian: libtiff-tools).  A TIFF of many strips is made one-strip first
# with `tiffcp -c g4 -r ROWS in.tif out.tif`.
set -euo pipefail
in=$1 out=$2

# A tag's value, when it has exactly one.
tag() {
  tiffdump "$in" | sed -n "s/^[A-Za-z]* ($1) [A-Z0-9]* ([0-9]*) 1<\([0-9]*\)>.*/\1/p" | head -n 1
}
compression=$(tag 259)
offset=$(tag 273)
bytes=$(tag 279)
if [ "$compression" != 4 ]; then
  echo "tiff-strip: $in is not Group 4 (Compression $compression)" >&2; exit 2
fi
if [ -z "$offset" ] || [ -z "$bytes" ]; then
  echo "tiff-strip: $in has more than one strip; tiffcp -c g4 -r ROWS makes it one" >&2; exit 2
fi
tail -c +$((offset + 1)) "$in" | head -c "$bytes" >"$out"
if [ "$(tag 266)" = 2 ]; then
  # FillOrder 2: the first bit is the least significant one.
  perl -pi -e 'BEGIN { $/ = \1 } $_ = pack("b8", unpack("B8", $_))' "$out"
fi
echo "$(tag 256) $(tag 257) $([ "$(tag 262)" = 1 ] && echo 1 || echo 0)"
