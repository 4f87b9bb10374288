#!/bin/sh
# Every defined dynamic symbol of the shared library, which must be `morvane` alone.
set -eu
symbols=$(nm -D --defined-only "$1" | awk '{print $3}' | sort)
if [ "$symbols" != "morvane" ]; then
    echo "exported symbols of $1:"; echo "$symbols"
    exit 1
fi
echo "$1 exports morvane only"
