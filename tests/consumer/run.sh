#!/usr/bin/env bash
# Installs the build into a fresh prefix (or takes a prefix already made,
# such as /usr of unpacked Debian packages), then builds the consumer
# against it through find_package and through pkg-config, and runs both on
# the sample page.
#   run.sh BUILD_DIR SOURCE_DIR WORK_DIR
#   run.sh --prefix PREFIX SOURCE_DIR WORK_DIR
set -euo pipefail
build=$1 source=$2 work=$3
[ "$build" = --prefix ] && { prefix=$2 source=$3 work=$4; }
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
if [ "$build" != --prefix ]; then
  prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix" >"$work/install.log"
  # What only the Debian packages hold is left out of a plain install.
  debian=$(find "$prefix" -name copyright -o -name 'changelog.Debian*' -o -path '*/lintian/*')
  [ -z "$debian" ] || { echo "cmake --install installed Debian files:"; echo "$debian"; exit 1; }
fi

libdir=$(dirname "$(find "$prefix" -name 'libmorvane.so' | head -1)")
soname=$(objdump -p "$libdir/libmorvane.so" | awk '/SONAME/ {print $2}')
[ "$soname" = libmorvane.so.1 ] || { echo "SONAME is '$soname'"; exit 1; }
[ -f "$libdir/libmorvane.so.1.0.0" ] || { echo "no versioned library in $libdir"; exit 1; }
[ -f "$prefix/include/morvane.h" ] || { echo "no header"; exit 1; }
[ -f "$libdir/pkgconfig/morvane.pc" ] || { echo "no morvane.pc"; exit 1; }

sample=$source/examples/sample.t6
expect_sample() {  # NAME COMMAND...
  local name=$1; shift
  local got
  got=$("$@" "$sample" "$work/$name.raw" 1728)
  [ "$got" = 2287 ] || { echo "$name printed '$got'"; exit 1; }
  echo "$name: 2287"
}

cmake -S "$source/tests/consumer" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_RPATH="$libdir" >"$work/cmake.log"
cmake --build "$work/cmake" >>"$work/cmake.log"
expect_sample find_package "$work/cmake/consumer"

export PKG_CONFIG_PATH=$libdir/pkgconfig
# morvane.pc names absolute paths under the prefix it was installed to: the
# prefix itself, or (unpacked packages) the packages' /usr inside a root,
# which pkg-config then takes as its sysroot.
pc_prefix=$(pkg-config --variable=prefix morvane)
if [ "$pc_prefix" != "$prefix" ]; then
  [ "$build" = --prefix ] && [ "${prefix%"$pc_prefix"}" != "$prefix" ] ||
    { echo "morvane.pc has prefix $pc_prefix, installed in $prefix"; exit 1; }
  export PKG_CONFIG_SYSROOT_DIR=${prefix%"$pc_prefix"}
fi
case "$(pkg-config --variable=libdir morvane)" in
  /*) ;; *) echo "morvane.pc: libdir is not absolute"; exit 1 ;;
esac
# shellcheck disable=SC2046
cc -o "$work/pkg-consumer" "$source/tests/consumer/consumer.c" $(pkg-config --cflags --libs morvane) \
  -Wl,-rpath,"$libdir"
expect_sample pkg-config "$work/pkg-consumer"

# The installed command finds the installed library.
LD_LIBRARY_PATH=$libdir "$prefix/bin/morvane" --quiet "$sample" "$work/installed.pbm"
cmp -s "$work/installed.pbm" "$source/examples/sample.pbm"
echo "installed command: the sample page"
