#!/usr/bin/env bash
# morvane.lib as an MSVC user links it: a host compiled with clang for
# i686-pc-windows-msvc and linked by lld-link for x86 with /SAFESEH (or for
# x86_64-pc-windows-msvc and x64, which has no SAFESEH), run under Wine
# against morvane.dll on the sample page.  On x86, GNU ld's
# libmorvane.dll.a is refused by the same link, which is why morvane.lib
# exists.
#   msvc_link.sh LIB_DIR BIN_DIR SOURCE_DIR WORK_DIR WINEPREFIX [x86|x64]
# (a build folder is both LIB_DIR and BIN_DIR; the release zip has lib/ and bin/)
set -euo pipefail
lib=$1 bin=$2 source=$3 work=$4 prefix=$5 arch=${6:-x86}
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
tool() { for t in "$@"; do command -v "$t" && return; done; echo "none of $* found" >&2; exit 1; }
clang=$(tool clang clang-14) lld_link=$(tool lld-link lld-link-14) dlltool=$(tool llvm-dlltool llvm-dlltool-14)
case "$arch" in
  # x86 stdcall names carry their argument bytes (ExitProcess@4), which -k
  # keeps out of the import name.
  x86) target=i686-pc-windows-msvc machine=(/machine:x86 /safeseh) dlltool_machine=i386
       exit_process=ExitProcess@4 kill_at=-k ;;
  x64) target=x86_64-pc-windows-msvc machine=(/machine:x64) dlltool_machine=i386:x86-64
       exit_process=ExitProcess kill_at= ;;
  *) echo "msvc_link.sh: unknown machine $arch" >&2; exit 2 ;;
esac
cd "$work"
printf 'LIBRARY msvcrt.dll\nEXPORTS\nprintf\n' >msvcrt.def
printf 'LIBRARY kernel32.dll\nEXPORTS\n%s\n' "$exit_process" >kernel32.def
"$dlltool" -m "$dlltool_machine" -d msvcrt.def -l msvcrt.lib
"$dlltool" -m "$dlltool_machine" $kill_at -d kernel32.def -l kernel32.lib
"$clang" --target="$target" -O2 -c -I"$source/include" "$source/tests/windows/msvc_host.c" -o host.obj
"$lld_link" /nologo "${machine[@]}" /subsystem:console /entry:start /nodefaultlib /out:host.exe \
  host.obj "$lib/morvane.lib" msvcrt.lib kernel32.lib
if [ "$arch" = x86 ] && "$lld_link" /nologo "${machine[@]}" /subsystem:console /entry:start /nodefaultlib \
  /out:gnu.exe host.obj "$lib/libmorvane.dll.a" msvcrt.lib kernel32.lib >gnu.log 2>&1; then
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
echo "host.exe ($target, ${machine[*]}) linked against morvane.lib decodes the sample: result $result"
