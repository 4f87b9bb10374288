#!/usr/bin/env bash
# Builds the benchmark and prints, per page group, pages per second for
# morvane and libtiff and the ratio of their times, then the instructions
# one page of each group costs each decoder under callgrind.
#   bench/run.sh [SECONDS]   (seconds per decoder and group, default 1)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps build test fuzz

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_TESTS=OFF -DMORVANE_BENCH=ON >/dev/null
cmake --build build-bench --target bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -d /dev/shm ] && work_files=/dev/shm/morvane-bench-$$ || work_files=$work/files
mkdir -p "$work_files"
trap 'rm -rf "$work" "$work_files"' EXIT

echo "== wall time, both decoders in one run (files in $work_files)"
build-bench/bench/bench --seconds "${1:-1}" --work "$work_files" --sample examples/sample.t6

echo
echo "== instructions for one page (valgrind --tool=callgrind)"
printf '%-32s %14s %14s %8s\n' group morvane libtiff ratio
names=("fax 1728 x 2287, 204 x 196 dpi" "scan 2480 x 3508, 300 dpi" "dense text and dither" "random noise" "tiny 64 x 32")
for g in 0 1 2 3 4; do
  counts=()
  for d in morvane libtiff; do
    fn=$([ "$d" = morvane ] && echo 'decode_with_morvane*' || echo 'decode_with_libtiff*')
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.$g.$d" --toggle-collect="*$fn" \
      build-bench/bench/bench --once "$g" "$d" --work "$work_files/once" --sample examples/sample.t6 \
      >/dev/null 2>"$work/cg.$g.$d.log"
    counts+=("$(sed -n 's/^summary: //p' "$work/cg.$g.$d")")
  done
  printf '%-32s %14s %14s %8.2f\n' "${names[$g]}" "${counts[0]}" "${counts[1]}" \
    "$(echo "${counts[0]} / ${counts[1]}" | bc -l)"
done
