#!/usr/bin/env bash
# morvane taken in by another project with add_subdirectory: it builds, and
# adds neither install rules nor a CPack configuration to the project that
# takes it in, which installs and packages what it chooses.
#   subproject.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source=$1 work=$2
rm -rf "$work" && mkdir -p "$work/parent"
trap 'rm -rf "$work"' EXIT
cat >"$work/parent/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(parent CXX)
add_subdirectory("$source" morvane)
CMAKE
cmake -S "$work/parent" -B "$work/build" -G Ninja >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; exit 1; }
cmake --build "$work/build" --target morvane >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; exit 1; }
if grep -q 'file(INSTALL' "$work/build/morvane/cmake_install.cmake"; then
  echo "morvane as a subproject has install rules:"; grep 'file(INSTALL' "$work/build/morvane/cmake_install.cmake"; exit 1
fi
[ ! -e "$work/build/CPackConfig.cmake" ] || { echo "morvane as a subproject defines CPack packages"; exit 1; }
echo "as a subproject: the library builds, no install rules, no CPack"
