#!/bin/sh
# sim/demo.sh on a host where the sandbox cannot start: bubblewrap is replaced (through
# DVKSIM_BWRAP) by one that refuses as bwrap does without user namespaces or
# CAP_NET_ADMIN, and dvksim run exits 125. The demo must say that the sandbox cannot
# start and exit 125, not show a dvksetup session that failed or a flash that differs.
#
# Usage: demo_test.sh BUILD_DIR SOURCE_DIR
set -eu
BUILD=$1
SOURCE=$2
for f in /usr/share/seabios/bios-256k.bin /usr/share/ovmf/OVMF.fd; do
    [ -r "$f" ] || { echo "SKIP: $f is missing"; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/dvkdemotest.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cat >"$work/bwrap" <<'BWRAP'
#!/bin/sh
echo "bwrap: loopback: Failed RTM_NEWADDR: Operation not permitted" >&2
exit 125
BWRAP
chmod +x "$work/bwrap"
rc=0
DVKSIM_BWRAP=$work/bwrap sh "$SOURCE/sim/demo.sh" "$BUILD" >"$work/out" 2>&1 || rc=$?
failures=0
[ "$rc" -eq 125 ] || { echo "FAIL: the demo exited $rc, not 125"; failures=1; }
grep -q "cannot start on this host" "$work/out" || { echo "FAIL: the demo does not say the sandbox cannot start"; failures=1; }
grep -q "Failed RTM_NEWADDR" "$work/out" || { echo "FAIL: the demo does not show why"; failures=1; }
if grep -Eq '^\[exit status|^flash differs' "$work/out"; then
    echo "FAIL: the demo reports a session or a flash that never ran"
    failures=1
fi
[ "$failures" -eq 0 ] || { cat "$work/out"; exit 1; }
echo "the demo says that the sandbox cannot start"
