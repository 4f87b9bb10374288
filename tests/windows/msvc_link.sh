#!/usr/bin/env bash
# morvane.lib as an MSVC user links it: a host compiled with clang for
# i686-pc-windows-msvc and linked by lld-link for x86 with /SAFESEH, run
# under Wine against morvane.dll on the sample page.  GNU ld's
# libmorvane.dll.a is refused by the same link, which is why morvane.lib
# exists.
#   msvc_link.sh LIB_DIR BIN_DIR SOURCE_DIR WORK_DIR WINEPREFIX
# (a build folder is both LIB_DIR and BIN_DIR; the release zip has lib/ and bin/)
set -euo pipefail
lib=$1 bin=$2 source=$3 work=$4 prefix=$5
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
tool() { for t in "$@"; do command -v "$t" && return; done; echo "none of $* found" >&2; exit 1; }
clang=$(tool clang clang-14) lld_link=$(tool lld-link lld-link-14) dlltool=$(tool llvm-dlltool llvm-dlltool-14)
cd "$work"
printf 'LIBRARY msvcrt.dll\nEXPORTS\nprintf\n' >msvcrt.def
printf 'LIBRARY kernel32.dll\nEXPORTS\nExitProcess@4\n' >kernel32.def
"$dlltool" -m i386 -d msvcrt.def -l msvcrt.lib
"$dlltool" -m i386 -k -d kernel32.def -l kernel32.lib
"$clang" --target=i686-pc-windows-msvc -O2 -c -I"$source/include" "$source/tests/windows/msvc_host.c" -o host.obj
"$lld_link" /nologo /machine:x86 /safeseh /subsystem:console /entry:start /nodefaultlib /out:host.exe \
  host.obj "$lib/morvane.lib" msvcrt.lib kernel32.lib
if "$lld_link" /nologo /machine:x86 /safeseh /subsystem:console /entry:start /nodefaultlib /out:gnu.exe \
  host.obj "$lib/libmorvane.dll.a" msvcrt.lib kernel32.lib >gnu.log 2>&1; then
  echo "note: lld-link took libmorvane.dll.a under /SAFESEH too"
fi
cp "$bin/morvane.dll" .
cp "$source/examples/sample.t6" page.t6
export WINEDEBUG=-all WINEPREFIX="$prefix"
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i </dev/null >wineboot.log 2>&1
result=$(wine host.exe </dev/null 2>host.err | tr -d '\r') || { echo "host.exe failed: $result"; cat host.err; exit 1; }
[ "$result" = 2287 ] || { echo "result $result, not 2287"; exit 1; }
cmp -s -n $((2287 * 216)) page.raw <(tail -c $((2287 * 216)) "$source/examples/sample.pbm") ||
  { echo "page.raw differs from the sample"; exit 1; }
echo "host.exe linked against morvane.lib with /SAFESEH decodes the sample: result $result"
