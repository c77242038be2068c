#!/bin/sh
# With DVK_HARDENING every C and C++ compile of the build has the format checks that the
# README's hardening list names: -Wformat and -Werror=format-security (from the build's
# own flags or the given ones, as dpkg-buildflags gives them).
#
# Usage: hardening_flags_test.sh BUILD_DIR
set -eu
commands=$1/compile_commands.json
[ -f "$commands" ] || { echo "FAIL: $commands is missing"; exit 1; }
total=$(grep -c '"command":' "$commands" || true)
[ "$total" -gt 0 ] || { echo "FAIL: $commands lists no compile"; exit 1; }
failures=0
for flag in -Wformat -Werror=format-security; do
    # A flag stands between blanks in the command line.
    lacking=$(grep '"command":' "$commands" | grep -cv -- " ${flag}[ \"]" || true)
    if [ "$lacking" -ne 0 ]; then
        echo "FAIL: $lacking of $total compiles lack $flag, e.g.:"
        grep '"command":' "$commands" | grep -v -- " ${flag}[ \"]" | head -n 1
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] || exit 1
echo "$total compiles with -Wformat -Werror=format-security"
