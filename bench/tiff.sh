#!/usr/bin/env bash
# The TIFF group of the benchmark, in sections:
#   1. `morvane check` over an archive of 200 multi-page Group 4 TIFFs (fax,
#      scan and photo pages, some strips a page, a few damaged) made by
#      libtiff, against libtiff decoding every strip of every page
#      (TIFFReadEncodedStrip) in one program, in the same run; then the
#      speed-up of check -j 1, 2, 4, 8 and all of CPUS with pages per second
#   2. the A4 fax page (examples/sample.pbm, 1728 x 2287) coded by libtiff in
#      Group 4 in 2287 strips of one row and in one strip: the decode
#      command, check -j 1, tifftopnm and libtiff's program on each file
#   3. 1000 and 10000 pages of one row (1728 x 1) in one Group 4 TIFF: the
#      decode command, check -j 1, tiffsplit and libtiff's program
#   4. a mixed archive: the archive's first 20 files in Group 4 and, by
#      tiffcp -c, in none, PackBits, LZW and Deflate, and 10 grey pages in
#      JPEG: check -j 1 against libtiff's program, by compression
#   5. morvane.exe under Wine (build-win32, configured as scripts/test does)
#      on the two files of section 2
#   6. one file at a time, a process a file: morvane --version, a decode of
#      one small Group 4 TIFF (200 rows of the A4 page) and check of it,
#      against tifftopnm, tiffinfo -D and /bin/true (hyperfine -N)
#   bench/tiff.sh [CPUS [SECTIONS]]
# CPUS: the CPUs to use, as taskset takes them (default: all); sections 2 to
# 6 and the -j 1 ratio of 1 run on the first.  SECTIONS: the numbers of the
# sections to run, default 123456.
# MORVANE_BENCH_BEFORE=COMMIT: sections 2, 3 and 5 also time the command
# and the exe of COMMIT (e.g. 87aa77e, the code before the page layer),
# built from `git archive COMMIT` in build-bench-before/COMMIT.
# Times in sections 2 to 5 are the wall time of each command's process,
# seconds a run: the best of 5 samples, the commands taking turns (each on
# its two files one after the other), a sample being RUNS runs one after
# another (RUNS in each heading).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
cpus=${1:-0-$(($(nproc --all) - 1))}
sections=${2:-123456}
first=${cpus%%[-,]*}
count=$(taskset -c "$cpus" nproc)
jobs=$((count < 8 ? count : 8))
section() { [[ $sections == *$1* ]]; }

scripts/install-deps build test bench32 bench
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_TESTS=OFF -DMORVANE_BENCH=ON >/dev/null
taskset -c "$cpus" cmake --build build-bench -j "$jobs" --target tiff_bench morvane_cli >/dev/null
tool=$PWD/build-bench/tools/morvane
bench=$PWD/build-bench/bench/tiff_bench

[ -d /dev/shm ] && work=/dev/shm/morvane-tiff-bench-$$ || work=$(mktemp -d)
mkdir -p "$work"
wineserver_prefix=
cleanup() {
  [ -z "$wineserver_prefix" ] || WINEPREFIX=$wineserver_prefix wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The code of MORVANE_BENCH_BEFORE, built once: its command, and with
# section 5 its exe beside the DLL it may import.
before=
if [ -n "${MORVANE_BENCH_BEFORE:-}" ]; then
  before=$(git rev-parse --short "$MORVANE_BENCH_BEFORE^{commit}")
  old=$PWD/build-bench-before/$before
  [ -f "$old/src/CMakeLists.txt" ] || { mkdir -p "$old/src" && git archive "$before" | tar -x -C "$old/src"; }
  cmake -S "$old/src" -B "$old/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_TESTS=OFF >/dev/null
  taskset -c "$cpus" cmake --build "$old/linux" -j "$jobs" --target morvane_cli >/dev/null
  old_tool=$old/linux/tools/morvane
fi

# sample RUNS OUT CMD...: the seconds a run of CMD, RUNS runs on the first
# CPU, its standard output to OUT.  An exit status of 2 or more stops the
# bench: the command could not read its input.
sample() {
  local seconds status
  read -r seconds status < <(taskset -c "$first" "$bench" --time "$@")
  if [ "${status:-2}" -ge 2 ]; then
    echo "bench/tiff.sh: ${*:3} exited with status ${status:-?}" >&2
    return 1
  fi
  echo "$seconds"
}
# The best time of each key over the rounds.
declare -A best
keep() {
  [ -n "$2" ] || { echo "bench/tiff.sh: no time for $1" >&2; exit 1; }
  best[$1]=$(awk -v a="${best[$1]:-}" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }')
}
div() { echo "$1 / $2" | bc -l; }

if section 1; then
  archive=$work/archive
  mkdir -p "$archive"
  taskset -c "$cpus" "$bench" --make "$archive"
  files=$(ls "$archive" | wc -l)
  mb=$(du -sm "$archive" | cut -f1)

  # Seconds of one check: its summary has the pages; the wall time is taken here.
  check_seconds() {
    local start end
    start=$(date +%s.%N)
    taskset -c "$1" "$tool" check -r -j "$2" "$archive" >"$work/report" 2>"$work/summary" || true
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
  }
  least() { sort -g | head -n 1; }

  echo "== TIFF archive: $files files, $mb MB (in $archive)"
  # The two alternate, five times each, on one CPU; the best of each counts.
  m=() l=()
  for _ in 1 2 3 4 5; do
    m+=("$(check_seconds "$first" 1)")
    read -r pages strips seconds < <(taskset -c "$first" "$bench" --libtiff "$archive")
    l+=("$seconds")
  done
  mt=$(printf '%s\n' "${m[@]}" | least)
  lt=$(printf '%s\n' "${l[@]}" | least)
  printf '%-34s %8s %8s %12s\n' "" pages seconds "pages/s"
  printf '%-34s %8d %8.3f %12.0f\n' "morvane check -j 1" "$pages" "$mt" "$(div "$pages" "$mt")"
  printf '%-34s %8d %8.3f %12.0f\n' "libtiff TIFFReadEncodedStrip" "$pages" "$lt" "$(div "$pages" "$lt")"
  printf '%-34s %8.2f\n' "ratio (morvane / libtiff)" "$(div "$mt" "$lt")"
  tail -n 1 "$work/summary"

  echo
  echo "== morvane check -j N on CPUs $cpus ($count of them)"
  printf '%6s %10s %12s %10s %8s\n' N seconds "pages/s" speed-up "/ N"
  t1=
  for n in 1 2 4 8 "$count"; do
    [ "$n" -le "$count" ] || continue
    [ "$n" = "$count" ] && [ "$n" -ne "$count" ] && continue
    t=$(for _ in 1 2 3; do check_seconds "$cpus" "$n"; done | least)
    [ -n "$t1" ] || t1=$t
    s=$(div "$t1" "$t")
    printf '%6d %10.3f %12.0f %10.2f %8.2f\n' "$n" "$t" "$(div "$pages" "$t")" "$s" "$(div "$s" "$n")"
  done | awk '!seen[$1]++'
  rm -f "$work/report" "$work/summary"
fi

# run NAME FILE RUNS: one sample of the command NAME on FILE, kept as the
# best of NAME,FILE.
scratch=$work/scratch
mkdir -p "$scratch"
disk=$root/build-bench/pages-out
run() {
  local s
  case $1 in
    decode) s=$(sample "$3" /dev/null "$tool" --quiet "$2" "$scratch/out.pbm") ;;
    check) s=$(sample "$3" /dev/null "$tool" check -j 1 "$2") ;;
    before-decode) s=$(sample "$3" /dev/null "$old_tool" --quiet "$2" "$scratch/out.pbm") ;;
    before-check) s=$(sample "$3" /dev/null "$old_tool" check -j 1 "$2") ;;
    tifftopnm) s=$(sample "$3" "$scratch/out.pnm" tifftopnm "$2") ;;
    tiffsplit) rm -rf "$scratch/split" && mkdir "$scratch/split"
      s=$(sample "$3" /dev/null tiffsplit "$2" "$scratch/split/page-") ;;
    # A file a page on the disk (build-bench/pages-out), where syncs cost.
    pages) rm -rf "$disk" && mkdir "$disk"
      s=$(sample "$3" /dev/null "$tool" --quiet "$2" "$disk/page-%06d.pbm") ;;
    tiffsplit-disk) rm -rf "$disk" && mkdir "$disk"
      s=$(sample "$3" /dev/null tiffsplit "$2" "$disk/page-") ;;
    libtiff) s=$(sample "$3" /dev/null "$bench" --libtiff "$2") ;;
  esac
  keep "$1,$2" "$s"
}
label() {
  case $1 in
    decode) echo "morvane --quiet IN.tif OUT.pbm" ;;
    check) echo "morvane check -j 1 IN.tif" ;;
    before-decode) echo "$before: morvane --quiet" ;;
    before-check) echo "$before: morvane check -j 1" ;;
    tifftopnm) echo "tifftopnm IN.tif > OUT.pnm" ;;
    tiffsplit) echo "tiffsplit IN.tif DIR/page-" ;;
    pages) echo "morvane IN.tif DISK/page-%06d.pbm" ;;
    tiffsplit-disk) echo "tiffsplit IN.tif DISK/page-" ;;
    libtiff) echo "libtiff TIFFReadEncodedStrip" ;;
    wine-decode) echo "wine morvane.exe --quiet IN OUT.pbm" ;;
    wine-before) echo "$before: wine morvane.exe --quiet" ;;
  esac
}
# table A B PAGES_A PAGES_B NOTE NAME...: a line a command, its best times
# on the files A and B, pages per second, and B's time over A's.
table() {
  local a=$1 b=$2 pa=$3 pb=$4 note=$5 n
  shift 5
  printf '%-36s %10s %9s %10s %9s %7s\n' "" "$(basename "$a" .tif)" "pages/s" "$(basename "$b" .tif)" "pages/s" ratio
  for n in "$@"; do
    printf '%-36s %10.4f %9.1f %10.4f %9.1f %7.2f%s\n' "$(label "$n")" "${best[$n,$a]}" "$(div "$pa" "${best[$n,$a]}")" \
      "${best[$n,$b]}" "$(div "$pb" "${best[$n,$b]}")" "$(div "${best[$n,$b]}" "${best[$n,$a]}")" \
      "$([[ $n == before-* && -n $note ]] && echo " $note" || true)"
  done
}

fax=$work/fax
if section 2 || section 5; then
  mkdir -p "$fax"
  "$bench" --fax examples/sample.pbm "$fax"
  one=$fax/a4-one.tif r1=$fax/a4-r1.tif
fi

if section 2; then
  names=(decode check)
  [ -z "$before" ] || names+=(before-decode before-check)
  names+=(tifftopnm libtiff)
  echo
  echo "== the A4 page, 1728 x 2287 (examples/sample.pbm), Group 4 by libtiff: a4-r1 in 2287 strips of one row" \
    "($(($(stat -c %s "$r1") / 1024)) KB), a4-one in one strip ($(($(stat -c %s "$one") / 1024)) KB); CPU $first, RUNS 10"
  for _ in 1 2 3 4 5; do
    for n in "${names[@]}"; do
      for f in "$one" "$r1"; do run "$n" "$f" 10; done
    done
  done
  table "$one" "$r1" 1 1 "" "${names[@]}"
  echo "ratio: the time of the page in 2287 strips over its time in one strip (seconds a run, each command a process)"
  printf 'morvane --quiet, a4-r1 over a4-one: %.2f (goal at most 1.15); a4-r1, morvane --quiet over tifftopnm: %.2f\n' \
    "$(div "${best[decode,$r1]}" "${best[decode,$one]}")" "$(div "${best[decode,$r1]}" "${best[tifftopnm,$r1]}")"
  "$tool" --quiet "$r1" "$scratch/r1.pbm" && "$tool" --quiet "$one" "$scratch/one.pbm"
  cmp -s "$scratch/r1.pbm" examples/sample.pbm && cmp -s "$scratch/one.pbm" examples/sample.pbm ||
    echo "bench/tiff.sh: morvane's PBM of a4-r1 or a4-one is not examples/sample.pbm"
fi

if section 3; then
  p1=$work/pages-1000.tif p2=$work/pages-10000.tif
  "$bench" --pages examples/sample.pbm 1000 "$p1"
  "$bench" --pages examples/sample.pbm 10000 "$p2"
  names=(decode check)
  [ -z "$before" ] || names+=(before-decode before-check)
  names+=(tiffsplit pages tiffsplit-disk libtiff)
  echo
  echo "== many pages: 1000 and 10000 pages of one row (1728 x 1, the rows of examples/sample.pbm in turn), Group 4" \
    "by libtiff, in one TIFF ($(($(stat -c %s "$p1") / 1024)) KB, $(($(stat -c %s "$p2") / 1024)) KB); CPU $first, RUNS 1"
  round=0
  for _ in 1 2 3 4 5; do
    round=$((round + 1))
    for n in "${names[@]}"; do
      for f in "$p1" "$p2"; do
        # The code before takes minutes on 10000 pages: one run of it.
        [[ $n == before-* && $f == "$p2" && $round -gt 1 ]] || run "$n" "$f" 1
      done
    done
  done
  rm -rf "$scratch/split"
  table "$p1" "$p2" 1000 10000 "(10000: one run)" "${names[@]}"
  echo "ratio: the time of 10000 pages over the time of 1000 (seconds a run, each command a process)"
  printf 'morvane --quiet, 10000 pages over 1000: %.2f (goal at most 10); 10000 pages, morvane --quiet over tiffsplit: %.2f\n' \
    "$(div "${best[decode,$p2]}" "${best[decode,$p1]}")" "$(div "${best[decode,$p2]}" "${best[tiffsplit,$p2]}")"
  printf '10000 pages, a file each on the disk, morvane over tiffsplit: %.2f (goal at most 2)\n' \
    "$(div "${best[pages,$p2]}" "${best[tiffsplit-disk,$p2]}")"
  rm -rf "$disk"
fi

if section 4; then
  mixed=$work/mixed
  mkdir -p "$mixed" "$work/mixed-g4" "$work/grey"
  "$bench" --make "$work/mixed-g4" 20
  for f in "$work/mixed-g4"/*.tif; do
    cp "$f" "$mixed/g4-$(basename "$f")"
    # The damaged file's strip decodes with a warning: tiffcp copies what libtiff gives.
    for c in none packbits lzw zip; do tiffcp -c "$c" "$f" "$mixed/$c-$(basename "$f")" 2>/dev/null; done
  done
  "$bench" --grey "$work/grey" 10
  for f in "$work/grey"/*.tif; do tiffcp -c jpeg "$f" "$mixed/jpeg-$(basename "$f")"; done
  kinds=(g4 none packbits lzw zip jpeg all)
  files_of() { if [ "$1" = all ]; then ls "$mixed"/*.tif; else ls "$mixed/$1"-*.tif; fi; }
  echo
  echo "== mixed archive: 20 files of the archive in Group 4 and by tiffcp -c none, packbits, lzw, zip (Deflate);" \
    "10 grey pages 1728 x 2200 by tiffcp -c jpeg; CPU $first, RUNS 1"
  for _ in 1 2 3 4 5; do
    for k in "${kinds[@]}"; do
      mapfile -t list < <(files_of "$k")
      keep "check,$k" "$(sample 1 /dev/null "$tool" check -j 1 "${list[@]}")"
      keep "libtiff,$k" "$(sample 1 /dev/null "$bench" --libtiff "${list[@]}")"
    done
  done
  printf '%-12s %6s %6s %8s %10s %9s %10s %9s %7s\n' compression files pages MB "check -j 1" "pages/s" libtiff "pages/s" ratio
  for k in "${kinds[@]}"; do
    mapfile -t list < <(files_of "$k")
    read -r pages _ _ < <("$bench" --libtiff "${list[@]}")
    mb=$(du -cb "${list[@]}" | tail -n 1 | cut -f1)
    printf '%-12s %6d %6d %8.1f %10.4f %9.0f %10.4f %9.0f %7.2f\n' "$k" "${#list[@]}" "$pages" "$(div "$mb" 1048576)" \
      "${best[check,$k]}" "$(div "$pages" "${best[check,$k]}")" "${best[libtiff,$k]}" "$(div "$pages" "${best[libtiff,$k]}")" \
      "$(div "${best[check,$k]}" "${best[libtiff,$k]}")"
  done
  echo "ratio: morvane check -j 1's time over libtiff's program's (TIFFReadEncodedStrip, every strip); both processes"
  # A damaged page: check's status is 1.
  { "$tool" check -j 1 -r "$mixed" 2>&1 >/dev/null || true; } | tail -n 1
fi

if section 5; then
  scripts/install-deps windows
  scripts/build-mingw-deps i686 build-mingw-deps/i686 >/dev/null
  cmake --no-warn-unused-cli -S . -B build-win32 -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DMORVANE_DEPS_PREFIX="$PWD/build-mingw-deps/i686" >/dev/null
  taskset -c "$cpus" cmake --build build-win32 -j "$jobs" --target morvane_cli >/dev/null
  exe=$PWD/build-win32/tools/morvane.exe
  names=(wine-decode)
  if [ -n "$before" ]; then
    cmake --no-warn-unused-cli -S "$old/src" -B "$old/win32" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$old/src/cmake/mingw-i686.cmake" -DMORVANE_DEPS_PREFIX="$PWD/build-mingw-deps/i686" >/dev/null
    taskset -c "$cpus" cmake --build "$old/win32" -j "$jobs" --target morvane_cli >/dev/null
    mkdir -p "$work/before-exe"
    cp "$old/win32/tools/morvane.exe" "$work/before-exe/"
    [ ! -f "$old/win32/morvane.dll" ] || cp "$old/win32/morvane.dll" "$work/before-exe/"
    old_exe=$work/before-exe/morvane.exe
    names+=(wine-before)
  fi
  # A Wine prefix of the bench's own, and its wineserver kept for the
  # section on the first CPU, so that no run starts one.
  export WINEDEBUG=-all WINEPREFIX=$PWD/build-bench/wineprefix
  [ -f "$WINEPREFIX/system.reg" ] || wineboot -i </dev/null >"$work/wineboot.log" 2>&1
  wineserver_prefix=$WINEPREFIX
  taskset -c "$first" wineserver -p 2>/dev/null || true
  wine_run() {
    local s
    case $1 in
      wine-version) s=$(sample 3 /dev/null wine "$exe" --version) ;;
      wine-decode) s=$(sample 3 /dev/null wine "$exe" --quiet "$2" out.pbm) ;;
      wine-before) s=$(sample 3 /dev/null wine "$old_exe" --quiet "$2" out.pbm) ;;
    esac
    keep "$1,$2" "$s"
  }
  echo
  echo "== morvane.exe under Wine $(wine --version | tr -d '\r'), i686 (build-win32), the A4 page of section 2" \
    "(in its folder: wine morvane.exe --quiet a4-r1.tif out.pbm); CPU $first, RUNS 3"
  cd "$fax"
  wine "$exe" --version >/dev/null
  for _ in 1 2 3 4 5; do
    for n in "${names[@]}"; do
      for f in a4-one.tif a4-r1.tif; do wine_run "$n" "$f"; done
    done
    wine_run wine-version -
  done
  cd "$root"
  table a4-one.tif a4-r1.tif 1 1 "" "${names[@]}"
  echo "ratio: the time of the page in 2287 strips over its time in one strip (seconds a run, each run a Wine process)"
  printf 'the start of a Wine process, wine morvane.exe --version: %.4f\n' "${best[wine-version,-]}"
  (cd "$fax" && wine "$exe" --quiet a4-r1.tif r1-wine.pbm && cmp -s r1-wine.pbm "$root/examples/sample.pbm") ||
    echo "bench/tiff.sh: morvane.exe's PBM of a4-r1 is not examples/sample.pbm"
fi

if section 6; then
  # 200 rows of the A4 page, Group 4 by libtiff (pnmtotiff), in the work
  # folder (tmpfs where there is one), as the decode's OUTPUT.  With
  # MORVANE_BENCH_BEFORE, the command of that commit is timed in the same
  # run (check-before, version-before).  The medians stand beside the means:
  # on a loaded machine a few slow runs move the mean of a 2 ms process.
  small=$work/small.tif
  pnmcut -height 200 examples/sample.pbm | pnmtotiff -g4 >"$small" 2>/dev/null
  echo
  echo "== one file at a time: a process a run, 200 rows of the A4 page in one Group 4 TIFF" \
    "($(stat -c %s "$small") bytes); hyperfine -N, CPU $first, 300 runs each after 30"
  olds=()
  [ -z "$before" ] || olds=(-n version-before "$old_tool --version" -n check-before "$old_tool check $small")
  (cd "$work" && taskset -c "$first" hyperfine -N --style none --warmup 30 --runs 300 --export-json "$work/one.json" \
    -n version "$tool --version" -n decode "$tool --quiet $small $scratch/small.pbm" -n check "$tool check $small" \
    -n tifftopnm "tifftopnm $small" -n tiffinfo "tiffinfo -D $small" -n true "/bin/true" "${olds[@]}" >/dev/null)
  python3 - "$work/one.json" "$before" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
labels = {"version": "morvane --version", "decode": "morvane --quiet IN.tif OUT.pbm", "check": "morvane check IN.tif",
          "tifftopnm": "tifftopnm IN.tif", "tiffinfo": "tiffinfo -D IN.tif", "true": "/bin/true"}
if "check-before" in r:
    labels["version-before"] = f"morvane --version ({sys.argv[2]})"
    labels["check-before"] = f"morvane check IN.tif ({sys.argv[2]})"
print(f"{'':34} {'ms':>8} {'± ms':>7} {'median':>8} {'user':>7} {'sys':>7}")
for k, label in labels.items():
    x = r[k]
    print(f"{label:34} {x['mean'] * 1e3:8.2f} {x['stddev'] * 1e3:7.2f} {x['median'] * 1e3:8.2f}"
          f" {x['user'] * 1e3:7.2f} {x['system'] * 1e3:7.2f}")
for stat in ("mean", "median"):
    m = lambda k: r[k][stat]
    print(f"{stat}s: decode over tifftopnm: {m('decode') / m('tifftopnm'):.2f}, --version over tifftopnm: "
          f"{m('version') / m('tifftopnm'):.2f} (goals at most 1.2); check over tiffinfo -D: "
          f"{m('check') / m('tiffinfo'):.2f} (goal at most 1.2)"
          + (f"; before: {m('check-before') / m('tiffinfo'):.2f}" if "check-before" in r else ""))
PY
  for run in "morvane --version:$tool --version" "morvane check:$tool check $small" "tiffinfo -D:tiffinfo -D $small"; do
    # shellcheck disable=SC2086
    LD_DEBUG=statistics ${run#*:} 2>&1 >/dev/null | sed -n 's/^ *[0-9]*:[[:space:]]*//p' |
      grep -E 'total startup|number of relocations:' | sed "s/^/${run%%:*}, the loader: /"
  done
  # Page faults and system calls of one run: the kernel's share, which the
  # instructions do not show (the faults: the best of 20 runs, by wait4).
  for run in "morvane check:$tool check $small" "tiffinfo -D:tiffinfo -D $small"; do
    # shellcheck disable=SC2086
    faults=$(python3 -c 'import os, subprocess, sys
best = None
for _ in range(20):
    p = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    n = os.wait4(p.pid, 0)[2].ru_minflt
    best = n if best is None else min(best, n)
print(best)' ${run#*:})
    # shellcheck disable=SC2086
    strace -f -c -o "$work/strace.txt" ${run#*:} >/dev/null 2>&1
    calls=$(awk '$NF == "total" { print $4 " system calls, " (NF == 6 ? $5 : 0) " failed" }' "$work/strace.txt")
    echo "${run%%:*}: $faults page faults, $calls"
  done
  echo "shared libraries: morvane $(ldd "$tool" | wc -l), tiffinfo $(ldd "$(command -v tiffinfo)" | wc -l)"
fi
