#!/usr/bin/env bash
# The TIFF group of the benchmark: `morvane check` over an archive of 200
# multi-page Group 4 TIFFs (fax, scan and photo pages, some strips a page,
# a few damaged) made by libtiff, against libtiff decoding every strip of
# every page (TIFFReadEncodedStrip) in one program, in the same run.
#   bench/tiff.sh [CPUS]    CPUS: the CPUs to use, as taskset takes them
#                           (default: all); the -j 1 ratio runs on the first
# Prints the time of each, their ratio (below 1.00 morvane is faster), and
# the speed-up of -j 1, 2, 4, 8 and all of CPUS with pages per second.
set -euo pipefail
cd "$(dirname "$0")/.."
cpus=${1:-0-$(($(nproc --all) - 1))}
first=${cpus%%[-,]*}
count=$(taskset -c "$cpus" nproc)

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_TESTS=OFF -DMORVANE_BENCH=ON >/dev/null
taskset -c "$cpus" cmake --build build-bench --target tiff_bench morvane_cli >/dev/null
tool=build-bench/tools/morvane

[ -d /dev/shm ] && work=/dev/shm/morvane-tiff-bench-$$ || work=$(mktemp -d)
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
taskset -c "$cpus" build-bench/bench/tiff_bench --make "$work"
files=$(ls "$work" | wc -l)
mb=$(du -sm "$work" | cut -f1)

# Seconds of one check: its summary has the pages; the wall time is taken here.
check_seconds() {
  local start end
  start=$(date +%s.%N)
  taskset -c "$1" "$tool" check -r -j "$2" "$work" >"$work.report" 2>"$work.summary" || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
best() { sort -g | head -n 1; }

echo "== TIFF archive: $files files, $mb MB (in $work)"
# The two alternate, five times each, on one CPU; the best of each counts.
m=() l=()
for _ in 1 2 3 4 5; do
  m+=("$(check_seconds "$first" 1)")
  read -r pages strips seconds < <(taskset -c "$first" build-bench/bench/tiff_bench --libtiff "$work")
  l+=("$seconds")
done
mt=$(printf '%s\n' "${m[@]}" | best)
lt=$(printf '%s\n' "${l[@]}" | best)
printf '%-34s %8s %8s %12s\n' "" pages seconds "pages/s"
printf '%-34s %8d %8.3f %12.0f\n' "morvane check -j 1" "$pages" "$mt" "$(echo "$pages / $mt" | bc -l)"
printf '%-34s %8d %8.3f %12.0f\n' "libtiff TIFFReadEncodedStrip" "$pages" "$lt" "$(echo "$pages / $lt" | bc -l)"
printf '%-34s %8.2f\n' "ratio (morvane / libtiff)" "$(echo "$mt / $lt" | bc -l)"
tail -n 1 "$work.summary"

echo
echo "== morvane check -j N on CPUs $cpus ($count of them)"
printf '%6s %10s %12s %10s %8s\n' N seconds "pages/s" speed-up "/ N"
t1=
for n in 1 2 4 8 "$count"; do
  [ "$n" -le "$count" ] || continue
  [ "$n" = "$count" ] && [ "$n" -ne "$count" ] && continue
  t=$(for _ in 1 2 3; do check_seconds "$cpus" "$n"; done | best)
  [ -n "$t1" ] || t1=$t
  s=$(echo "$t1 / $t" | bc -l)
  printf '%6d %10.3f %12.0f %10.2f %8.2f\n' "$n" "$t" "$(echo "$pages / $t" | bc -l)" "$s" "$(echo "$s / $n" | bc -l)"
done | awk '!seen[$1]++'
rm -f "$work.report" "$work.summary"
