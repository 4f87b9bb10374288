#!/usr/bin/env bash
# The PDF group of the benchmark: the TIFF group's archive (200 multi-page
# Group 4 TIFFs made by libtiff, some damaged) turned into PDFs by tiff2pdf
# and by img2pdf (both pass the Group 4 data through), then
#   1. `morvane check -j 1` over each set of PDFs against MuPDF's library
#      decoding every CCITT image of the same files (bench/pdf_bench.cpp:
#      pdf_load_stream, each image's filters and its CCITT data to packed
#      rows) in one program, in the same run, on one CPU: seconds, images
#      per second and the ratio;
#   2. writing every image: `morvane FILE page-%03d.pbm` for each file of the
#      tiff2pdf set against `mutool show -b` of the same file's CCITT images
#      (MuPDF decoding each stream to its rows, into one file), a process a
#      file each, taking turns on one CPU, into a folder in memory and into
#      one on the build folder's disk (where each image is synced);
#   3. the speed-up of check -j 1, 2, 4, 8 and all of CPUS on the tiff2pdf set;
#   4. what check holds for each image: its peak resident memory
#      (`/usr/bin/time -f '%e s %M KB' morvane check FILE`, on the first
#      CPU) on two files of 100,000 small CCITT images made by
#      many_images_pdf (libtiff's Group 4 data): one page painting them
#      all, and 100,000 pages of one image each.
#   bench/pdf.sh [CPUS]
# CPUS: the CPUs to use, as taskset takes them (default: all); part 1 runs
# on the first.  Times are the wall time of each whole process, the best of
# 5, the two programs taking turns.
set -euo pipefail
cd "$(dirname "$0")/.."
cpus=${1:-0-$(($(nproc --all) - 1))}
first=${cpus%%[-,]*}
count=$(taskset -c "$cpus" nproc)
jobs=$((count < 8 ? count : 8))

scripts/install-deps build test benchpdf
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_TESTS=OFF -DMORVANE_BENCH=ON >/dev/null
taskset -c "$cpus" cmake --build build-bench -j "$jobs" --target tiff_bench pdf_bench many_images_pdf morvane_cli >/dev/null
tool=$PWD/build-bench/tools/morvane
tiff_bench=$PWD/build-bench/bench/tiff_bench
pdf_bench=$PWD/build-bench/bench/pdf_bench
many_images=$PWD/build-bench/bench/many_images_pdf

[ -d /dev/shm ] && work=/dev/shm/morvane-pdf-bench-$$ || work=$(mktemp -d)
mkdir -p "$work/archive" "$work/tiff2pdf" "$work/img2pdf"
trap 'rm -rf "$work"' EXIT

taskset -c "$cpus" "$tiff_bench" --make "$work/archive" >/dev/null
for f in "$work/archive"/*.tif; do
  name=$(basename "$f" .tif)
  # The damaged file's strip is cut short: tiff2pdf passes it through as it
  # is; img2pdf reads the TIFF with Pillow, which may refuse it.
  tiff2pdf -o "$work/tiff2pdf/$name.pdf" "$f" >/dev/null 2>&1 || rm -f "$work/tiff2pdf/$name.pdf"
  img2pdf -o "$work/img2pdf/$name.pdf" "$f" >/dev/null 2>&1 || rm -f "$work/img2pdf/$name.pdf"
done

div() { echo "$1 / $2" | bc -l; }
least() { sort -g | head -n 1; }
# seconds CPUS CMD...: the wall time of one run of CMD.
seconds() {
  local cpu=$1 start end
  shift
  start=$(date +%s.%N)
  taskset -c "$cpu" "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

echo "== PDF: the TIFF archive by tiff2pdf and img2pdf; CPU $first"
printf '%-10s %6s %7s %6s %10s %9s %10s %9s %7s\n' set files images MB "check -j 1" "images/s" MuPDF "images/s" ratio
for set in tiff2pdf img2pdf; do
  dir=$work/$set
  m=() u=()
  for _ in 1 2 3 4 5; do
    m+=("$(seconds "$first" "$tool" check -j 1 -r "$dir")")
    u+=("$(seconds "$first" "$pdf_bench" --mupdf "$dir")")
  done
  mt=$(printf '%s\n' "${m[@]}" | least)
  ut=$(printf '%s\n' "${u[@]}" | least)
  read -r images _ _ < <("$pdf_bench" --mupdf "$dir" 2>/dev/null)
  files=$(ls "$dir" | wc -l)
  mb=$(du -cb "$dir"/*.pdf | tail -n 1 | cut -f1)
  printf '%-10s %6d %7d %6.1f %10.4f %9.0f %10.4f %9.0f %7.2f\n' "$set" "$files" "$images" "$(div "$mb" 1048576)" \
    "$mt" "$(div "$images" "$mt")" "$ut" "$(div "$images" "$ut")" "$(div "$mt" "$ut")"
  { "$tool" check -j 1 -r "$dir" 2>&1 >/dev/null || true; } | tail -n 1
done
echo "ratio: morvane check -j 1's time over MuPDF's program's (pdf_load_stream of every CCITT image); both processes"

echo
echo "== writing every image as PBM on the tiff2pdf set, a process a file; CPU $first"
# Each file's CCITT images by object number, as pdfimages lists them.
for f in "$work/tiff2pdf"/*.pdf; do
  echo "$f $(pdfimages -list "$f" | awk 'NR > 2 && $9 == "ccitt" { print $11 }' | tr '\n' ' ')"
done >"$work/objects"
write_all() {  # write_all FOLDER
  rm -rf "$1" && mkdir -p "$1"
  while read -r f objects; do "$tool" --quiet "$f" "$1/$(basename "$f" .pdf)-%03d.pbm" || true; done <"$work/objects"
}
mutool_all() {  # mutool_all FOLDER
  rm -rf "$1" && mkdir -p "$1"
  # shellcheck disable=SC2086
  while read -r f objects; do mutool show -b -o "$1/$(basename "$f" .pdf).bin" "$f" $objects || true; done <"$work/objects"
}
export -f write_all mutool_all
export tool work
disk=$PWD/build-bench/pdf-write
printf '%-8s %10s %10s %7s\n' into morvane "mutool -b" ratio
for into in memory disk; do
  [ "$into" = memory ] && dir=$work/write || dir=$disk
  m=() u=()
  for _ in 1 2 3; do
    m+=("$(seconds "$first" bash -c 'write_all "$0"' "$dir/m")")
    u+=("$(seconds "$first" bash -c 'mutool_all "$0"' "$dir/u")")
  done
  mt=$(printf '%s\n' "${m[@]}" | least)
  ut=$(printf '%s\n' "${u[@]}" | least)
  printf '%-8s %10.3f %10.3f %7.2f\n' "$into" "$mt" "$ut" "$(div "$mt" "$ut")"
done
rm -rf "$disk" "$work/write"
echo "ratio: morvane writing every image as PBM over mutool show -b of the same images; both a process a file"

echo
echo "== morvane check -j N on the tiff2pdf set, CPUs $cpus ($count of them)"
read -r images _ _ < <("$pdf_bench" --mupdf "$work/tiff2pdf" 2>/dev/null)
printf '%6s %10s %12s %10s %8s\n' N seconds "images/s" speed-up "/ N"
t1=
for n in 1 2 4 8 "$count"; do
  [ "$n" -le "$count" ] || continue
  t=$(for _ in 1 2 3; do seconds "$cpus" "$tool" check -r -j "$n" "$work/tiff2pdf"; done | least)
  [ -n "$t1" ] || t1=$t
  s=$(div "$t1" "$t")
  printf '%6d %10.3f %12.0f %10.2f %8.2f\n' "$n" "$t" "$(div "$images" "$t")" "$s" "$(div "$s" "$n")"
done | awk '!seen[$1]++'

echo
echo "== what check holds for each image: 100,000 small CCITT images; CPU $first"
printf '%-9s %7s %8s %9s %18s\n' file MB seconds "peak KB" "KB/image = MB/1000"
for kind in one-page pages; do
  f=$work/$kind.pdf
  "$many_images" "$kind" 100000 "$f"
  /usr/bin/time -o "$work/time" -f '%e %M' taskset -c "$first" "$tool" check -j 1 "$f" >/dev/null 2>&1 || true
  read -r s kb <"$work/time"
  printf '%-9s %7.1f %8.2f %9d %18.2f\n' "$kind" "$(div "$(stat -c %s "$f")" 1048576)" "$s" "$kb" "$(div "$kb" 100000)"
  rm -f "$f"
done
echo "peak: the check's maximum resident set (/usr/bin/time %M), everything counted; one file is checked in check's own process"
