#!/usr/bin/env bash
# doc_links.py on a small tree: each case is one line of docs/b.md, and the
# checker must pass it (ok) or report it (bad).
#   doc_links_cases.sh PYTHON DOC_LINKS_PY WORK_DIR
set -euo pipefail
python=$1 checker=$2 work=$3
rm -rf "$work" && mkdir -p "$work/docs" "$work/examples"
trap 'rm -rf "$work"' EXIT
touch "$work/LICENSE" "$work/examples/x.sh"
cat >"$work/README.md" <<'MD'
# Top

See [b](docs/b.md), [the licence](LICENSE) and [its part](docs/b.md#the-c-api).

## What `morvane check` does: a per-page report, 2 × 3

## Twice

## Twice
MD
failed=0
case_() {
  local want=$1 line=$2 got=ok
  printf '# B\n\n## The C API\n\n%s\n' "$line" >"$work/docs/b.md"
  "$python" "$checker" "$work" >"$work/out" || got=bad
  if [ "$got" != "$want" ]; then
    echo "FAIL: want $want, got $got: $line"; cat "$work/out"; failed=1
  fi
}
case_ ok  'a file up: [r](../README.md), a script: [x](../examples/x.sh)'
case_ ok  'a heading with code and punctuation: [c](../README.md#what-morvane-check-does-a-per-page-report-2--3)'
case_ ok  'a repeated heading, numbered: [t](../README.md#twice-1)'
case_ ok  'a heading of its own file: [c](#the-c-api), and [the top](b.md#b)'
case_ ok  'a web address: [w](https://example.net/x#y), mail: [m](mailto:a@example.net)'
case_ ok  'in a code span, no link: `[l](missing.md)`'
case_ ok  'a reference link: [r][1]
[1]: ../LICENSE'
case_ bad 'a missing file: [m](missing.md)'
case_ bad 'a path from the wrong folder: [l](LICENSE)'
case_ bad 'a missing heading: [n](../README.md#nowhere)'
case_ bad 'a repeated heading numbered past its count: [t](../README.md#twice-2)'
case_ bad 'a missing heading of its own file: [n](#nowhere)'
case_ bad 'outside the tree: [o](../../outside.md)'
case_ bad 'an anchor in a file that is no Markdown: [x](../LICENSE#top)'
case_ bad 'a broken image: ![p](sample.png)'
case_ bad 'a broken reference link: [r][1]
[1]: missing.md'
# And the README's own links are read: break one there.
printf '# B\n\n## The C API\n' >"$work/docs/b.md"
sed -i 's/docs\/b.md#the-c-api/docs\/b.md#the-c-api-1/' "$work/README.md"
if "$python" "$checker" "$work" >"$work/out"; then
  echo "FAIL: a broken link of README.md passed"; failed=1
fi
[ "$failed" = 0 ] && echo "doc_links.py: every case as expected"
exit "$failed"
