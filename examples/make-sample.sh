#!/usr/bin/env bash
# Makes examples/sample.pbm (the source image, drawn by make_sample.cpp) and
# examples/sample.t6 (its bare T.6 stream from libtiff's Group 4 encoder).
# Needs g++ and libtiff-dev.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++17 -O2 -Wall -Wextra -Werror -o "$work/make_sample" "$here/make_sample.cpp" -I"$here/../tests" -ltiff
"$work/make_sample" "$here"
echo "wrote $here/sample.pbm and $here/sample.t6"
