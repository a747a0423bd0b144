#!/bin/sh
# Builds a Kartovex fuzzer with clang in its own build directory and runs it
# briefly. Usage: fuzz/kartovex/run.sh [seconds] [parser|draw]  (default 60 parser)
# "draw" parses and draws each input in a small bitmap with a deadline per draw.
# KARTOVEX_FUZZ_BUILD overrides the build directory.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-60}
target=kartovex_fuzz_${2:-parser}
build=${KARTOVEX_FUZZ_BUILD:-"$root/build-kartovex/fuzz-clang"}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOLYTRACE_FUZZ=ON -DPOLYTRACE_BENCH=OFF >/dev/null
cmake --build "$build" --target "$target" -j2

# New inputs go to a scratch corpus; the seeds in the tree stay untouched.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
cp "$here"/corpus/* "$work"/
# The real edge-case maps, when present, make good seeds too (read, not copied
# into the tree); POLYTRACE_SHARED_DATA names the data folder as for the tests.
data="${POLYTRACE_SHARED_DATA:-$root/../shared/data}/mp"
if [ -d "$data/edgecases" ]; then
    cp "$data"/edgecases/*.mp "$work"/ 2>/dev/null || true
fi

LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}" QT_QPA_PLATFORM=offscreen "$build/bin/$target" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
    -timeout=10 -dict="$here/kartovex.dict" -print_final_stats=1 "$work"
