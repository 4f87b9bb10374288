#!/usr/bin/env bash
# The version resources of morvane.dll and morvane.exe, read back under Wine
# with GetFileVersionInfoA and VerQueryValueA, against the project's version
# and licence; and the image version in the DLL's PE header.
#   check_version.sh WIN32_BUILD_DIR VERSION LICENSE WORK_DIR
set -euo pipefail
win32=$1 version=$2 licence=$3 work=$4
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all WINEPREFIX="$win32/wineprefix"
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i </dev/null >"$work/wineboot.log" 2>&1
cp "$win32/morvane.dll" "$win32/tools/morvane.exe" "$win32/tests/windows/version_info.exe" "$work/"
copyright="$(grep -m1 '^Copyright' "$licence"); MIT licence"
status=0
for file in morvane.dll morvane.exe; do
  (cd "$work" && wine version_info.exe "$file" </dev/null 2>/dev/null) | tr -d '\r' >"$work/$file.txt"
  type=$([ "$file" = morvane.dll ] && echo VFT_DLL || echo VFT_APP)
  for want in "FixedFileVersion=$version.0" "FixedProductVersion=$version.0" "FileType=$type" \
              "FileVersion=$version" "ProductVersion=$version" "ProductName=morvane" \
              "CompanyName=the morvane authors" "LegalCopyright=$copyright" \
              "OriginalFilename=$file" "InternalName=${file%.*}"; do
    grep -qxF -- "$want" "$work/$file.txt" || { echo "$file: no line $want"; status=1; }
  done
  grep -q '^FileDescription=.*Group 4' "$work/$file.txt" || { echo "$file: no FileDescription"; status=1; }
done
major=${version%%.*} minor=${version#*.}; minor=${minor%%.*}
headers=$(objdump -p "$win32/morvane.dll")
grep -qP "^MajorImageVersion\t$major$" <<<"$headers" || { echo "DLL: image version not $major.$minor"; status=1; }
grep -qP "^MinorImageVersion\t$minor$" <<<"$headers" || { echo "DLL: image version not $major.$minor"; status=1; }
[ "$status" -eq 0 ] && cat "$work/morvane.dll.txt"
exit "$status"
