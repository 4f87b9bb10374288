#!/usr/bin/env bash
# The release's artifacts, as their users take them: the checksums; the zip
# unpacked into a fresh folder, with its files, its morvane.exe run under
# Wine, and its lib/morvane.lib linked as MSVC links it; the .debs unpacked
# with dpkg-deb into a fresh root, their control data, a program built
# against that root through pkg-config and CMake, and lintian over them.
#   check_artifacts.sh DIST_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
dist=$1 source=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
version=$(sed -n 's/^project(morvane VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
(cd "$dist" && sha256sum --quiet -c SHA256SUMS)

# The zip.
mkdir "$work/zip"
unzip -q "$dist/morvane-$version-win32.zip" -d "$work/zip"
for f in bin/morvane.dll bin/morvane.exe bin/morvane.pdb include/morvane.h lib/morvane.lib \
         lib/libmorvane.dll.a lib/morvane.def README.md LICENSE; do
  [ -f "$work/zip/$f" ] || { echo "the zip has no $f"; exit 1; }
done
export WINEDEBUG=-all WINEPREFIX="$work/wineprefix"
wineboot -i </dev/null >"$work/wineboot.log" 2>&1
(cd "$work/zip/bin" && wine morvane.exe --width 1728 "$(winepath -w "$source/examples/sample.t6")" sample.pbm \
  </dev/null >/dev/null 2>"$work/exe.err")
cmp -s "$work/zip/bin/sample.pbm" "$source/examples/sample.pbm" || { echo "the zip's morvane.exe:"; cat "$work/exe.err"; exit 1; }
rm "$work/zip/bin/sample.pbm"
echo "zip: morvane.exe decodes the sample page"
"$source/tests/windows/msvc_link.sh" "$work/zip/lib" "$work/zip/bin" "$source" "$work/msvc" "$WINEPREFIX"
wineserver -k 2>/dev/null || true

# The Debian packages.
root=$work/root
for deb in "$dist"/*.deb; do dpkg-deb -x "$deb" "$root"; done
for package in libmorvane1 libmorvane-dev morvane; do
  deb=$(ls "$dist/${package}_"*.deb)
  dpkg-deb -f "$deb" Package Version Depends | sed "s/^/$package: /"
  [ -f "$root/usr/share/doc/$package/copyright" ] || { echo "$package has no copyright file"; exit 1; }
done
dpkg-deb -I "$(ls "$dist"/libmorvane1_*.deb)" shlibs | grep -q '^libmorvane 1 libmorvane1' || { echo "no shlibs"; exit 1; }
dpkg-deb -I "$(ls "$dist"/libmorvane1_*.deb)" triggers | grep -q 'activate-noawait ldconfig' || { echo "no ldconfig trigger"; exit 1; }
[ -f "$root/usr/share/man/man1/morvane.1.gz" ] || { echo "no manual page"; exit 1; }
"$source/tests/consumer/run.sh" --prefix "$root/usr" "$source" "$work/consumer"
lintian --tag-display-limit 0 "$dist"/*.deb >"$work/lintian.txt" 2>&1 || { cat "$work/lintian.txt"; echo "lintian found errors"; exit 1; }
echo "lintian: $(grep -c '^E:' "$work/lintian.txt" || true) errors, $(grep -c '^W:' "$work/lintian.txt" || true) warnings"
cat "$work/lintian.txt"
