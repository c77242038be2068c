#!/bin/sh
# A silent update on the simulated server against flashrom, the tool a user would pick
# instead, writing the same image over the same old contents of its dummy programmer's
# emulated chip (flashrom touches no hardware then). Four parts, each printing its
# figures, and the targets beside the figures at the end:
#
# 1. Cost by flash size: the whole update at 0.5, 1, 2, 4, 8, 16 and 32 MiB (64 KiB
#    sectors ending at 4 GiB) against flashrom's VARIABLE_SIZE chip of the same size,
#    and a least-squares fit of each side's medians, time = fixed + per MiB x size.
#    flashrom's dummy has a large fixed cost of its own (a busy-wait), so only the fit's
#    two parts say how the two compare; a ratio of whole runs says little.
# 2. The 16 MiB update against flashrom's W25Q128FV (4 KiB erase blocks), timed both
#    around dvksetup inside the sandbox and around the whole dvksim run (the sandbox's
#    start included).
# 3. Partial updates of a 16 MiB flash whose old contents equal the image but in 1, 16
#    or all 256 of its sectors, in up to 3 rounds (the counts do not change): our
#    flash driver's erase and program calls (the machine's journal) without and with
#    --only-changed (that side is left out, with a note, when dvksetup does not know
#    the option), beside flashrom W25Q128FV's 4 KiB blocks erased (and written),
#    written only, and skipped (its -V output).
# 4. Peak resident memory (GNU time) of the 16 and 32 MiB updates, beside flashrom's.
#
#   sh bench/update/update_bench.sh BUILD [PAIRS]     (PAIRS default 5)
#
# Every comparison runs PAIRS interleaved pairs, the order alternating within each pair
# (ours first, then flashrom first, ...), so that both sides meet the same load on the
# machine. Ours: the wall time of `dvksetup --silent` inside `dvksim run` on a fresh
# server whose emulated chip has no latency; the whole process counts: image check and
# decompression, backup, unlock, erase and program, read-back verify, lock, the reboot
# command. Flashrom: the write, its verify included. Every update must exit 2 and leave
# the flash equal to the image, every flashrom write must leave the chip equal to the
# image, or the run stops. Figures are medians; ratios are ours / flashrom (below 1:
# ours is faster), min / median / max over the pairs.
#
# Targets: cost per MiB <= flashrom VARIABLE_SIZE's; 16 MiB in the sandbox <= 0.5 x
# flashrom W25Q128FV; 32 MiB <= 0.6 x flashrom VARIABLE_SIZE; peak RSS <= 2 x flash +
# 8 MiB. A missed target is a figure: the exit status is 1 only when a part could not
# run to its end.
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
SECTOR=65536
FOUR_GIB=4294967296
VARIABLE_CHIP="Opaque flash chip" # flashrom's name for its VARIABLE_SIZE emulation
W25Q_EMULATED=W25Q128FV
W25Q_CHIP=W25Q128.V
# The sizes of part 1, in KiB; the largest is the 32 MiB of its target.
SERIES_KIB="512 1024 2048 4096 8192 16384 32768"
# Part 3: the sectors of 256 that differ (first, step), and how many they are.
PARTIAL_CASES="1:200:1 16:7:16 256:0:1"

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
cmp -s -i 0:0 -n 1 "$OLD_FIRMWARE" "$OLD_FIRMWARE" || die "cmp takes no -i and -n (GNU diffutils)"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/dvkbench.XXXXXX") || die "cannot make a temporary directory"
trap 'rm -rf "$WORK"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Real firmware on both sides: SeaBIOS repeated as the installed ROM, OVMF repeated as
# the new one.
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

base_of() { # SIZE: the window's base, the flash ending at 4 GiB
    printf '0x%08X' $((FOUR_GIB - $1))
}

# One fresh server whose flash holds OLD and whose data directory the image of NEW.
make_server() { # OLD NEW SIZE
    rm -rf "$WORK/server"
    "$DVKSIM" init "$WORK/server" --rom-name "W19 v1.0" --rom-date 05/15/2000 \
        --product "Bench" --flash-base "$(base_of "$3")" --flash-size "$3" --flash "$1" \
        --config --image "$2" --image-date 06/20/2001 >"$WORK/init.log" 2>&1 || {
        echo "update_bench: dvksim init failed:" >&2
        cat "$WORK/init.log" >&2
        return 1
    }
}

in_sandbox() {
    "$DVKSIM" run "$WORK/server" --ro-bind "$BUILD" --setenv "LD_LIBRARY_PATH=$BUILD/lib" -- "$@"
}

# One of our updates of a fresh server; on standard output "INNER OUTER ERASES
# PROGRAMS": the microseconds of the dvksetup process (timed inside the sandbox, so the
# sandbox's start stays out), of the whole dvksim run (its start included), and the
# flash driver's erase and program calls in the machine's journal. The session's log is
# left in $WORK/setup.log.
run_ours() { # OLD NEW SIZE [OPTION...]
    make_server "$1" "$2" "$3" || return 1
    new=$2
    size=$3
    shift 3
    t0=$(now_us)
    # shellcheck disable=SC2016
    result=$(in_sandbox /bin/sh -c 't0=$(date +%s%N); "$@" >/var/log/bench-setup.log 2>&1
        status=$?; t1=$(date +%s%N); echo "$status $(((t1 - t0) / 1000))"' sh \
        "$BUILD/bin/dvksetup" --silent "$@" 2>"$WORK/sandbox.log")
    t1=$(now_us)
    status=${result%% *}
    if [ "$status" != 2 ]; then
        echo "update_bench: $size-byte ROM: dvksetup --silent $* exited ${status:-?} (2 expected):" >&2
        cat "$WORK/sandbox.log" "$WORK/server/var/log/bench-setup.log" \
            "$WORK/server/var/log/dvksetup.log" >&2 2>/dev/null
        return 1
    fi
    if ! "$DVKSIM" show "$WORK/server" --image "$new" >"$WORK/show.log" 2>&1; then
        echo "update_bench: $size-byte ROM: the flash does not equal the image:" >&2
        grep -E '^flash |dvksim' "$WORK/show.log" >&2
        return 1
    fi
    cp "$WORK/server/var/log/dvksetup.log" "$WORK/setup.log" 2>/dev/null
    erases=$(grep -c '^flash erase ' "$WORK/server/journal")
    programs=$(grep -c '^flash program ' "$WORK/server/journal")
    echo "${result#* } $((t1 - t0)) $erases $programs"
}

# One flashrom write of NEW over a chip holding OLD; microseconds on standard output,
# the verbose output (-V, when asked for) in $WORK/flashrom.log.
run_flashrom() { # OLD NEW PROGRAMMER CHIP [-V]
    cp "$1" "$WORK/chip.img" || return 1
    t0=$(now_us)
    "$FLASHROM" -p "$3,image=$WORK/chip.img" -c "$4" -w "$2" ${5:+"$5"} >"$WORK/flashrom.log" 2>&1
    status=$?
    t1=$(now_us)
    if [ "$status" -ne 0 ] || ! cmp -s "$WORK/chip.img" "$2"; then
        echo "update_bench: flashrom ($3) exited $status or left the chip unequal to the image:" >&2
        tail -n 20 "$WORK/flashrom.log" >&2
        return 1
    fi
    echo $((t1 - t0))
}

# flashrom -V names each erase block it went through: S skipped (equal), W written
# only (its bits only had to clear), E erased, EW erased and written. "ERASED WRITTEN
# SKIPPED": blocks erased (written or not), written only, skipped.
flashrom_blocks() {
    grep -o '0x[0-9a-f]*-0x[0-9a-f]*:[A-Z]*' "$WORK/flashrom.log" | awk -F: '
        $2 ~ /E/ { e++; next } $2 ~ /W/ { w++; next } $2 == "S" { s++ }
        END { print e + 0, w + 0, s + 0 }'
}

# min, median and max of the numbers on standard input, one a line.
stats() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1; print v[1], v[int((NR + 1) / 2)], v[NR] }'
}
median() { # FILE
    stats <"$1" | awk '{ print $2 }'
}
ratio() { # A B
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f\n", a / b }'
}
# "MIN MED MAX" of a file of ratios as printed figures
ratio_row() { # FILE
    stats <"$1" | awk '{ printf "%5.3f %5.3f %5.3f", $1, $2, $3 }'
}

# PAIRS interleaved pairs of one of our updates of SIZE bytes and one flashrom write of
# the same images with PROGRAMMER and CHIP; the order alternates. Leaves PREFIX.ours,
# PREFIX.outer, PREFIX.peer (microseconds) and PREFIX.ratio, one line a pair.
pairs() { # PREFIX OLD NEW SIZE PROGRAMMER CHIP
    for kind in ours outer peer ratio; do
        : >"$1.$kind"
    done
    n=0
    while [ "$n" -lt "$PAIRS" ]; do
        if [ $((n % 2)) -eq 0 ]; then
            ours=$(run_ours "$2" "$3" "$4") || return 1
            peer=$(run_flashrom "$2" "$3" "$5" "$6") || return 1
        else
            peer=$(run_flashrom "$2" "$3" "$5" "$6") || return 1
            ours=$(run_ours "$2" "$3" "$4") || return 1
        fi
        inner=${ours%% *}
        rest=${ours#* }
        echo "$inner" >>"$1.ours"
        echo "${rest%% *}" >>"$1.outer"
        echo "$peer" >>"$1.peer"
        ratio "$inner" "$peer" >>"$1.ratio"
        n=$((n + 1))
    done
}

FAILED=0

# ---- the images: one pair of every size, cut from the largest
LARGEST_KIB=${SERIES_KIB##* }
if ! { repeat_file "$NEW_FIRMWARE" $((LARGEST_KIB * KIB)) "$WORK/new-max.raw" &&
    repeat_file "$OLD_FIRMWARE" $((LARGEST_KIB * KIB)) "$WORK/old-max.raw"; }; then
    die "cannot write the raw ROM files"
fi
for kib in $SERIES_KIB; do
    if ! { head -c $((kib * KIB)) "$WORK/new-max.raw" >"$WORK/new-$kib.raw" &&
        head -c $((kib * KIB)) "$WORK/old-max.raw" >"$WORK/old-$kib.raw"; }; then
        die "cannot write the raw ROM files"
    fi
done
rm -f "$WORK/new-max.raw" "$WORK/old-max.raw"

# ---- 1. cost by flash size
echo "flashrom: $FLASHROM, Debian package $(dpkg-query -W -f '${Version}' flashrom 2>/dev/null || echo '?')"
echo "1. Whole update by flash size against flashrom VARIABLE_SIZE, $PAIRS interleaved pairs each"
echo "   (ours: dvksetup timed inside the sandbox; ratio = ours / flashrom)"
printf '   %-9s %10s %12s   %-17s\n' "flash" "ours ms" "flashrom ms" "ratio min med max"
: >"$WORK/fit.ours"
: >"$WORK/fit.peer"
for kib in $SERIES_KIB; do
    size=$((kib * KIB))
    pairs "$WORK/s$kib" "$WORK/old-$kib.raw" "$WORK/new-$kib.raw" "$size" \
        "dummy:emulate=VARIABLE_SIZE,size=$size" "$VARIABLE_CHIP" || {
        FAILED=1
        break
    }
    ours=$(median "$WORK/s$kib.ours")
    peer=$(median "$WORK/s$kib.peer")
    mib=$(awk -v k="$kib" 'BEGIN { print k / 1024 }')
    echo "$mib $ours" >>"$WORK/fit.ours"
    echo "$mib $peer" >>"$WORK/fit.peer"
    awk -v m="$mib" -v o="$ours" -v p="$peer" -v r="$(ratio_row "$WORK/s$kib.ratio")" \
        'BEGIN { printf "   %-9s %10.1f %12.1f   %s\n", m " MiB", o / 1000, p / 1000, r }'
done

# Least squares over the sizes' medians: "FIXED_MS PER_MIB_MS WORST_RESIDUAL_MS".
fit() { # FILE of "MIB MICROSECONDS" lines
    awk '{ x[NR] = $1; y[NR] = $2 / 1000; sx += x[NR]; sy += y[NR]; sxx += x[NR] * x[NR]
           sxy += x[NR] * y[NR] }
        END {
            if (NR < 2) exit 1
            b = (NR * sxy - sx * sy) / (NR * sxx - sx * sx); a = (sy - b * sx) / NR
            for (i = 1; i <= NR; ++i) { r = y[i] - a - b * x[i]; if (r < 0) r = -r; if (r > w) w = r }
            printf "%.1f %.2f %.1f\n", a, b, w }' "$1"
}
OURS_FIT=""
PEER_FIT=""
if [ "$(wc -l <"$WORK/fit.ours")" -ge 5 ]; then
    OURS_FIT=$(fit "$WORK/fit.ours")
    PEER_FIT=$(fit "$WORK/fit.peer")
    echo "   Least-squares fit over the $(wc -l <"$WORK/fit.ours") sizes' medians, time = fixed + per MiB x size:"
    printf '   %-9s %10s %12s %16s\n' "" "fixed ms" "ms per MiB" "worst residual"
    echo "ours $OURS_FIT" "flashrom $PEER_FIT" | awk '{
        printf "   %-9s %10.1f %12.2f %13.1f ms\n", $1, $2, $3, $4
        printf "   %-9s %10.1f %12.2f %13.1f ms\n", $5, $6, $7, $8 }'
fi

# ---- 2. 16 MiB against flashrom W25Q128FV
LARGE_KIB=16384
LARGE=$((LARGE_KIB * KIB))
echo
echo "2. 16 MiB whole update against flashrom $W25Q_EMULATED, $PAIRS interleaved pairs"
printf '   %-32s %10s %12s   %-17s\n' "" "ours ms" "flashrom ms" "ratio min med max"
W25Q_RATIO=""
W25Q_OUTER_RATIO=""
if pairs "$WORK/w25q" "$WORK/old-$LARGE_KIB.raw" "$WORK/new-$LARGE_KIB.raw" "$LARGE" \
    "dummy:emulate=$W25Q_EMULATED" "$W25Q_CHIP"; then
    paste "$WORK/w25q.outer" "$WORK/w25q.peer" | while read -r outer peer; do
        ratio "$outer" "$peer"
    done >"$WORK/w25q.outer-ratio"
    W25Q_RATIO=$(median "$WORK/w25q.ratio")
    W25Q_OUTER_RATIO=$(median "$WORK/w25q.outer-ratio")
    peer=$(median "$WORK/w25q.peer")
    awk -v o="$(median "$WORK/w25q.ours")" -v p="$peer" -v r="$(ratio_row "$WORK/w25q.ratio")" \
        'BEGIN { printf "   %-32s %10.1f %12.1f   %s\n", "dvksetup inside the sandbox", o / 1000, p / 1000, r }'
    awk -v o="$(median "$WORK/w25q.outer")" -v p="$peer" -v r="$(ratio_row "$WORK/w25q.outer-ratio")" \
        'BEGIN { printf "   %-32s %10.1f %12.1f   %s\n", "dvksim run, its start included", o / 1000, p / 1000, r }'
else
    FAILED=1
fi

# ---- 3. partial updates
# The old flash of a case: the image with COUNT sectors from FIRST in steps of STEP taken
# from the old firmware instead; a sector that happens to equal the image's gets a mark.
# Prints how many sectors differ.
make_partial() { # OUT FIRST STEP COUNT
    cp "$WORK/new-$LARGE_KIB.raw" "$1" || return 1
    i=0
    while [ "$i" -lt "$4" ]; do
        s=$(($2 + i * $3))
        dd if="$WORK/old-$LARGE_KIB.raw" of="$1" bs=$SECTOR skip="$s" seek="$s" count=1 \
            conv=notrunc 2>/dev/null || return 1
        if cmp -s -i $((s * SECTOR)):$((s * SECTOR)) -n $SECTOR "$1" "$WORK/new-$LARGE_KIB.raw"; then
            printf 'update_bench: old sector %d\n' "$s" |
                dd of="$1" bs=1 seek=$((s * SECTOR)) conv=notrunc 2>/dev/null || return 1
        fi
        i=$((i + 1))
    done
    s=0
    differ=0
    while [ "$s" -lt $((LARGE / SECTOR)) ]; do
        cmp -s -i $((s * SECTOR)):$((s * SECTOR)) -n $SECTOR "$1" "$WORK/new-$LARGE_KIB.raw" ||
            differ=$((differ + 1))
        s=$((s + 1))
    done
    echo "$differ"
}

# The calls and blocks are the same in every round; the times are medians.
PARTIAL_ROUNDS=$((PAIRS < 3 ? PAIRS : 3))

# Whether dvksetup knows --only-changed: its --help lists every option.
make_server "$WORK/old-512.raw" "$WORK/new-512.raw" $((512 * KIB)) || die "no server for dvksetup --help"
in_sandbox "$BUILD/bin/dvksetup" --help >"$WORK/help.txt" 2>&1 || {
    cat "$WORK/help.txt" >&2
    die "dvksetup --help failed in the sandbox"
}
ONLY_CHANGED=0
grep -q -e '--only-changed' "$WORK/help.txt" && ONLY_CHANGED=1

echo
echo "3. Partial update of a 16 MiB flash (256 sectors of 64 KiB) against flashrom $W25Q_EMULATED"
echo "   (4 KiB blocks), $PARTIAL_ROUNDS interleaved rounds; ours: the flash driver's calls in the journal"
[ "$ONLY_CHANGED" -eq 1 ] ||
    echo "   (dvksetup does not know --only-changed yet: that side is left out)"
printf '   %-8s %-19s %-19s %s\n' "sectors" "dvksetup" "--only-changed" \
    "flashrom $W25Q_EMULATED, 4 KiB blocks"
printf '   %-8s %-9s %9s %-9s %9s %-28s %9s\n' "differ" "erase/prg" "ms" "erase/prg" "ms" \
    "erased (+write only)/skipped" "ms"
for case in $PARTIAL_CASES; do
    count=${case%%:*}
    rest=${case#*:}
    first=${rest%%:*}
    step=${rest#*:}
    old="$WORK/old-partial-$count.raw"
    differ=$(make_partial "$old" "$first" "$step" "$count") || {
        FAILED=1
        break
    }
    : >"$WORK/p.plain"
    : >"$WORK/p.changed"
    : >"$WORK/p.peer"
    calls_plain=""
    calls_changed=""
    blocks=""
    logline=""
    n=0
    while [ "$n" -lt "$PARTIAL_ROUNDS" ]; do
        # the three runs of a round in turn forward and backward
        if [ $((n % 2)) -eq 0 ]; then order="plain changed peer"; else order="peer changed plain"; fi
        for side in $order; do
            case $side in
            plain)
                r=$(run_ours "$old" "$WORK/new-$LARGE_KIB.raw" "$LARGE") || break 2
                echo "${r%% *}" >>"$WORK/p.plain"
                calls_plain=$(echo "$r" | awk '{ print $3 "/" $4 }')
                ;;
            changed)
                [ "$ONLY_CHANGED" -eq 1 ] || continue
                r=$(run_ours "$old" "$WORK/new-$LARGE_KIB.raw" "$LARGE" --only-changed) || break 2
                echo "${r%% *}" >>"$WORK/p.changed"
                calls_changed=$(echo "$r" | awk '{ print $3 "/" $4 }')
                logline=$(grep 'already held the image' "$WORK/setup.log" | tail -n 1)
                ;;
            peer)
                r=$(run_flashrom "$old" "$WORK/new-$LARGE_KIB.raw" "dummy:emulate=$W25Q_EMULATED" \
                    "$W25Q_CHIP" -V) || break 2
                echo "$r" >>"$WORK/p.peer"
                blocks=$(flashrom_blocks)
                ;;
            esac
        done
        n=$((n + 1))
    done
    if [ "$n" -lt "$PARTIAL_ROUNDS" ]; then
        FAILED=1
        break
    fi
    changed="not-known -"
    [ "$ONLY_CHANGED" -eq 1 ] && changed="$calls_changed $(median "$WORK/p.changed")"
    awk -v d="$differ" -v c="$calls_plain" -v t="$(median "$WORK/p.plain")" -v ch="$changed" \
        -v b="$blocks" -v pt="$(median "$WORK/p.peer")" 'BEGIN {
            split(b, v, " "); split(ch, w, " ")
            wt = w[2] == "-" ? "-" : sprintf("%.1f", w[2] / 1000)
            printf "   %-8s %-9s %9.1f %-9s %9s %-28s %9.1f\n", d, c, t / 1000, w[1], wt,
                sprintf("%d (+%d) / %d", v[1], v[2], v[3]), pt / 1000 }'
    [ -n "$logline" ] && echo "            log: $logline"
    # --only-changed writes exactly the sectors that differ
    [ "$ONLY_CHANGED" -eq 1 ] && [ "$calls_changed" != "$differ/$differ" ] &&
        echo "            --only-changed: $calls_changed calls where $differ sectors differ"
done

# ---- 4. peak memory
# GNU time's maximum resident set of dvksetup inside the sandbox, in KiB.
rss_ours() { # KIB
    make_server "$WORK/old-$1.raw" "$WORK/new-$1.raw" $(($1 * KIB)) || return 1
    in_sandbox /bin/sh -c "$GNU_TIME -f 'maxrss %M' -o /tmp/dvkbench.rss \
        $BUILD/bin/dvksetup --silent >/dev/null 2>&1; cat /tmp/dvkbench.rss" 2>/dev/null |
        awk '/^maxrss/ { print $2 }'
}
rss_flashrom() { # KIB PROGRAMMER CHIP
    cp "$WORK/old-$1.raw" "$WORK/chip.img" || return 1
    "$GNU_TIME" -f 'maxrss %M' -o "$WORK/flashrom.rss" "$FLASHROM" -p "$2,image=$WORK/chip.img" \
        -c "$3" -w "$WORK/new-$1.raw" >/dev/null 2>&1 || return 1
    awk '/^maxrss/ { print $2 }' "$WORK/flashrom.rss"
}
echo
echo "4. Peak resident memory (GNU time)"
printf '   %-9s %10s %12s %14s\n' "flash" "ours MiB" "target MiB" "flashrom MiB"
RSS_ROWS=""
for kib in $LARGE_KIB $LARGEST_KIB; do
    if [ "$kib" -eq $LARGE_KIB ]; then
        peer=$(rss_flashrom "$kib" "dummy:emulate=$W25Q_EMULATED" "$W25Q_CHIP")
    else
        peer=$(rss_flashrom "$kib" "dummy:emulate=VARIABLE_SIZE,size=$((kib * KIB))" "$VARIABLE_CHIP")
    fi
    ours=$(rss_ours "$kib")
    if [ -z "$ours" ]; then
        echo "update_bench: could not measure the peak RSS of the $kib KiB update" >&2
        FAILED=1
        continue
    fi
    limit=$((2 * kib / KIB + 8))
    awk -v m="$kib" -v o="$ours" -v l="$limit" -v p="${peer:-0}" 'BEGIN {
        f = p + 0 > 0 ? sprintf("%.2f", p / 1024) : "?"
        printf "   %-9s %10.2f %12d %14s\n", m / 1024 " MiB", o / 1024, l, f }'
    RSS_ROWS="$RSS_ROWS $kib:$(awk -v o="$ours" 'BEGIN { printf "%.2f", o / 1024 }'):$limit"
done

# ---- targets
# target LABEL VALUE LIMIT: met when VALUE <= LIMIT
target() {
    if [ -z "$2" ] || [ -z "$3" ]; then
        printf '   %-56s not measured\n' "$1"
        return
    fi
    awk -v label="$1" -v v="$2" -v hi="$3" 'BEGIN {
        printf "   %-56s %9.3f  target <= %-8g %s\n", label, v, hi, v <= hi ? "met" : "MISSED" }'
}
echo
echo "Targets:"
target "cost per MiB, ms (<= flashrom VARIABLE_SIZE's)" "$(echo "$OURS_FIT" | awk '{ print $2 }')" \
    "$(echo "$PEER_FIT" | awk '{ print $2 }')"
target "16 MiB in the sandbox: ours / flashrom $W25Q_EMULATED" "$W25Q_RATIO" 0.5
target "16 MiB, the sandbox's start included: ours / $W25Q_EMULATED" "$W25Q_OUTER_RATIO" 0.5
THIRTY_TWO=""
[ -s "$WORK/s$LARGEST_KIB.ratio" ] && THIRTY_TWO=$(median "$WORK/s$LARGEST_KIB.ratio")
target "$((LARGEST_KIB / KIB)) MiB: ours / flashrom VARIABLE_SIZE" "$THIRTY_TWO" 0.6
for row in $RSS_ROWS; do
    kib=${row%%:*}
    rest=${row#*:}
    target "peak RSS of the $((kib / KIB)) MiB update, MiB (2 x flash + 8)" "${rest%%:*}" "${rest#*:}"
done
exit $FAILED
