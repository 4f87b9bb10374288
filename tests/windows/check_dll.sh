#!/usr/bin/env bash
# morvane.dll exports `morvane` at ordinal 1 and nothing else, imports from
# Windows system DLLs only, and is built for the machine named (x86, the
# default, or x64).
#   check_dll.sh DLL [x86|x64]
set -euo pipefail
# shellcheck source=pe.sh
. "$(dirname "$0")/pe.sh"
dump=$(objdump -p "$1")
status=0
pe_machine "$dump" "$1" "${2:-x86}"

exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | grep '\[' | grep -v Table || true)
base=$(sed -n 's/^Export Address Table -- Ordinal Base \([0-9]*\).*/\1/p' <<<"$dump")
addresses=$(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' <<<"$dump" | grep -c 'RVA' || true)
if [ "$(wc -l <<<"$exports")" -ne 1 ] || ! grep -q '\] morvane$' <<<"$exports" \
   || [ "$base" != 1 ] || [ "$addresses" -ne 1 ]; then
  echo "exports of $1 (ordinal base $base, $addresses addresses):"; echo "$exports"; status=1
fi

pe_imports "$dump" "$1" kernel32.dll msvcrt.dll
[ "$status" -eq 0 ] && echo "$1 ($format): morvane at ordinal 1 only; imports:" $imports
exit "$status"
