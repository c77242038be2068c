#!/bin/sh
# Runs the fuzz targets of a build (configured with -DDVK_FUZZ=ON).
#   fuzz/run.sh BUILD SECONDS [JOBS] [smoke|long]
# smoke: the targets side by side, JOBS at a time, one process each, SECONDS each.
# long:  the targets one after another, each SECONDS in libFuzzer's fork mode with JOBS
#        processes.
# The committed seeds in fuzz/corpus/<target> are only read; new inputs go to
# BUILD/fuzz/<target>/corpus, the log to BUILD/fuzz/<target>.log and an input that makes a
# target fail to BUILD/fuzz/<target>/crash-* (or leak-*, timeout-*, oom-*). Prints the
# executions of each target; exit status 1 when any target failed.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)

# One target: --one BUILD DURATION TARGET FORKS
if [ "${1:-}" = "--one" ]; then
    BUILD=$2 DURATION=$3 TARGET=$4 FORKS=$5
    WORK="$BUILD/fuzz/$TARGET"
    LOG="$BUILD/fuzz/$TARGET.log"
    mkdir -p "$WORK/corpus"
    set -- -max_total_time="$DURATION" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$WORK/"
    [ "$FORKS" -gt 1 ] && set -- "$@" -fork="$FORKS"
    status=0
    "$BUILD/bin/dvkfuzz_$TARGET" "$@" "$WORK/corpus" "$ROOT/fuzz/corpus/$TARGET" >"$LOG" 2>&1 ||
        status=$?
    # Single process: the final statistics; fork mode: the last progress line.
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$LOG" | tail -n 1)
    [ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9]*\):.*/\1/p' "$LOG" | tail -n 1)
    if [ $status -eq 0 ]; then
        printf '%-10s %12s executions in %ss\n' "$TARGET" "${runs:-?}" "$DURATION"
    else
        printf '%-10s FAILED (exit %s) after %s executions; log %s\n' "$TARGET" "$status" \
            "${runs:-?}" "$LOG"
        grep -E 'ERROR|SUMMARY|invariant broken|Test unit written' "$LOG" | head -n 8 >&2 || true
    fi
    exit $status
fi

BUILD=${1:?usage: fuzz/run.sh BUILD DURATION [JOBS] [smoke|long]}
DURATION=${2:?usage: fuzz/run.sh BUILD DURATION [JOBS] [smoke|long]}
JOBS=${3:-$(nproc)}
MODE=${4:-smoke}
TARGETS=$(ls "$BUILD"/bin/dvkfuzz_* 2>/dev/null | sed 's|.*/dvkfuzz_||')
if [ -z "$TARGETS" ]; then
    echo "fuzz: no fuzz targets in $BUILD/bin (configure with clang and -DDVK_FUZZ=ON)" >&2
    exit 1
fi
mkdir -p "$BUILD/fuzz"
# Sanitizer reports stop the target, which then saves the input.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

status=0
if [ "$MODE" = long ]; then
    for target in $TARGETS; do
        sh "$0" --one "$BUILD" "$DURATION" "$target" "$JOBS" || status=1
    done
else
    echo "$TARGETS" | xargs -P "$JOBS" -I '{}' sh "$0" --one "$BUILD" "$DURATION" '{}' 1 || status=1
fi
exit $status
