#!/usr/bin/env bash
# The release is reproducible: after scripts/release has made dist/ in
# SOURCE_DIR, the same files (the tree as it stands, tracked files only) are
# copied into a folder of another name and depth under WORK_DIR, and
# released again there with a clock three days and five hours ahead
# (faketime); both SHA256SUMS must be equal.  What a later day or another
# folder could change (dates, file times, the build paths written into
# debug data and PDBs) would show here.
#   check_reproducible.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
[ -f "$source/dist/SHA256SUMS" ] || { echo "no $source/dist/SHA256SUMS: run scripts/release first"; exit 1; }
: "${SOURCE_DATE_EPOCH:=$(git -C "$source" log -1 --format=%ct)}"
export SOURCE_DATE_EPOCH
copy=$work/another/folder/of/another/depth/morvane
mkdir -p "$copy"
(cd "$source" && git ls-files -z | tar --null -T - -cf -) | tar -xf - -C "$copy"
# The copy is no git checkout: SOURCE_DATE_EPOCH comes from the first run's commit.
faketime -f '+77h' "$copy/scripts/release" --no-check >"$work/release.log" 2>&1 ||
  { tail -n 30 "$work/release.log"; echo "the second release failed"; exit 1; }
if ! cmp -s "$source/dist/SHA256SUMS" "$copy/dist/SHA256SUMS"; then
  echo "two releases of one tree differ:"
  diff "$source/dist/SHA256SUMS" "$copy/dist/SHA256SUMS" || true
  # The buildinfo says whether the machine changed between the two: a
  # package installed or upgraded meanwhile.
  diff "$source"/dist/*.buildinfo "$copy"/dist/*.buildinfo || true
  if command -v diffoscope >/dev/null; then
    for f in $(join -j 2 <(sort -k 2 "$source/dist/SHA256SUMS") <(sort -k 2 "$copy/dist/SHA256SUMS") |
               awk '$2 != $3 {print $1}'); do
      diffoscope "$source/dist/$f" "$copy/dist/$f" | head -n 60 || true
    done
  fi
  exit 1
fi
echo "two releases, in $source and in $copy three days later, give the same SHA256SUMS:"
cat "$copy/dist/SHA256SUMS"
