#!/bin/sh
# A whole setup session on a simulated server, as an administrator would run it.
#
#   sh sim/demo.sh [BUILD]      (BUILD: the build directory, default "build")
#
# Makes a temporary server of ROM family W19 whose SeaBIOS flash is dated 05/15/2000,
# with a configuration record and a newer image (the first 512 KiB of OVMF, dated
# 06/20/2001) in its data directory, runs dvksetup in it interactively with the answers
# typed in (yes to install, no to reboot), then prints the console, the session log,
# the journal and backups, and whether the flash now equals the image. The server is
# removed at the end. Exit status 0 only when the flash is verified; 125 when the
# sandbox cannot start on this host (dvksim says why), and nothing of dvksetup ran then.
#
# Only dvksim runs on this host; dvksetup and the flash and ROM drivers run inside its
# sandbox, where /dev/mem, /var/drovik, /var/log and /sbin/reboot are the server's.
set -u

BUILD=${1:-build}
OLD_FIRMWARE=/usr/share/seabios/bios-256k.bin
NEW_FIRMWARE=/usr/share/ovmf/OVMF.fd
FLASH_SIZE=524288 # 8 sectors of 64 KiB at 0xFFF80000

die() {
    echo "demo: $*" >&2
    exit 1
}

heading() {
    printf '\n==== %s ====\n' "$1"
}

[ -d "$BUILD" ] || die "no build directory $BUILD (run make demo)"
BUILD=$(cd "$BUILD" && pwd) || die "cannot enter $BUILD"
DVKSIM=$BUILD/bin/dvksim
for f in bin/dvksim bin/dvksetup lib/libdvksimflash.so lib/libdvksimrom.so; do
    [ -e "$BUILD/$f" ] || die "$BUILD/$f is missing (run make demo)"
done
for f in "$OLD_FIRMWARE" "$NEW_FIRMWARE"; do
    [ -r "$f" ] || die "$f is missing (Debian packages seabios and ovmf; make deps)"
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/dvkdemo.XXXXXX") || die "cannot make a temporary directory"
trap 'rm -rf "$WORK"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
MACHINE=$WORK/server

# The installed firmware: the 256 KiB SeaBIOS image twice fills the flash. The new
# one: real firmware cut to the flash size.
cat "$OLD_FIRMWARE" "$OLD_FIRMWARE" >"$WORK/old.raw" || die "cannot write $WORK/old.raw"
head -c "$FLASH_SIZE" "$NEW_FIRMWARE" >"$WORK/new.raw" || die "cannot write $WORK/new.raw"
[ "$(wc -c <"$WORK/old.raw")" -eq "$FLASH_SIZE" ] || die "$OLD_FIRMWARE is not 256 KiB"
[ "$(wc -c <"$WORK/new.raw")" -eq "$FLASH_SIZE" ] || die "$NEW_FIRMWARE is shorter than 512 KiB"

heading "Simulated server"
echo "ROM name \"W19 v1.0\", ROM date 05/15/2000, product \"DS-1900\""
echo "flash: 8 x 64 KiB at 0xFFF80000, holding $OLD_FIRMWARE twice"
echo "image: var/drovik/dvkw19.rom, dated 06/20/2001, from the first 512 KiB of $NEW_FIRMWARE"
echo "drivers: libdvksimflash.so (emulated JEDEC chip), libdvksimrom.so (lock state kept)"
"$DVKSIM" init "$MACHINE" \
    --rom-name "W19 v1.0" --rom-date 05/15/2000 --product "DS-1900" \
    --flash "$WORK/old.raw" \
    --config --cfg-flash-driver dvksimflash --cfg-rom-driver dvksimrom \
    --image "$WORK/new.raw" --image-date 06/20/2001 ||
    die "dvksim init failed"

# The answers: y to the install question, n to the reboot question.
printf 'y\nn\n' | "$DVKSIM" run "$MACHINE" --ro-bind "$BUILD" \
    --setenv "LD_LIBRARY_PATH=$BUILD/lib" -- "$BUILD/bin/dvksetup" >"$WORK/console" 2>"$WORK/errors"
SETUP_STATUS=$?

# dvksim run exits 125, with a line saying why, when the sandbox cannot start (bubblewrap
# refused: no user namespaces and no CAP_NET_ADMIN, as in some containers and chroots):
# dvksetup never ran, so there is no session to show and no flash to compare.
if [ "$SETUP_STATUS" -eq 125 ]; then
    heading "The simulated server cannot start on this host"
    cat "$WORK/errors"
    echo "dvksetup did not run. dvksim needs bubblewrap with user namespaces, or root"
    echo "with CAP_NET_ADMIN (a container must allow one of them); see dvksim(1)."
    exit 125
fi

heading "Console of dvksetup (answers typed in: y, then n; not echoed)"
cat "$WORK/console"
# The reboot prompt has no line break of its own.
[ -n "$(tail -c 1 "$WORK/console")" ] && echo
echo "[exit status $SETUP_STATUS]"
if [ -s "$WORK/errors" ]; then
    heading "Standard error"
    cat "$WORK/errors"
fi

heading "Session log (var/log/dvksetup.log)"
cat "$MACHINE/var/log/dvksetup.log" 2>/dev/null || echo "(no session log)"

"$DVKSIM" show "$MACHINE" --image "$WORK/new.raw" >"$WORK/show" 2>&1
SHOW_STATUS=$?

heading "Journal, ROM driver state and backups (dvksim show)"
grep -v -E '^flash (verified|differs)' "$WORK/show"

heading "Flash against the image"
grep -E '^flash (verified|differs)' "$WORK/show" || echo "flash not checked (see above)"

exit $SHOW_STATUS
