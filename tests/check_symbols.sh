#!/bin/sh
# The shared library exports `morvane` alone, and needs neither an
# allocator nor the C++ exception runtime.
set -eu
status=0
exported=$(nm -D --defined-only "$1" | awk '{print $3}' | sort)
if [ "$exported" != "morvane" ]; then
    echo "exported symbols of $1:"; echo "$exported"; status=1
fi
needed=$(nm -D --undefined-only "$1" | awk '{print $2}')
bad=$(echo "$needed" | grep -E '^(malloc|calloc|realloc|free|aligned_alloc|posix_memalign|_Zn[wa]|_Zd[la]|__cxa_(throw|rethrow|allocate_exception|free_exception|begin_catch|end_catch)|_Unwind_|__gxx_personality)' || true)
if [ -n "$bad" ]; then
    echo "$1 needs:"; echo "$bad"; status=1
fi
[ "$status" -eq 0 ] && echo "$1 exports morvane only and needs:" $needed
exit "$status"
