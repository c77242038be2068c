#!/bin/sh
# Every man page renders without a single groff or man warning.
# Usage: manpage_test.sh PAGE...
set -u
failures=0
for page in "$@"; do
    if command -v man >/dev/null 2>&1; then
        warnings=$(man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    else
        warnings=$(groff -man -ww -z "$page" 2>&1)
    fi
    if [ -n "$warnings" ]; then
        echo "FAIL: $page:"
        echo "$warnings"
        failures=$((failures + 1))
    fi
    # The page names what it documents.
    name=$(basename "$page")
    grep -q "^\.TH $(echo "${name%.*}" | tr '[:lower:]' '[:upper:]') ${name##*.} " "$page" ||
        { echo "FAIL: $page: its .TH line does not name ${name%.*}(${name##*.})"; failures=$((failures + 1)); }
done
[ "$failures" -eq 0 ]
