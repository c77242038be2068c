#!/bin/sh
# Runs the fuzz targets of a build (configured with -DDVK_FUZZ=ON).
#   fuzz/run.sh BUILD LIMIT [JOBS] [smoke|long]
# smoke: the targets side by side, JOBS at a time, one process each, LIMIT seconds each.
# long:  the targets one after another, each to LIMIT executions in libFuzzer's fork mode
#        with JOBS processes.
# The committed seeds in fuzz/corpus/<target> are only read; new inputs go to
# BUILD/fuzz/<target>/corpus, the log to BUILD/fuzz/<target>.log and an input that makes a
# target fail to BUILD/fuzz/<target>/crash-* (or leak-*, timeout-*, oom-*). Prints the
# executions of each target; exit status 1 when any target failed.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)

# The inputs of a target no longer than its format needs, so that each execution is cheap:
# the round trip's seeds reach past the compressor's block and output piece, which the fuzz
# build makes small enough for 2 KiB inputs to cross.
target_options() {
    case $1 in
    roundtrip) echo -max_len=2048 ;;
    esac
}

# One target: --one BUILD LIMIT TARGET JOBS MODE
if [ "${1:-}" = "--one" ]; then
    BUILD=$2 LIMIT=$3 TARGET=$4 FORKS=$5 MODE=$6
    WORK="$BUILD/fuzz/$TARGET"
    LOG="$BUILD/fuzz/$TARGET.log"
    mkdir -p "$WORK/corpus"
    # shellcheck disable=SC2046
    set -- -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$WORK/" \
        $(target_options "$TARGET")
    if [ "$MODE" = long ]; then
        set -- "$@" -runs="$LIMIT" -fork="$FORKS"
        WHAT="to $LIMIT executions"
    else
        set -- "$@" -max_total_time="$LIMIT"
        WHAT="in ${LIMIT}s"
    fi
    START=$(date +%s)
    status=0
    "$BUILD/bin/dvkfuzz_$TARGET" "$@" "$WORK/corpus" "$ROOT/fuzz/corpus/$TARGET" >"$LOG" 2>&1 ||
        status=$?
    # Single process: the final statistics; fork mode: the last progress line.
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$LOG" | tail -n 1)
    [ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9]*\):.*/\1/p' "$LOG" | tail -n 1)
    SECONDS_TAKEN=$(($(date +%s) - START))
    if [ $status -eq 0 ]; then
        printf '%-12s %10s executions in %4ss (%s/s), asked %s\n' "$TARGET" "${runs:-?}" \
            "$SECONDS_TAKEN" "$(( ${runs:-0} / (SECONDS_TAKEN > 0 ? SECONDS_TAKEN : 1) ))" "$WHAT"
    else
        printf '%-12s FAILED (exit %s) after %s executions; log %s\n' "$TARGET" "$status" \
            "${runs:-?}" "$LOG"
        grep -E 'ERROR|SUMMARY|invariant broken|Test unit written' "$LOG" | head -n 8 >&2 || true
    fi
    exit $status
fi

BUILD=${1:?usage: fuzz/run.sh BUILD LIMIT [JOBS] [smoke|long]}
LIMIT=${2:?usage: fuzz/run.sh BUILD LIMIT [JOBS] [smoke|long]}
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
        sh "$0" --one "$BUILD" "$LIMIT" "$target" "$JOBS" long || status=1
    done
else
    echo "$TARGETS" | xargs -P "$JOBS" -I '{}' sh "$0" --one "$BUILD" "$LIMIT" '{}' 1 smoke || status=1
fi
exit $status
