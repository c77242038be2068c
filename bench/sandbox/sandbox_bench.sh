#!/bin/sh
# The start of a sandbox: `dvksim run DIR -- /bin/true` against bare bubblewrap running
# the same command with /usr bound and the usual namespaces:
#
#   bwrap --unshare-all --ro-bind /usr /usr --symlink usr/lib /lib ... --proc /proc
#         --dev /dev -- /bin/true
#
#   sh bench/sandbox/sandbox_bench.sh BUILD [PAIRS]     (PAIRS default 15)
#
# DVKSIM names another dvksim program to measure (default BUILD/bin/dvksim).
#
# PAIRS interleaved pairs, the order alternating from one pair to the next (ours first,
# then bare first), so that both sides meet the same load. Each time is the wall time of
# the whole command, from the host. The figures: the median of each side, the ratio of
# the medians, and min / median / max of the pairs' ratios. Target: the median ratio
# <= 2. Every run must exit 0, or the benchmark stops.
set -u

BUILD=${1:-build}
PAIRS=${2:-15}

die() {
    echo "sandbox_bench: $*" >&2
    exit 1
}

[ -d "$BUILD" ] || die "no build directory $BUILD"
BUILD=$(cd "$BUILD" && pwd) || die "cannot enter $BUILD"
case $PAIRS in
'' | *[!0-9]* | 0) die "PAIRS must be a positive number" ;;
esac
DVKSIM=${DVKSIM:-$BUILD/bin/dvksim}
[ -x "$DVKSIM" ] || die "$DVKSIM is missing (build first)"
BWRAP=$(command -v bwrap) || die "bwrap is missing (Debian package bubblewrap)"
date +%N | grep -q '^[0-9]\{9\}$' || die "date +%N gives no nanoseconds"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/dvksandboxbench.XXXXXX") || die "cannot make a temporary directory"
trap 'rm -rf "$WORK"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

"$DVKSIM" init "$WORK/server" >"$WORK/init.log" 2>&1 || {
    cat "$WORK/init.log" >&2
    die "dvksim init failed"
}

# The host's top-level symlinks into /usr, as a bare sandbox would copy them.
BARE_LINKS=""
for dir in /bin /lib /lib32 /lib64 /libx32; do
    [ -L "$dir" ] && BARE_LINKS="$BARE_LINKS --symlink $(readlink "$dir") $dir"
done

now_us() {
    t=$(date +%s%N)
    echo $((t / 1000))
}

run_ours() {
    t0=$(now_us)
    "$DVKSIM" run "$WORK/server" -- /bin/true >"$WORK/ours.log" 2>&1 || {
        cat "$WORK/ours.log" >&2
        return 1
    }
    t1=$(now_us)
    echo $((t1 - t0))
}

run_bare() {
    t0=$(now_us)
    # shellcheck disable=SC2086
    "$BWRAP" --unshare-all --ro-bind /usr /usr $BARE_LINKS --proc /proc --dev /dev \
        -- /bin/true >"$WORK/bare.log" 2>&1 || {
        cat "$WORK/bare.log" >&2
        return 1
    }
    t1=$(now_us)
    echo $((t1 - t0))
}

# min, median and max of the numbers on standard input, one a line.
stats() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1; print v[1], v[int((NR + 1) / 2)], v[NR] }'
}

# One run of each first, unmeasured: the page cache and the machine's /etc and /lib
# copies are then as every later run finds them.
run_ours >/dev/null || die "dvksim run DIR -- /bin/true failed"
run_bare >/dev/null || die "bare bwrap failed"

: >"$WORK/ours.all"
: >"$WORK/bare.all"
: >"$WORK/ratio.all"
n=0
while [ "$n" -lt "$PAIRS" ]; do
    if [ $((n % 2)) -eq 0 ]; then
        ours=$(run_ours) || die "dvksim run failed"
        bare=$(run_bare) || die "bare bwrap failed"
    else
        bare=$(run_bare) || die "bare bwrap failed"
        ours=$(run_ours) || die "dvksim run failed"
    fi
    echo "$ours" >>"$WORK/ours.all"
    echo "$bare" >>"$WORK/bare.all"
    awk -v a="$ours" -v b="$bare" 'BEGIN { printf "%.4f\n", a / b }' >>"$WORK/ratio.all"
    n=$((n + 1))
done

OURS=$(stats <"$WORK/ours.all")
BARE=$(stats <"$WORK/bare.all")
RATIO=$(stats <"$WORK/ratio.all")
echo "Sandbox start: dvksim run DIR -- /bin/true against bare bwrap, $PAIRS interleaved pairs"
echo "(load average: $(cut -d' ' -f1-3 /proc/loadavg))"
awk -v o="$OURS" -v b="$BARE" -v r="$RATIO" 'BEGIN {
    split(o, ov, " "); split(b, bv, " "); split(r, rv, " ")
    printf "  %-34s %8.1f ms  (min %.1f, max %.1f)\n", "dvksim run, median", ov[2] / 1000,
        ov[1] / 1000, ov[3] / 1000
    printf "  %-34s %8.1f ms  (min %.1f, max %.1f)\n", "bare bwrap, median", bv[2] / 1000,
        bv[1] / 1000, bv[3] / 1000
    printf "  %-34s %8.3f\n", "ratio of the medians", ov[2] / bv[2]
    printf "  %-34s %8.3f  (min %.3f, max %.3f)  target <= 2 %s\n", "median of the pairs ratios",
        rv[2], rv[1], rv[3], rv[2] <= 2 ? "met" : "MISSED" }'
