#!/usr/bin/env bash
# The release's artifacts, as their users take them: the checksums; the zip
# unpacked into a fresh folder, with its one top folder, its files for x86
# and x64, the libraries' licences and versions, its documentation's links, the
# debug zip over it, each morvane.exe's imports and its runs under Wine (to
# a PBM from a bare stream and a TIFF, and to a PNG) and each
# lib/morvane.lib linked as MSVC links it; the .debs
# unpacked with dpkg-deb into a fresh root, their control data and manual
# page, a program built against that root through pkg-config and CMake, and
# lintian over them, which reports neither errors nor warnings; last, each
# zip's morvane.exe against the .debs' command (tests/windows/test_exe_like_linux.sh).
#   check_artifacts.sh DIST_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
dist=$1 source=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
version=$(sed -n 's/^project(morvane VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
(cd "$dist" && sha256sum --quiet -c SHA256SUMS)
# The buildinfo: every other artifact's checksum and size, and the versions
# installed here of the packages that made them.
buildinfo=$(ls "$dist"/morvane_"$version"_*.buildinfo)
listed=$(sed -n '/^Checksums-Sha256:/,/^[^ ]/{/^ /p}' "$buildinfo")
made=$(cd "$dist" && for f in *; do
  case "$f" in SHA256SUMS | *.buildinfo) ;; *) echo " $(sha256sum <"$f" | cut -d' ' -f1) $(stat -c %s "$f") $f" ;; esac
done)
[ "$listed" = "$made" ] || { echo "the buildinfo's checksums are not the artifacts':"; diff <(echo "$listed") <(echo "$made"); exit 1; }
for p in base-files cmake dpkg-dev g++-12 binutils libtiff-dev libpng-dev zlib1g-dev gcc-mingw-w64-i686-win32 \
         gcc-mingw-w64-x86-64-win32 binutils-mingw-w64-i686 llvm-14; do
  line=" $p (= $(dpkg-query -W -f='${Version}' "$p:$(dpkg --print-architecture)" 2>/dev/null || dpkg-query -W -f='${Version}' "$p"))"
  grep -qxF -e "$line" -e "$line," "$buildinfo" || { echo "the buildinfo does not list$line"; exit 1; }
done
echo "buildinfo: $(grep -c '^ .* (= ' "$buildinfo") packages, the checksums of $(wc -l <<<"$made") artifacts"

# The Python wheel installed as its users install it, into a fresh virtual
# environment over Debian's python3 (nothing from an index), decodes the
# sample page; the sdist holds what its CMake build reads.
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install --quiet --no-index --no-deps "$dist"/morvane-"$version"-*.whl
shape=$(cd "$work" && "$work/venv/bin/python" -c "import morvane; print(morvane.open('$source/examples/sample.t6')[0].decode().shape)")
[ "$shape" = "(2287, 216)" ] || { echo "the wheel's morvane decodes the sample page as $shape"; exit 1; }
for f in CMakeLists.txt pyproject.toml setup.py python/_morvane.cpp python/morvane/__init__.py pages/pages.h \
         src/entry/entry.cpp include/morvane.h; do
  tar -tzf "$dist/morvane-$version.tar.gz" "morvane-$version/$f" >/dev/null 2>&1 ||
    { echo "the sdist has no $f"; exit 1; }
done
echo "wheel: installs into a fresh venv and decodes the sample page; sdist: holds the sources"

# A plain install of the release's Linux build: no Debian files in it.
"$source/tests/consumer/run.sh" "$source/build-release-linux" "$source" "$work/consumer-install"

# The zip: one folder, morvane-VERSION/, with both machines' files.
mkdir "$work/zip"
unzip -q "$dist/morvane-$version-windows.zip" -d "$work/zip"
top=$(ls -A "$work/zip")
[ "$top" = "morvane-$version" ] || { echo "the zip's top level is not morvane-$version/ alone:" $top; exit 1; }
zip=$work/zip/morvane-$version
for f in include/morvane.h README.md LICENSE docs/sample.png examples/tiff-strip.sh \
         licenses/zlib.txt licenses/libpng.txt licenses/libtiff.txt \
         {x86,x64}/bin/morvane.dll {x86,x64}/bin/morvane.exe {x86,x64}/bin/morvane.pdb \
         {x86,x64}/lib/morvane.lib {x86,x64}/lib/libmorvane.dll.a {x86,x64}/lib/morvane.def; do
  [ -f "$zip/$f" ] || { echo "the zip has no $f"; exit 1; }
done
for f in "$source"/docs/*.md; do
  [ -f "$zip/docs/${f##*/}" ] || { echo "the zip has no docs/${f##*/}"; exit 1; }
done
[ -x "$zip/examples/tiff-strip.sh" ] || { echo "the zip's tiff-strip.sh is not executable"; exit 1; }
"$source/tests/windows/check_dll.sh" "$zip/x86/bin/morvane.dll" x86
"$source/tests/windows/check_dll.sh" "$zip/x64/bin/morvane.dll" x64
"$source/tests/windows/check_exe.sh" "$zip/x86/bin/morvane.exe" x86
"$source/tests/windows/check_exe.sh" "$zip/x64/bin/morvane.exe" x64
# docs/windows.md lists the libraries in morvane.exe with the versions built.
versions=$source/build-mingw-deps/i686/VERSIONS
[ -f "$versions" ] || { echo "no $versions: the release builds it"; exit 1; }
while read -r name upstream package debian; do
  line="- $name $upstream, from Debian's source package $package $debian; its licence: [licenses/$name.txt](../licenses/$name.txt)"
  grep -qxF -- "$line" "$zip/docs/windows.md" || { echo "the zip's docs/windows.md does not say: $line"; exit 1; }
  [ -s "$zip/licenses/$name.txt" ] || { echo "the zip has no licenses/$name.txt for $name"; exit 1; }
done <"$versions"
# licenses/ holds those libraries' licences and no others.
extra=$(comm -13 <(awk '{print $1 ".txt"}' "$versions" | sort) <(ls "$zip/licenses" | sort))
[ -z "$extra" ] || { echo "the zip's licenses/ has files of no library in $versions:" $extra; exit 1; }
echo "zip: docs/windows.md lists $(awk '{printf "%s%s %s", (NR > 1 ? ", " : ""), $1, $2}' "$versions"), with their licences"
# Every link of the README and of docs/*.md leads to a file in the zip or
# to a heading of the file it names.
python3 "$source/tests/doc_links.py" "$zip" | sed 's/^/zip: /'
# The debug zip unzips over the release: gdb finds each DLL's DWARF through
# its debug link.
mkdir "$work/debug"
unzip -q "$dist/morvane-$version-windows-debug.zip" -d "$work/debug"
for arch in x86 x64; do
  cp "$work/debug/morvane-$version/$arch/bin/morvane.dll.debug" "$work/debug/$arch.debug"
  cp "$work/debug/$arch.debug" "$zip/$arch/bin/morvane.dll.debug"
  line=$(cd "$zip/$arch/bin" && gdb -batch -ex "info line morvane" ./morvane.dll 2>&1 | tail -n 1)
  grep -q '^Line [0-9]* of ".*src/entry/entry.cpp"' <<<"$line" || { echo "$arch: gdb found no source line: $line"; exit 1; }
  rm "$zip/$arch/bin/morvane.dll.debug"
done
echo "debug zip: gdb finds the source line of morvane in both DLLs"
# Wine without TMPDIR: it would keep its server's folder there and leave
# TEMP out of the Windows environment.
unset TMPDIR
export WINEDEBUG=-all WINEPREFIX="$work/wineprefix"
wineboot -i </dev/null >"$work/wineboot.log" 2>&1
for arch in x86 x64; do
  (cd "$zip/$arch/bin" && wine morvane.exe --width 1728 "$(winepath -w "$source/examples/sample.t6")" sample.pbm \
    </dev/null >/dev/null 2>"$work/exe.err")
  cmp -s "$zip/$arch/bin/sample.pbm" "$source/examples/sample.pbm" ||
    { echo "the zip's $arch/bin/morvane.exe:"; cat "$work/exe.err"; exit 1; }
  rm "$zip/$arch/bin/sample.pbm"
  echo "zip: $arch/bin/morvane.exe decodes the sample page"
  # The same page in a Group 4 TIFF: the zip's command reads TIFFs.
  [ -f "$work/sample.tif" ] || pnmtotiff -g4 "$source/examples/sample.pbm" >"$work/sample.tif" 2>/dev/null
  (cd "$zip/$arch/bin" && wine morvane.exe "$(winepath -w "$work/sample.tif")" sample.pbm \
    </dev/null >/dev/null 2>"$work/exe.err")
  cmp -s "$zip/$arch/bin/sample.pbm" "$source/examples/sample.pbm" ||
    { echo "the zip's $arch/bin/morvane.exe on a TIFF:"; cat "$work/exe.err"; exit 1; }
  rm "$zip/$arch/bin/sample.pbm"
  echo "zip: $arch/bin/morvane.exe decodes the sample page from a TIFF"
  # And writes it as a PNG, whose pixels, read back here, are the page's.
  (cd "$zip/$arch/bin" && wine morvane.exe --width 1728 "$(winepath -w "$source/examples/sample.t6")" sample.png \
    </dev/null >/dev/null 2>"$work/exe.err")
  pngtopnm "$zip/$arch/bin/sample.png" 2>"$work/pngtopnm.err" | cmp -s - "$source/examples/sample.pbm" ||
    { echo "the zip's $arch/bin/morvane.exe, to a PNG:"; cat "$work/exe.err" "$work/pngtopnm.err"; exit 1; }
  rm "$zip/$arch/bin/sample.png"
  echo "zip: $arch/bin/morvane.exe writes the sample page as a PNG"
  "$source/tests/windows/msvc_link.sh" "$zip/$arch/lib" "$zip/$arch/bin" "$source" "$work/msvc" "$WINEPREFIX" "$arch"
done
wineserver -k 2>/dev/null || true

# The Debian packages.
root=$work/root
for deb in "$dist"/*.deb; do dpkg-deb -x "$deb" "$root"; done
for package in libmorvane1 libmorvane-dev morvane; do
  deb=$(ls "$dist/${package}_"*.deb)
  dpkg-deb -f "$deb" Package Version Depends | sed "s/^/$package: /"
  [ -f "$root/usr/share/doc/$package/copyright" ] || { echo "$package has no copyright file"; exit 1; }
done
# The command reads PDFs through the system's qpdf.
dpkg-deb -f "$(ls "$dist"/morvane_*.deb)" Depends | grep -q 'libqpdf' || { echo "morvane does not depend on libqpdf"; exit 1; }
dpkg-deb -I "$(ls "$dist"/libmorvane1_*.deb)" shlibs | grep -q '^libmorvane 1 libmorvane1' || { echo "no shlibs"; exit 1; }
dpkg-deb -I "$(ls "$dist"/libmorvane1_*.deb)" triggers | grep -q 'activate-noawait ldconfig' || { echo "no ldconfig trigger"; exit 1; }
# The control data: a summary of its own for each package, the library and
# its -dev co-installable across architectures, the maintainer given, and a
# Homepage only when one was given.
field() { dpkg-deb -f "$(ls "$dist/${1}_"*.deb)" "$2"; }
summaries=$(for p in libmorvane1 libmorvane-dev morvane; do field "$p" Description | head -n 1; done)
[ "$(sort -u <<<"$summaries" | wc -l)" -eq 3 ] || { echo "the summaries are not distinct:"; echo "$summaries"; exit 1; }
for p in libmorvane1 libmorvane-dev; do
  [ "$(field "$p" Multi-Arch)" = same ] || { echo "$p is not Multi-Arch: same"; exit 1; }
done
for p in libmorvane1 libmorvane-dev morvane; do
  [ -z "${MORVANE_MAINTAINER:-}" ] || [ "$(field "$p" Maintainer)" = "$MORVANE_MAINTAINER" ] ||
    { echo "$p: Maintainer $(field "$p" Maintainer)"; exit 1; }
  [ "$(field "$p" Homepage)" = "${MORVANE_HOMEPAGE:-}" ] || { echo "$p: Homepage $(field "$p" Homepage)"; exit 1; }
done
grep -qx 'prefix=/usr' "$root/usr/lib/"*/pkgconfig/morvane.pc || { echo "morvane.pc's prefix is not /usr"; exit 1; }
[ -f "$root/usr/share/man/man1/morvane.1.gz" ] || { echo "no manual page"; exit 1; }
# The manual page's title line: the project's version and the release date.
date=$(date -u -d "@${SOURCE_DATE_EPOCH:-$(git -C "$source" log -1 --format=%ct)}" +%Y-%m-%d)
title=$(zcat "$root/usr/share/man/man1/morvane.1.gz" | head -n 1)
[ "$title" = ".TH MORVANE 1 \"$date\" \"morvane $version\" \"User Commands\"" ] ||
  { echo "the manual page's title line: $title"; exit 1; }
echo "debs: three summaries, Multi-Arch: same, morvane.pc under /usr, $title"
"$source/tests/consumer/run.sh" --prefix "$root/usr" "$source" "$work/consumer"
lintian --tag-display-limit 0 "$dist"/*.deb >"$work/lintian.txt" 2>&1 || { cat "$work/lintian.txt"; echo "lintian found errors"; exit 1; }
echo "lintian: $(grep -c '^E:' "$work/lintian.txt" || true) errors, $(grep -c '^W:' "$work/lintian.txt" || true) warnings"
cat "$work/lintian.txt"
! grep -q '^[EW]:' "$work/lintian.txt" || { echo "lintian found warnings"; exit 1; }

# Each zip's morvane.exe, where it was unpacked, against the .debs'
# command: PNG, multi-strip FillOrder 2 TIFFs, check at -j 1 and 4, and
# file names outside ASCII.
cat >"$work/linux-morvane" <<SH
#!/bin/sh
LD_LIBRARY_PATH="$(dirname "$(ls "$root"/usr/lib/*/libmorvane.so.1)")" exec "$root/usr/bin/morvane" "\$@"
SH
chmod +x "$work/linux-morvane"
for arch in x86 x64; do
  "$source/tests/windows/test_exe_like_linux.sh" "$work/linux-morvane" "$zip/$arch/bin/morvane.exe" \
    "$zip/$arch/bin/morvane.dll" "$work/like-linux-$arch" "$WINEPREFIX"
done
wineserver -k 2>/dev/null || true
