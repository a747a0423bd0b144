#!/bin/sh
# Builds the Tilnova PNG fuzzer with clang in its own build directory and
# runs it briefly. Usage: fuzz/tilnova/run.sh [seconds]  (default 60)
# TILNOVA_FUZZ_BUILD overrides the build directory.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-60}
build=${TILNOVA_FUZZ_BUILD:-"$root/build-tilnova/fuzz-clang"}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOLYTRACE_FUZZ=ON -DPOLYTRACE_BENCH=OFF >/dev/null
cmake --build "$build" --target tilnova_fuzz_png -j2

# New inputs go to a scratch corpus; the seeds in the tree stay untouched.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
cp "$here"/corpus/* "$work"/
# A few real tiles, when present, make good seeds too (read, not copied into
# the tree); POLYTRACE_SHARED_DATA names the data folder as for the tests.
data="${POLYTRACE_SHARED_DATA:-$root/../shared/data}/tiles/natural_earth/2"
if [ -d "$data" ]; then
    find "$data" -name '*.png' | head -n 8 | while read -r f; do cp "$f" "$work/real-$(basename "$(dirname "$f")")-$(basename "$f")"; done
fi

"$build/bin/tilnova_fuzz_png" -max_total_time="$seconds" -max_len=262144 -rss_limit_mb=2048 \
    -timeout=10 -print_final_stats=1 "$work"
