#!/bin/sh
# make lint: clang-tidy (checks in .clang-tidy) and cppcheck over the sources of the
# deliverables, the simulated server and the tools, compiled as the build directory's
# compile_commands.json says; then cppcheck with the same settings over the tests and the
# benchmarks (same build) and over the fuzz targets (compiled only in the fuzzing build,
# FUZZBUILD, configured with -DDVK_FUZZ=ON).
# Usage: tools/lint.sh BUILD [JOBS [FUZZBUILD]]. Exit status 0 only when all find nothing.
set -eu
BUILD=${1:-build}
JOBS=${2:-$(nproc)}
FUZZBUILD=${3:-build-asan}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DB="$(cd "$BUILD" 2>/dev/null && pwd || echo "$BUILD")/compile_commands.json"
FUZZDB="$(cd "$FUZZBUILD" 2>/dev/null && pwd || echo "$FUZZBUILD")/compile_commands.json"
for db in "$DB" "$FUZZDB"; do
    if [ ! -f "$db" ]; then
        echo "lint: $db is missing: configure $(dirname "$db") first" >&2
        exit 1
    fi
done
for tool in run-clang-tidy clang-tidy cppcheck; do
    command -v $tool >/dev/null 2>&1 || { echo "lint: $tool is not installed (make deps)" >&2; exit 1; }
done
DIRS='setup|common|signing|admin|program|history|flashdrv|dcl|romdrv|hostlib|sim|tools'
LOG=$(mktemp)
trap 'rm -f "$LOG"' EXIT

status=0
echo "lint: clang-tidy"
if ! run-clang-tidy -p "$BUILD" -j "$JOBS" -quiet \
    -header-filter="^$ROOT/($DIRS|include)/" "^$ROOT/($DIRS)/" >"$LOG" 2>&1; then
    status=1
fi
# run-clang-tidy echoes each command in colour and clang-tidy counts the warnings it
# suppressed in system headers: only the findings are shown, each once (a finding in a
# header comes back with every file that includes it).
sed 's/\x1b\[[0-9;]*m//g' "$LOG" | sed "s|$ROOT/||g" | awk '
    /^clang-tidy(-[0-9]+)? / || /^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$/ ||
        /^Suppressed [0-9]+ warnings/ || /^Use -header-filter/ { show = 0; next }
    /^[^ ]+:[0-9]+:[0-9]+: (warning|error): / { show = !seen[$0]++ }
    show { print }'

# cppcheck over the files of compile database $1 that the filters (and options) after it
# select.
# passedByValue: CStr parameters are passed by value where the interfaces declare them so;
# clang-tidy's performance-unnecessary-value-param covers the other types.
run_cppcheck() {
    db=$1
    shift
    cppcheck --project="$db" -j "$JOBS" --std=c++17 --quiet --inline-suppr \
        --enable=warning,performance,portability --error-exitcode=1 \
        --suppress=missingIncludeSystem --suppress=passedByValue "$@" \
        --template='{file}:{line}: {severity}: {message} [{id}]' >"$LOG" 2>&1 || status=1
    sed "s|$ROOT/||" "$LOG"
}

echo "lint: cppcheck"
FILTERS=$(echo "$DIRS" | tr '|' '\n' | sed "s|.*|--file-filter=$ROOT/&/*|")
set -f # the filters are patterns for cppcheck, not for the shell
# shellcheck disable=SC2086
run_cppcheck "$DB" $FILTERS
set +f

echo "lint: cppcheck over the tests, the benchmarks and the fuzz targets"
# googletest: the test macros (TEST, ASSERT_EQ, ...) as cppcheck's own library and ours
# describe them.
run_cppcheck "$DB" --library=googletest --library="$ROOT/tools/cppcheck-googletest.cfg" \
    "--file-filter=$ROOT/tests/*" "--file-filter=$ROOT/bench/*"
run_cppcheck "$FUZZDB" "--file-filter=$ROOT/fuzz/*"

[ $status -eq 0 ] && echo "lint: clean" || echo "lint: findings above"
exit $status
