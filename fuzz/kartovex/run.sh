#!/bin/sh
# Builds a Kartovex fuzzer with clang in its own build directory and runs it
# briefly. Usage: fuzz/kartovex/run.sh [seconds] [parser|draw]  (default 60 parser)
# "draw" parses and draws each input in 512 x 512 with 200 ms per input (a draw
# that ignores the stop flag aborts); the hostile maps are generated as seeds.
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
limits="-rss_limit_mb=2048 -timeout=10"
if [ "${2:-parser}" = draw ]; then
    python3 "$here/hostile_seeds.py" "$work"
    # A draw's memory is bounded by its picture; a whole input by 200 ms (checked
    # inside, with a grace); libFuzzer's own limit catches what never returns.
    limits="-rss_limit_mb=1024 -timeout=2"
fi
# The real edge-case maps, when present, make good seeds too (read, not copied
# into the tree); POLYTRACE_SHARED_DATA names the data folder as for the tests.
data="${POLYTRACE_SHARED_DATA:-$root/../shared/data}/mp"
if [ -d "$data/edgecases" ]; then
    cp "$data"/edgecases/*.mp "$work"/ 2>/dev/null || true
fi

LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}" QT_QPA_PLATFORM=offscreen "$build/bin/$target" -max_total_time="$seconds" -max_len=65536 $limits \
    -dict="$here/kartovex.dict" -print_final_stats=1 "$work"
