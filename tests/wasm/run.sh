#!/bin/sh
# Builds the codec layer (src/, without the shell src/entry: the Group 4
# and the Group 3 codec) and their decode tests (codec_test.cpp,
# differential.cpp, the Group 3 cases of t4_cases.h) for WebAssembly with
# wasi-libc and LLVM's libc++, and runs them under Node's WASI.
# Debian 12: wasi-libc libclang-rt-14-dev-wasm32 libc++-14-dev-wasm32
# libc++abi-14-dev-wasm32 lld-14, and nodejs.
#   tests/wasm/run.sh SOURCE_DIR WORK_DIR
set -eu
src=$1 work=$2
mkdir -p "$work"
clang++-14 --target=wasm32-wasi --sysroot=/usr -nostdinc++ -isystem /usr/lib/llvm-14/include/wasm32-wasi/c++/v1 \
  -L/usr/lib/llvm-14/lib/wasm32-wasi -fno-exceptions -O2 -std=c++17 -Wall -Wextra -Werror \
  -I"$src/src" -I"$src/include" -I"$src/tests" \
  "$src/src/state/state.cpp" "$src/src/bitstream/bit_reader.cpp" "$src/src/bitstream/mode_code.cpp" \
  "$src/src/bitstream/code_tables.cpp" "$src/src/bitstream/run_length.cpp" "$src/src/rows/row_forms.cpp" \
  "$src/src/rows/fast_line.cpp" "$src/src/rows/line.cpp" "$src/src/page/page.cpp" "$src/src/codec/g4.cpp" \
  "$src/src/codec/g3.cpp" "$src/tests/differential.cpp" "$src/tests/wasm/codec_test.cpp" -o "$work/codec_test.wasm"
node --no-warnings --experimental-wasi-unstable-preview1 "$src/tests/wasm/run.mjs" "$work/codec_test.wasm" "$src/examples"
