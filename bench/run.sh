#!/bin/sh
# Runs every benchmark of a build and prints its figures: each *_bench program in
# BUILD/bin (built from bench/<area>), then the sandbox start against bare bubblewrap and
# the whole-update benchmark.
#
#   sh bench/run.sh [BUILD]      (BUILD: the build directory, default "build")
#
# Benchmarks measure; they are not tests. The exit status is 1 when a benchmark could
# not run to its end (a missed target is a figure, not a failure).
set -u

BUILD=${1:-build}
HERE=$(dirname "$0")
[ -d "$BUILD/bin" ] || {
    echo "bench: no $BUILD/bin (build first)" >&2
    exit 1
}

# The load on the machine, which every figure depends on, at the start and at the end.
echo "bench: start: $(uptime)"

FAILED=0
found=0
for bench in "$BUILD"/bin/*_bench; do
    [ -x "$bench" ] || continue
    found=1
    printf '\n==== %s ====\n' "$(basename "$bench")"
    "$bench" || {
        echo "bench: $(basename "$bench") exited $?" >&2
        FAILED=1
    }
done
[ "$found" -eq 1 ] || echo "bench: no *_bench programs in $BUILD/bin" >&2

printf '\n==== sandbox (dvksim run against bare bwrap) ====\n'
sh "$HERE/sandbox/sandbox_bench.sh" "$BUILD" || FAILED=1

printf '\n==== update (dvksetup on the simulated server against flashrom) ====\n'
sh "$HERE/update/update_bench.sh" "$BUILD" || FAILED=1

echo
echo "bench: end: $(uptime)"
exit $FAILED
