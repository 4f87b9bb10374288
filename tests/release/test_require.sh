#!/usr/bin/env bash
# MORVANE_REQUIRE, as the release sets it: a configure that is required a
# feature whose library is missing stops, and names the library and where
# it comes from (the Debian package, or for Windows MORVANE_DEPS_PREFIX);
# one that finds them, or that requires nothing, goes through.  Libraries
# are made missing with CMAKE_DISABLE_FIND_PACKAGE_*.
#   test_require.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
no_tiff=-DCMAKE_DISABLE_FIND_PACKAGE_TIFF=ON no_png=-DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON
# libqpdf is found through pkg-config.
no_pdf=-DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON
mingw=-DCMAKE_TOOLCHAIN_FILE=$source/cmake/mingw-i686.cmake
# name | result | text the output must hold | text it must not hold | configure's arguments
cases="
plain, nothing required, nothing found | ok | libpng (Debian: libpng-dev) not found | MORVANE_REQUIRE | $no_tiff $no_png
tiff required, libtiff missing | fails | and libtiff (Debian: libtiff-dev) not found | libpng | -DMORVANE_REQUIRE=tiff $no_tiff
png and tiff required, libpng missing | fails | and libpng (Debian: libpng-dev) not found | libtiff | -DMORVANE_REQUIRE=png;tiff $no_png
pdf required, libqpdf missing | fails | and libqpdf (Debian: libqpdf-dev) not found | libtiff | -DMORVANE_REQUIRE=pdf $no_pdf
all required, all missing | fails | libtiff (Debian: libtiff-dev) and libqpdf (Debian: libqpdf-dev) and libpng (Debian: libpng-dev) not found | - | -DMORVANE_REQUIRE=all $no_tiff $no_png $no_pdf
all required, all found | ok | - | not found: the command is built without | -DMORVANE_REQUIRE=all
an unknown feature | fails | names \"nonesuch\", which is not one of the features: tiff, pdf, png, or all | - | -DMORVANE_REQUIRE=nonesuch
Windows, tiff required, no MORVANE_DEPS_PREFIX | fails | libtiff (for Windows: MORVANE_DEPS_PREFIX, from scripts/build-mingw-deps) not found | libtiff-dev | -DMORVANE_REQUIRE=tiff $mingw
"
failed=0 n=0
while IFS='|' read -r name result want unwanted args; do
  [ -n "$name" ] || continue
  name=$(echo $name) result=$(echo $result) want=$(echo $want) unwanted=$(echo $unwanted)
  if [[ $args == *mingw-i686* ]] && ! command -v i686-w64-mingw32-g++-win32 >/dev/null; then
    echo "not run, no MinGW-w64 (scripts/install-deps windows): $name"; continue
  fi
  n=$((n + 1))
  build=$work/$n
  # shellcheck disable=SC2086  # the arguments are words without spaces
  if cmake -S "$source" -B "$build" -G Ninja -DMORVANE_TESTS=OFF $args >"$build.log" 2>&1; then got=ok; else got=fails; fi
  # CMake wraps its error messages: the output as one line.
  text=$(tr -s ' \n' '  ' <"$build.log")
  problem=
  [ "$got" = "$result" ] || problem="the configure $got"
  [ "$want" = - ] || [[ $text == *"$want"* ]] || problem="${problem:+$problem; }no \"$want\" in its output"
  [ "$unwanted" = - ] || [[ $text != *"$unwanted"* ]] || problem="${problem:+$problem; }\"$unwanted\" in its output"
  if [ -n "$problem" ]; then
    echo "FAIL $name: $problem:"; cat "$build.log"; failed=1
  else
    echo "ok   $name"
  fi
  rm -rf "$build"
done <<<"$cases"
exit $failed
