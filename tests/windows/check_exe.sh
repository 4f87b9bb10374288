#!/usr/bin/env bash
# morvane.exe is built for the machine named (x86, the default, or x64),
# imports from KERNEL32 and msvcrt only (the decoder, through the page
# layer, is linked in, as are zlib, libpng, libtiff and its codecs'
# libraries, libgcc and libstdc++): nothing need be beside it.
#   check_exe.sh EXE [x86|x64]
set -euo pipefail
# shellcheck source=pe.sh
. "$(dirname "$0")/pe.sh"
dump=$(objdump -p "$1")
status=0
pe_machine "$dump" "$1" "${2:-x86}"
pe_imports "$dump" "$1" kernel32.dll msvcrt.dll
[ "$status" -eq 0 ] && echo "$1 ($format): imports" $imports
exit "$status"
