#!/bin/sh
# A whole silent update on the simulated server against flashrom, the tool a user would
# pick instead, at three flash sizes, each against flashrom's dummy chip of that size:
#
#   512 KiB   8 x 64 KiB at 0xFFF80000   SST25VF040 (byte-programmed)
#   8 MiB   128 x 64 KiB at 0xFF800000   MX25L6436  (page-programmed)
#   16 MiB  256 x 64 KiB at 0xFF000000   W25Q128FV  (page-programmed)
#
#   sh bench/update/update_bench.sh BUILD [PAIRS]     (PAIRS default 5)
#
# Each size runs PAIRS interleaved pairs: ours, flashrom, ours, flashrom ..., so that both
# sides of a pair meet the same load on the machine. Ours: the wall time of
# `dvksetup --silent` inside `dvksim run` on a fresh server whose emulated chip has no
# latency (the sandbox's start-up left out); the whole process counts: image check and
# decompression, backup, unlock, erase and program, read-back verify, lock, the reboot
# command. Flashrom: writing the same image over the same old contents of
# its emulated chip, verify included; it touches no hardware. Every update must exit 2
# and leave the flash equal to the image, every flashrom write must leave the chip equal
# to the image, or the run stops. The figures: medians of each side, and min / median /
# max of the pairs' ratios (ours / flashrom; below 1 means ours is faster).
#
# Also what each further MiB of flash costs between the sizes, what a run costs apart from
# its flash, and the peak resident memory of a 16 MiB update (GNU time's maximum RSS of
# dvksetup).
#
# Targets, printed beside the figures: 16 MiB <= 0.8 x flashrom's W25Q128FV; 512 KiB <=
# 0.15 x flashrom's SST25VF040; cost linear in the flash size (16 MiB / 512 KiB within
# 32 +- 15 %); peak RSS of the 16 MiB update <= 1.3 x 16 MiB + 8 MiB.
#
# Only dvksim, flashrom and GNU time run on this host; dvksetup runs inside the sandbox.
set -u

BUILD=${1:-build}
PAIRS=${2:-5}
OLD_FIRMWARE=/usr/share/seabios/bios-256k.bin
NEW_FIRMWARE=/usr/share/ovmf/OVMF.fd
FLASHROM=${FLASHROM:-/usr/sbin/flashrom}
GNU_TIME=/usr/bin/time
KIB=1024
MIB=1048576

die() {
    echo "update_bench: $*" >&2
    exit 1
}

[ -d "$BUILD" ] || die "no build directory $BUILD"
BUILD=$(cd "$BUILD" && pwd) || die "cannot enter $BUILD"
case $PAIRS in
'' | *[!0-9]* | 0) die "PAIRS must be a positive number" ;;
esac
DVKSIM=$BUILD/bin/dvksim
for f in bin/dvksim bin/dvksetup lib/libdvksimflash.so lib/libdvksimrom.so; do
    [ -e "$BUILD/$f" ] || die "$BUILD/$f is missing (build first)"
done
for f in "$OLD_FIRMWARE" "$NEW_FIRMWARE"; do
    [ -r "$f" ] || die "$f is missing (Debian packages seabios and ovmf)"
done
[ -x "$FLASHROM" ] || die "$FLASHROM is missing (Debian package flashrom): no peer"
[ -x "$GNU_TIME" ] || die "$GNU_TIME is missing (Debian package time)"
date +%N | grep -q '^[0-9]\{9\}$' || die "date +%N gives no nanoseconds"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/dvkbench.XXXXXX") || die "cannot make a temporary directory"
trap 'rm -rf "$WORK"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Real firmware on both sides: SeaBIOS repeated as the installed ROM, OVMF as the new
# one (its first 512 KiB for the small ROM, copies of it for the larger ones).
repeat_file() { # FILE SIZE OUT
    : >"$3"
    while [ "$(wc -c <"$3")" -lt "$2" ]; do
        cat "$1" >>"$3" || return 1
    done
    truncate -s "$2" "$3"
}

now_us() {
    t=$(date +%s%N)
    echo $((t / 1000))
}

# One fresh server for the ROM NAME of SIZE bytes at BASE.
make_server() { # NAME BASE SIZE
    rm -rf "$WORK/server"
    "$DVKSIM" init "$WORK/server" --rom-name "W19 v1.0" --rom-date 05/15/2000 \
        --product "Bench" --flash-base "$2" --flash-size "$3" --flash "$WORK/old-$1.raw" \
        --config --image "$WORK/new-$1.raw" --image-date 06/20/2001 >"$WORK/init.log" 2>&1 || {
        echo "update_bench: dvksim init failed:" >&2
        cat "$WORK/init.log" >&2
        return 1
    }
}

in_sandbox() {
    "$DVKSIM" run "$WORK/server" --ro-bind "$BUILD" --setenv "LD_LIBRARY_PATH=$BUILD/lib" -- "$@"
}

# One of our updates; its time in microseconds on standard output. It is taken inside the
# sandbox, around the dvksetup process alone, so the sandbox's own start-up (tens of
# milliseconds, and noisy) stays out of it.
run_ours() { # NAME BASE SIZE
    make_server "$1" "$2" "$3" || return 1
    # shellcheck disable=SC2016
    result=$(in_sandbox /bin/sh -c 't0=$(date +%s%N); "$0" --silent >/var/log/bench-setup.log 2>&1
        status=$?; t1=$(date +%s%N); echo "$status $(((t1 - t0) / 1000))"' "$BUILD/bin/dvksetup" \
        2>"$WORK/sandbox.log")
    status=${result%% *}
    if [ "$status" != 2 ]; then
        echo "update_bench: $1 ROM: dvksetup --silent exited ${status:-?} (2 expected):" >&2
        cat "$WORK/sandbox.log" "$WORK/server/var/log/bench-setup.log" \
            "$WORK/server/var/log/dvksetup.log" >&2 2>/dev/null
        return 1
    fi
    if ! "$DVKSIM" show "$WORK/server" --image "$WORK/new-$1.raw" >"$WORK/show.log" 2>&1; then
        echo "update_bench: $1 ROM: the flash does not equal the image:" >&2
        grep -E '^flash |dvksim' "$WORK/show.log" >&2
        return 1
    fi
    echo "${result#* }"
}

# One flashrom write of the image over the old contents; microseconds on standard output.
run_flashrom() { # NAME EMULATED CHIP
    cp "$WORK/old-$1.raw" "$WORK/chip.img" || return 1
    t0=$(now_us)
    "$FLASHROM" -p "dummy:emulate=$2,image=$WORK/chip.img" -c "$3" -w "$WORK/new-$1.raw" \
        >"$WORK/flashrom.log" 2>&1
    status=$?
    t1=$(now_us)
    if [ "$status" -ne 0 ] || ! cmp -s "$WORK/chip.img" "$WORK/new-$1.raw"; then
        echo "update_bench: flashrom ($2) exited $status or left the chip unequal to the image:" >&2
        cat "$WORK/flashrom.log" >&2
        return 1
    fi
    echo $((t1 - t0))
}

# min, median and max of the numbers on standard input, one a line.
stats() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1; print v[1], v[int((NR + 1) / 2)], v[NR] }'
}

# PAIRS interleaved pairs for one size; leaves $WORK/NAME.ours (median net microseconds)
# and prints the row.
bench_size() { # NAME LABEL BASE SIZE EMULATED CHIP
    : >"$WORK/$1.ours.all"
    : >"$WORK/$1.peer.all"
    : >"$WORK/$1.ratio.all"
    n=0
    while [ "$n" -lt "$PAIRS" ]; do
        ours=$(run_ours "$1" "$3" "$4") || return 1
        peer=$(run_flashrom "$1" "$5" "$6") || return 1
        echo "$ours" >>"$WORK/$1.ours.all"
        echo "$peer" >>"$WORK/$1.peer.all"
        awk -v a="$ours" -v b="$peer" 'BEGIN { printf "%.4f\n", a / b }' >>"$WORK/$1.ratio.all"
        n=$((n + 1))
    done
    set -- "$@" "$(stats <"$WORK/$1.ours.all")" "$(stats <"$WORK/$1.peer.all")" \
        "$(stats <"$WORK/$1.ratio.all")"
    echo "$7" | awk '{ print $2 }' >"$WORK/$1.ours"
    echo "$9" | awk '{ print $2 }' >"$WORK/$1.ratio"
    awk -v label="$2" -v chip="$5" -v o="$7" -v p="$8" -v r="$9" 'BEGIN {
        split(o, ov, " "); split(p, pv, " "); split(r, rv, " ")
        printf "%-9s %-20s %9.1f %9.1f   %5.3f %5.3f %5.3f\n", label, chip, ov[2] / 1000,
            pv[2] / 1000, rv[1], rv[2], rv[3] }'
}

SIZES="small:512 KiB:0xFFF80000:$((512 * KIB)):SST25VF040.REMS:SST25VF040
medium:8 MiB:0xFF800000:$((8 * MIB)):MX25L6436:MX25L6436E/MX25L6445E/MX25L6465E/MX25L6473E/MX25L6473F
large:16 MiB:0xFF000000:$((16 * MIB)):W25Q128FV:W25Q128.V"

echo "$SIZES" | while IFS=: read -r name label base size emulated chip; do
    if ! { repeat_file "$NEW_FIRMWARE" "$size" "$WORK/new-$name.raw" &&
        repeat_file "$OLD_FIRMWARE" "$size" "$WORK/old-$name.raw"; }; then
        die "cannot write the raw ROM files"
    fi
done || exit 1

FAILED=0
echo "Whole update against flashrom's dummy chip of the same size, $PAIRS interleaved pairs"
echo "(ours: dvksetup timed inside the sandbox; ratio = ours / flashrom)"
printf '%-9s %-20s %9s %9s   %-17s\n' "flash" "flashrom chip" "ours ms" "peer ms" "ratio min med max"
echo "$SIZES" | while IFS=: read -r name label base size emulated chip; do
    bench_size "$name" "$label" "$base" "$size" "$emulated" "$chip" || exit 1
done || FAILED=1

# Peak memory of a 16 MiB update, measured inside the sandbox.
RSS=""
if make_server large 0xFF000000 $((16 * MIB)); then
    RSS=$(in_sandbox /bin/sh -c "$GNU_TIME -f 'maxrss %M' -o /tmp/dvkbench.rss \
        $BUILD/bin/dvksetup --silent >/dev/null 2>&1; cat /tmp/dvkbench.rss" 2>/dev/null |
        awk '/^maxrss/ { print $2 }')
fi
[ -n "$RSS" ] || {
    echo "update_bench: could not measure the peak RSS" >&2
    FAILED=1
}

figure() { # FILE: its number, or empty when it was not measured
    [ -s "$WORK/$1" ] && cat "$WORK/$1"
}
SMALL=$(figure small.ours)
MEDIUM=$(figure medium.ours)
LARGE=$(figure large.ours)
SMALL_RATIO=$(figure small.ratio)
LARGE_RATIO=$(figure large.ratio)

# target LABEL VALUE LIMIT [LOW]: met when LOW <= VALUE <= LIMIT
target() {
    if [ -z "$2" ]; then
        printf '  %-50s not measured\n' "$1"
        return
    fi
    awk -v label="$1" -v v="$2" -v hi="$3" -v lo="${4:-}" 'BEGIN {
        ok = v <= hi && (lo == "" || v >= lo)
        range = lo == "" ? sprintf("<= %g", hi) : sprintf("%g .. %g", lo, hi)
        printf "  %-50s %10.3f  target %-14s %s\n", label, v, range, ok ? "met" : "MISSED" }'
}
echo "Targets:"
target "16 MiB: ours / flashrom W25Q128FV (median)" "$LARGE_RATIO" 0.8
target "512 KiB: ours / flashrom SST25VF040 (median)" "$SMALL_RATIO" 0.15
LINEAR=""
[ -n "$SMALL" ] && [ -n "$LARGE" ] && LINEAR=$(awk -v a="$SMALL" -v b="$LARGE" 'BEGIN { printf "%.2f", b / a }')
target "16 MiB / 512 KiB update time (32 for linear)" "$LINEAR" 36.8 27.2
# What each further MiB costs between the sizes (medians): flat when the cost is linear and
# the ratio above misses only through the costs of a run that do not grow with the flash
# (process start, loading, the reboot command through the shell).
if [ -n "$SMALL" ] && [ -n "$MEDIUM" ] && [ -n "$LARGE" ]; then
    awk -v s="$SMALL" -v m="$MEDIUM" -v l="$LARGE" 'BEGIN {
        a = (m - s) / 1000 / 7.5; b = (l - m) / 1000 / 8
        printf "  %-50s %10.1f ms per MiB up to 8 MiB, %.1f from 8 to 16 MiB\n",
            "each further MiB of flash", a, b
        printf "  %-50s %10.1f ms\n", "a run apart from its flash (512 KiB less 0.5 MiB)",
            s / 1000 - 0.5 * b }'
fi
RSS_MIB=""
[ -n "$RSS" ] && RSS_MIB=$(awk -v k="$RSS" 'BEGIN { printf "%.2f", k / 1024 }')
target "peak RSS of the 16 MiB update, MiB" "$RSS_MIB" "$(awk 'BEGIN { print 1.3 * 16 + 8 }')"
exit $FAILED
