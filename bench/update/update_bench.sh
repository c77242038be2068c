#!/bin/sh
# A whole silent update on the simulated server against flashrom, the tool a user would
# pick instead.
#
#   sh bench/update/update_bench.sh BUILD [REPEATS]     (REPEATS default 5, odd is best)
#
# Ours: wall time of `dvksim run ... -- dvksetup --silent` on a fresh server whose
# emulated chip has no latency (libdvksimflash.so, no flash.delay_us), for a 512 KiB
# ROM (8 x 64 KiB at 0xFFF80000) and a 16 MiB ROM (256 x 64 KiB at 0xFF000000); the
# whole process counts: image check and decompression, backup, unlock, erase and
# program, read-back verify, lock. The sandbox's own start-up, timed the same way with
# /bin/true, is subtracted for the net figure. Every update must exit 2 and leave the
# flash equal to the image, or its time is not taken.
#
# Peer: flashrom writing the same 512 KiB image to its dummy programmer's emulated
# SST25VF040 (byte-program SPI chip), verify included; it touches no hardware.
#
# Targets: the 512 KiB update at most 1/3 of flashrom's time; the 16 MiB update at
# most 1.2 x 32 x the 512 KiB update (net times).
#
# Only dvksim and flashrom run on this host; dvksetup runs inside the sandbox.
set -u

BUILD=${1:-build}
REPEATS=${2:-5}
OLD_FIRMWARE=/usr/share/seabios/bios-256k.bin
NEW_FIRMWARE=/usr/share/ovmf/OVMF.fd
FLASHROM=${FLASHROM:-/usr/sbin/flashrom}
FLASHROM_CHIP=SST25VF040
SMALL_SIZE=524288
LARGE_SIZE=16777216

die() {
    echo "update_bench: $*" >&2
    exit 1
}

[ -d "$BUILD" ] || die "no build directory $BUILD"
BUILD=$(cd "$BUILD" && pwd) || die "cannot enter $BUILD"
case $REPEATS in
'' | *[!0-9]* | 0) die "REPEATS must be a positive number" ;;
esac
DVKSIM=$BUILD/bin/dvksim
for f in bin/dvksim bin/dvksetup lib/libdvksimflash.so lib/libdvksimrom.so; do
    [ -e "$BUILD/$f" ] || die "$BUILD/$f is missing (build first)"
done
for f in "$OLD_FIRMWARE" "$NEW_FIRMWARE"; do
    [ -r "$f" ] || die "$f is missing (Debian packages seabios and ovmf)"
done
date +%N | grep -q '^[0-9]\{9\}$' || die "date +%N gives no nanoseconds"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/dvkbench.XXXXXX") || die "cannot make a temporary directory"
trap 'rm -rf "$WORK"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Real firmware on both sides: SeaBIOS repeated as the installed ROM, OVMF as the new
# one (its first 512 KiB for the small ROM, eight copies for the large one).
repeat_file() { # FILE COUNT OUT
    : >"$3"
    i=0
    while [ "$i" -lt "$2" ]; do
        cat "$1" >>"$3" || return 1
        i=$((i + 1))
    done
}
if ! { repeat_file "$OLD_FIRMWARE" 2 "$WORK/old-small.raw" &&
    head -c "$SMALL_SIZE" "$NEW_FIRMWARE" >"$WORK/new-small.raw" &&
    repeat_file "$OLD_FIRMWARE" 64 "$WORK/old-large.raw" &&
    repeat_file "$NEW_FIRMWARE" 8 "$WORK/new-large.raw"; }; then
    die "cannot write the raw ROM files"
fi
for f in small:$SMALL_SIZE large:$LARGE_SIZE; do
    name=${f%%:*}
    size=${f#*:}
    for kind in old new; do
        [ "$(wc -c <"$WORK/$kind-$name.raw")" -eq "$size" ] || die "$kind-$name.raw is not $size bytes"
    done
done

now_us() {
    t=$(date +%s%N)
    echo $((t / 1000))
}

# Median of the numbers on standard input, one a line.
median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1; print v[int((NR + 1) / 2)] }'
}

ms() { # microseconds as milliseconds with one decimal
    awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'
}

# One fresh server for a ROM of NAME (small or large) at BASE.
make_server() { # NAME BASE SIZE
    rm -rf "$WORK/server"
    "$DVKSIM" init "$WORK/server" --rom-name "W19 v1.0" --rom-date 05/15/2000 \
        --product "Bench" --flash-base "$2" --flash-size "$3" --flash "$WORK/old-$1.raw" \
        --config --image "$WORK/new-$1.raw" --image-date 06/20/2001 >"$WORK/init.log" 2>&1
}

in_sandbox() {
    "$DVKSIM" run "$WORK/server" --ro-bind "$BUILD" --setenv "LD_LIBRARY_PATH=$BUILD/lib" -- "$@"
}

FAILED=0

# Times REPEATS updates of the ROM NAME; the medians go to $WORK/NAME.update and
# $WORK/NAME.sandbox (microseconds), or "failed" with the reason on standard error.
bench_update() { # NAME BASE SIZE
    : >"$WORK/$1.update.all"
    : >"$WORK/$1.sandbox.all"
    n=0
    while [ "$n" -lt "$REPEATS" ]; do
        if ! make_server "$1" "$2" "$3"; then
            echo "update_bench: dvksim init failed:" >&2
            cat "$WORK/init.log" >&2
            return 1
        fi
        t0=$(now_us)
        in_sandbox /bin/true >/dev/null 2>&1
        t1=$(now_us)
        in_sandbox "$BUILD/bin/dvksetup" --silent >"$WORK/setup.log" 2>&1
        status=$?
        t2=$(now_us)
        if [ "$status" -ne 2 ]; then
            echo "update_bench: $1 ROM: dvksetup --silent exited $status (2 expected):" >&2
            cat "$WORK/setup.log" "$WORK/server/var/log/dvksetup.log" >&2 2>/dev/null
            return 1
        fi
        if ! "$DVKSIM" show "$WORK/server" --image "$WORK/new-$1.raw" >"$WORK/show.log" 2>&1; then
            echo "update_bench: $1 ROM: the flash does not equal the image:" >&2
            grep -E '^flash |dvksim' "$WORK/show.log" >&2
            return 1
        fi
        echo $((t1 - t0)) >>"$WORK/$1.sandbox.all"
        echo $((t2 - t1)) >>"$WORK/$1.update.all"
        n=$((n + 1))
    done
    median <"$WORK/$1.update.all" >"$WORK/$1.update"
    median <"$WORK/$1.sandbox.all" >"$WORK/$1.sandbox"
}

# Times REPEATS flashrom writes of the small image over the old contents.
bench_flashrom() {
    : >"$WORK/flashrom.all"
    n=0
    while [ "$n" -lt "$REPEATS" ]; do
        cp "$WORK/old-small.raw" "$WORK/chip.img" || return 1
        t0=$(now_us)
        "$FLASHROM" -p "dummy:emulate=$FLASHROM_CHIP.REMS,image=$WORK/chip.img" \
            -c "$FLASHROM_CHIP" -w "$WORK/new-small.raw" >"$WORK/flashrom.log" 2>&1
        status=$?
        t1=$(now_us)
        if [ "$status" -ne 0 ] || ! cmp -s "$WORK/chip.img" "$WORK/new-small.raw"; then
            echo "update_bench: flashrom exited $status or left the chip unequal to the image:" >&2
            cat "$WORK/flashrom.log" >&2
            return 1
        fi
        echo $((t1 - t0)) >>"$WORK/flashrom.all"
        n=$((n + 1))
    done
    median <"$WORK/flashrom.all" >"$WORK/flashrom"
}

bench_update small 0xFFF80000 "$SMALL_SIZE" || FAILED=1
bench_update large 0xFF000000 "$LARGE_SIZE" || FAILED=1
if [ -x "$FLASHROM" ]; then
    bench_flashrom || FAILED=1
else
    echo "update_bench: $FLASHROM is not installed (Debian package flashrom): no peer" >&2
fi

figure() { # FILE: its number, or empty when it was not measured
    [ -s "$WORK/$1" ] && cat "$WORK/$1"
}
SMALL=$(figure small.update)
SMALL_SB=$(figure small.sandbox)
LARGE=$(figure large.update)
LARGE_SB=$(figure large.sandbox)
PEER=$(figure flashrom)

row() { # LABEL RAW SANDBOX  (microseconds; empty when not measured)
    if [ -z "$2" ]; then
        printf '%-46s %10s %10s %10s\n' "$1" "failed" "-" "-"
    elif [ -z "$3" ]; then
        printf '%-46s %10s %10s %10s\n' "$1" "$(ms "$2")" "-" "$(ms "$2")"
    else
        printf '%-46s %10s %10s %10s\n' "$1" "$(ms "$2")" "$(ms "$3")" "$(ms $(($2 - $3)))"
    fi
}

net() { # UPDATE SANDBOX
    [ -n "$1" ] && [ -n "$2" ] && echo $(($1 - $2))
}
SMALL_NET=$(net "$SMALL" "$SMALL_SB")
LARGE_NET=$(net "$LARGE" "$LARGE_SB")

echo "Full update, wall time in ms, median of $REPEATS runs (net = raw - sandbox start-up)"
printf '%-46s %10s %10s %10s\n' "" "raw" "sandbox" "net"
row "dvksetup --silent, 512 KiB ROM (8 x 64 KiB)" "$SMALL" "$SMALL_SB"
row "dvksetup --silent, 16 MiB ROM (256 x 64 KiB)" "$LARGE" "$LARGE_SB"
if [ -x "$FLASHROM" ]; then
    row "flashrom -w, dummy $FLASHROM_CHIP, 512 KiB" "$PEER" ""
fi
# Per flash byte, to set beside flash_bench's cost of programming one byte.
per_byte() { # LABEL MICROSECONDS BYTES
    [ -n "$2" ] && awk -v label="$1" -v us="$2" -v n="$3" \
        'BEGIN { printf "  %-44s %10.0f ns per flash byte (net)\n", label, us * 1000 / n }'
}
per_byte "512 KiB update" "$SMALL_NET" "$SMALL_SIZE"
per_byte "16 MiB update" "$LARGE_NET" "$LARGE_SIZE"

# target LABEL VALUE LIMIT (microseconds)
target() {
    if [ -z "$2" ] || [ -z "$3" ]; then
        printf '  %-44s not measured\n' "$1"
        return
    fi
    awk -v label="$1" -v v="$2" -v lim="$3" 'BEGIN {
        printf "  %-44s %10.1f ms, limit %10.1f ms: %s (%.2f of the limit)\n",
            label, v / 1000, lim / 1000, (v <= lim ? "met" : "MISSED"), v / lim }'
}
echo "Targets (net times):"
target "512 KiB update <= 1/3 of flashrom" "$SMALL_NET" "${PEER:+$((PEER / 3))}"
target "16 MiB update <= 1.2 x 32 x 512 KiB update" "$LARGE_NET" \
    "${SMALL_NET:+$((SMALL_NET * 384 / 10))}"
if [ -n "$SMALL_NET" ] && [ -n "$PEER" ]; then
    awk -v a="$SMALL_NET" -v b="$PEER" 'BEGIN { printf "  512 KiB: flashrom / ours = %.2f\n", b / a }'
fi
if [ -n "$SMALL_NET" ] && [ -n "$LARGE_NET" ]; then
    awk -v a="$SMALL_NET" -v b="$LARGE_NET" 'BEGIN { printf "  16 MiB / 512 KiB = %.1f (32 for linear)\n", b / a }'
fi
exit $FAILED
