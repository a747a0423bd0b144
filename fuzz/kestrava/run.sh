#!/bin/sh
# Builds a Kestrava decoder fuzzer with clang in its own build directory and
# runs it briefly. Usage: fuzz/kestrava/run.sh [seconds] [osmand|nmea]  (default 60 osmand)
# KESTRAVA_FUZZ_BUILD overrides the build directory.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-60}
name=${2:-osmand}
target=kestrava_fuzz_$name
build=${KESTRAVA_FUZZ_BUILD:-"$root/build-kestrava/fuzz-clang"}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOLYTRACE_FUZZ=ON -DPOLYTRACE_BENCH=OFF >/dev/null
cmake --build "$build" --target "$target" -j2

# New inputs go to a scratch corpus; the seeds in the tree stay untouched.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
cp "$here"/corpus/"$name"-* "$work"/
"$build/bin/$target" -max_total_time="$seconds" -max_len=80000 -rss_limit_mb=2048 -timeout=10 \
    -dict="$here/$name.dict" -print_final_stats=1 "$work"
