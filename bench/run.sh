#!/usr/bin/env bash
# Builds the benchmark and prints, per page group:
#   1. pages per second for morvane and libtiff and the ratio of their times,
#      at 64 bits, checkerboards of 1- and 2-pixel squares among the groups;
#      for the sparse and wide pages the write floor (the same opens, reads,
#      writes and closes with no decoding: the ratio to libtiff and morvane's
#      time over the floor's, goal 1.10); the time of 2 MB of the byte 0x55
#      at width 5000 over its time at width 64 (morvane alone); the worst
#      group and the worst page;
#   2. the same at 32 bits (-m32 -msse2, Debian's i386 libtiff);
#   3. morvane.dll against libtiff's DLL (scripts/build-mingw-deps: the
#      same MinGW-w64, morvane.exe's codecs) in one program under Wine, the
#      same lines, and what Wine adds to each decoder per MB of rows over
#      the 32-bit Linux run;
#   4. morvane.dll under Wine against the 32-bit Linux library, the same
#      calls by the same program on the same pages;
#   5. the instructions one page of each group costs each decoder under
#      callgrind, at 64 bits;
#   6. the TIFF group: `morvane check -j 1` over 200 multi-page TIFFs
#      against libtiff decoding every strip, and check's speed-up with -j;
#      the A4 page in 2287 strips against one strip, 1000 and 10000 pages
#      in one TIFF, a mixed archive of six compressions, and morvane.exe
#      under Wine on the A4 page (bench/tiff.sh, on the CPUs in
#      MORVANE_BENCH_CPUS, default all; MORVANE_BENCH_BEFORE as there);
#   7. the Group 3 group at 64 bits, then at 32: the fax, scan and photo
#      pages coded by libtiff as 1D, 2D and 2D with fill bits, the page
#      layer's T.4 codec against libtiff's Group 3 decoder, the whole job of
#      part 1, a line a page kind and coding (bench_g3);
#   8. the PDF group: the TIFF group's archive by tiff2pdf and img2pdf,
#      `morvane check -j 1` against MuPDF's library decoding every CCITT
#      image, and check's -j scaling (bench/pdf.sh, on MORVANE_BENCH_CPUS).
#   bench/run.sh [SECONDS [PARTS]]
# SECONDS per decoder and group, default 1; PARTS the numbers of the parts
# to run, default 12345678 (e.g. 3 for the DLL against libtiff's DLL alone;
# what Wine adds is printed when 2 runs too).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps build test fuzz windows bench32
scripts/build-mingw-deps i686 build-mingw-deps/i686 >/dev/null
libtiff_win32=$PWD/build-mingw-deps/i686
seconds=${1:-1}
parts=${2:-12345678}
part() { [[ $parts == *$1* ]]; }

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_TESTS=OFF -DMORVANE_BENCH=ON >/dev/null
cmake --build build-bench --target bench bench_g3 >/dev/null
cmake --no-warn-unused-cli -S . -B build-bench32 -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_TESTS=OFF -DMORVANE_BENCH=ON \
  -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i686.cmake >/dev/null
cmake --build build-bench32 --target bench bench_g3 time_calls morvane >/dev/null
cmake --no-warn-unused-cli -S . -B build-bench-win32 -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_TESTS=OFF -DMORVANE_BENCH=ON \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DMORVANE_LIBTIFF_WIN32="$libtiff_win32" >/dev/null
cmake --build build-bench-win32 --target time_calls dll_bench morvane >/dev/null

work=$(mktemp -d)
[ -d /dev/shm ] && work_files=/dev/shm/morvane-bench-$$ || work_files=$work/files
mkdir -p "$work_files"
trap 'rm -rf "$work" "$work_files"' EXIT

if part 1; then
  echo "== wall time at 64 bits, both decoders in one run (files in $work_files)"
  build-bench/bench/bench --seconds "$seconds" --work "$work_files" --sample examples/sample.t6
  echo
fi

if part 2; then
  echo "== wall time at 32 bits (-m32 -msse2, Debian's i386 libtiff)"
  build-bench32/bench/bench --seconds "$seconds" --work "$work_files/32" --sample examples/sample.t6 |
    tee "$work/linux32-table.txt"
  echo
fi

build-bench32/bench/bench --corpus-only --work "$work_files/calls" --sample "$PWD/examples/sample.t6"
names=()
while read -r g name; do names[g]=$name; done <"$work_files/calls/groups.txt"
export WINEDEBUG=-all WINEPREFIX="$PWD/build-bench-win32/wineprefix"
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i </dev/null >"$work/wineboot.log" 2>&1
cp build-bench-win32/morvane.dll build-bench-win32/bench/time_calls.exe build-bench-win32/bench/dll_bench.exe \
  "$libtiff_win32"/bin/libtiff.dll "$work/"

if part 3; then
  echo "== morvane.dll against libtiff's DLL (libtiff $(awk '$1 == "libtiff" {print $4}' "$libtiff_win32/VERSIONS"), MinGW-w64 -O3 -msse2), one program under Wine"
  (cd "$work" && wine dll_bench.exe "$work_files/calls" "$seconds" </dev/null 2>"$work/dll_bench.err" | tr -d '\r') |
    tee "$work/dll-table.txt" || { echo "dll_bench.exe failed under Wine:"; cat "$work/dll_bench.err"; exit 1; }
  echo
  if part 2; then
    echo "== what Wine adds: the time under Wine less the 32-bit Linux time, per MB of rows written"
    bench/wine_extra.awk "$work/linux32-table.txt" "$work/dll-table.txt"
    echo
  fi
fi

if part 4; then
  echo "== morvane.dll under Wine against the 32-bit Linux library: the same calls of time_calls"
  build-bench32/bench/time_calls build-bench32/libmorvane.so "$work_files/calls/manifest.txt" "$seconds" \
    "$work_files/calls/out.raw" >"$work/linux32.txt"
  (cd "$work" && wine time_calls.exe morvane.dll "$work_files/calls/manifest.txt" "$seconds" \
    "$work_files/calls/out-dll.raw" </dev/null >"$work/dll.txt" 2>"$work/dll.err") || {
    echo "time_calls.exe failed under Wine:"; cat "$work/dll.err"; exit 1; }
  printf '%-32s %14s %14s %8s\n' group "linux32 p/s" "dll p/s" ratio
  while read -r g linux; do
    dll=$(tr -d '\r' <"$work/dll.txt" | awk -v g="$g" '$1 == g {print $2}')
    printf '%-32s %14.0f %14.0f %8.2f\n' "${names[$g]}" "$linux" "$dll" "$(echo "$linux / $dll" | bc -l)"
  done <"$work/linux32.txt"
  echo "ratio: the DLL's time over the 32-bit Linux library's (Wine's file calls included)"
  echo
fi

if part 7; then
  echo "== Group 3 at 64 bits: the page layer's T.4 codec against libtiff's, the whole job"
  build-bench/bench/bench_g3 --seconds "$seconds" --work "$work_files/g3" --sample examples/sample.t6
  echo
  echo "== Group 3 at 32 bits (-m32 -msse2, Debian's i386 libtiff)"
  build-bench32/bench/bench_g3 --seconds "$seconds" --work "$work_files/g3-32" --sample examples/sample.t6
  echo
fi

if part 8; then
  bench/pdf.sh ${MORVANE_BENCH_CPUS:+"$MORVANE_BENCH_CPUS"}
  echo
fi

if part 6; then
  echo "== the TIFF group: morvane check against libtiff, and check's -j scaling"
  bench/tiff.sh ${MORVANE_BENCH_CPUS:+"$MORVANE_BENCH_CPUS"}
  echo
fi

part 5 || exit 0
echo "== instructions for one page at 64 bits (valgrind --tool=callgrind)"
printf '%-32s %14s %14s %8s\n' group morvane libtiff ratio
for g in "${!names[@]}"; do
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
