#!/bin/sh
# make lint: clang-tidy (checks in .clang-tidy) and cppcheck over the sources of the
# deliverables, the simulated server and the tools, compiled as the build directory's
# compile_commands.json says. Tests, benchmarks and fuzz targets are left out.
# Usage: tools/lint.sh BUILD [JOBS]. Exit status 0 only when both find nothing.
set -eu
BUILD=${1:-build}
JOBS=${2:-$(nproc)}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DB="$(cd "$BUILD" 2>/dev/null && pwd || echo "$BUILD")/compile_commands.json"
if [ ! -f "$DB" ]; then
    echo "lint: $DB is missing: configure $BUILD first" >&2
    exit 1
fi
for tool in run-clang-tidy clang-tidy cppcheck; do
    command -v $tool >/dev/null 2>&1 || { echo "lint: $tool is not installed (make deps)" >&2; exit 1; }
done
DIRS='setup|flashdrv|dcl|romdrv|hostlib|sim|tools'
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

echo "lint: cppcheck"
# passedByValue: CStr parameters are passed by value where the interfaces declare them so;
# clang-tidy's performance-unnecessary-value-param covers the other types.
FILTERS=$(echo "$DIRS" | tr '|' '\n' | sed "s|.*|--file-filter=$ROOT/&/*|")
set -f # the filters are patterns for cppcheck, not for the shell
# shellcheck disable=SC2086
cppcheck --project="$DB" -j "$JOBS" --std=c++17 --quiet --inline-suppr \
    --enable=warning,performance,portability --error-exitcode=1 \
    --suppress=missingIncludeSystem --suppress=passedByValue $FILTERS \
    --template='{file}:{line}: {severity}: {message} [{id}]' >"$LOG" 2>&1 || status=1
sed "s|$ROOT/||" "$LOG"

[ $status -eq 0 ] && echo "lint: clean" || echo "lint: findings above"
exit $status
