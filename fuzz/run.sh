#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan and UBSan) and runs each for
# SECONDS, from seed corpora of the test fixtures and libtiff-encoded pages.
#   fuzz/run.sh SECONDS [TARGET...]     targets: fuzz_page fuzz_morvane fuzz_fast_paths fuzz_tiff fuzz_g3 fuzz_pdf
# MAX_LEN (default 8192) bounds the inputs; a decode costs up to the bits
# of the input times the width.  fuzz_tiff is seeded with small TIFFs of
# every layout the command reads, and every refusal and fault, from make_tiffs;
# fuzz_g3 with netpbm's pbmtog3 coding of make_tiffs' small pages; fuzz_pdf
# with tiff2pdf's and img2pdf's PDFs of make_tiffs' small TIFFs, and qpdf's
# object-stream and uncompressed (QDF) forms of them.
# The corpora grow in build-fuzz/corpus/TARGET, beside the committed ones in
# fuzz/corpus/TARGET; findings go to build-fuzz/findings/TARGET.  Exits
# non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET...]}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_page fuzz_morvane fuzz_fast_paths fuzz_tiff fuzz_g3 fuzz_pdf)

scripts/install-deps build test fuzz

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DMORVANE_FUZZ=ON -DMORVANE_CHECK_ROWS=ON -DMORVANE_TESTS=OFF >/dev/null
cmake --build build-fuzz --target fuzz_page fuzz_morvane fuzz_fast_paths fuzz_tiff fuzz_g3 fuzz_pdf
# The fixtures come from the plain build's generator.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_TESTS=ON >/dev/null
cmake --build build --target make_fixtures make_tiffs

fixtures=build-fuzz/fixtures
rm -rf "$fixtures" && mkdir -p "$fixtures"
build/tests/make_fixtures "$fixtures"

# A seed is a fixture with its width: in front for fuzz_page (as width + 1),
# behind for fuzz_morvane (as width + 2), two bytes little-endian.
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"; }
for target in "${targets[@]}"; do
  seeds=build-fuzz/seeds/$target
  rm -rf "$seeds" && mkdir -p "$seeds" "build-fuzz/corpus/$target" "build-fuzz/findings/$target"
  if [ "$target" = fuzz_tiff ]; then
    build/tests/make_tiffs "$seeds" --small
    rm -f "$seeds"/*.pbm "$seeds"/manifest.tsv
    continue
  fi
  if [ "$target" = fuzz_pdf ]; then
    tiffs=build-fuzz/pdf-tiffs
    rm -rf "$tiffs" && mkdir -p "$tiffs" && build/tests/make_tiffs "$tiffs" --small >/dev/null
    while IFS=$'\t' read -r kind file _; do
      [ "$kind" = good ] || continue
      name=$(basename "$file" .tif)
      tiff2pdf -o "$seeds/$name.tiff2pdf.pdf" "$tiffs/$file" 2>/dev/null || rm -f "$seeds/$name.tiff2pdf.pdf"
      img2pdf -o "$seeds/$name.img2pdf.pdf" "$tiffs/$file" >/dev/null 2>&1 || rm -f "$seeds/$name.img2pdf.pdf"
    done <"$tiffs/manifest.tsv"
    for pdf in "$seeds"/*.tiff2pdf.pdf; do
      qpdf --object-streams=generate "$pdf" "${pdf%.pdf}.objstm.pdf" 2>/dev/null || true
      qpdf --qdf "$pdf" "${pdf%.pdf}.qdf.pdf" 2>/dev/null || true
    done
    continue
  fi
  if [ "$target" = fuzz_g3 ]; then
    # Each page at its width, 1D with EOLs (parameter byte 0), and the
    # same stream read as 2D (1) and with its rows given (16); and one page
    # widened to real pages' widths (white beside it), as pbmtog3 codes it.
    pbms=build-fuzz/g3-pages
    rm -rf "$pbms" && mkdir -p "$pbms" && build/tests/make_tiffs "$pbms" --small >/dev/null
    read -r -a wide < <(sed -n 's/^constexpr int G3_INPUT_WIDTHS\[\] = {\(.*\)};$/\1/p' fuzz/g3_input.h | tr -d ' ' | tr ',' ' ')
    [ ${#wide[@]} -gt 0 ] || { echo "fuzz/run.sh: no G3_INPUT_WIDTHS in fuzz/g3_input.h"; exit 1; }
    # The head's width: 1 + v up to 2048, else entry (v >> 11) - 1 of the widths.
    width_head() {
      local i
      if [ "$1" -le 2048 ]; then le16 $(($1 - 1)); return; fi
      for i in "${!wide[@]}"; do
        [ "${wide[i]}" = "$1" ] && { le16 $(((i + 1) << 11)); return; }
      done
      return 1
    }
    first=$(ls "$pbms"/*.pbm | head -1)
    for width in 1728 2480 4960 9258 35000 100000; do
      pnmpad -white -width=$width -halign=0.3 "$first" >"$pbms/widened-$width.pbm" 2>/dev/null || rm -f "$pbms/widened-$width.pbm"
    done
    for pbm in "$pbms"/*.pbm; do
      read -r width height < <(sed -n 2p "$pbm")
      width_head "$width" >/dev/null || continue
      for flags in 0 1 16; do
        { printf "\\x$(printf %02x $flags)"; width_head "$width"; printf "\\x$(printf %02x $(((height - 1) & 255)))"
          pbmtog3 -nofixedwidth "$pbm" 2>/dev/null; } >"$seeds/$(basename "$pbm" .pbm)-$flags"
      done
    done
    continue
  fi
  while read -r name width _ input; do
    [ -f "$fixtures/$input" ] || continue
    [ "$(stat -c %s "$fixtures/$input")" -le 65536 ] || continue
    case "$target" in
      fuzz_page) { le16 $((width + 1)); cat "$fixtures/$input"; } >"$seeds/$name" ;;
      fuzz_fast_paths) { le16 "$width"; cat "$fixtures/$input"; } >"$seeds/$name" ;;
      fuzz_morvane) { cat "$fixtures/$input"; le16 $((width + 2)); } >"$seeds/$name" ;;
    esac
  done <"$fixtures/manifest.txt"
done

# libFuzzer reads a time of 0 as no limit at all.
if [ "$seconds" -eq 0 ]; then
  echo "fuzz: 0 seconds: the targets are built and seeded, no timed run"
  exit 0
fi

status=0
for target in "${targets[@]}"; do
  echo "== $target for ${seconds}s"
  # fuzz/corpus/TARGET holds what earlier long runs found, minimised.
  extra=()
  [ -d "fuzz/corpus/$target" ] && extra=("fuzz/corpus/$target")
  # The page loop's corpus seeds the comparison of the two loops too.
  [ "$target" = fuzz_fast_paths ] && extra+=("fuzz/corpus/fuzz_page")
  "build-fuzz/fuzz/$target" "build-fuzz/corpus/$target" "build-fuzz/seeds/$target" "${extra[@]}" \
    -max_total_time="$seconds" -max_len="${MAX_LEN:-8192}" -timeout=20 -print_final_stats=1 -close_fd_mask=3 \
    -artifact_prefix="build-fuzz/findings/$target/" 2>"build-fuzz/$target.log" || status=1
  grep -E '^(#[0-9]+.*(DONE|INITED)|stat::number_of_executed_units|stat::peak_rss_mb)' \
    "build-fuzz/$target.log" || true
  if [ "$status" -ne 0 ]; then tail -40 "build-fuzz/$target.log"; fi
done
exit "$status"
