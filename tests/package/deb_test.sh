#!/bin/sh
# The Debian packages of a build (dvksetup, dvksetup-dev, dvksim, dvksetup-ansible): made by CPack into a
# private directory (tests run in parallel), then their contents, metadata and
# maintainer scripts are checked, lintian and hardening-check run over them when they
# are installed (their absence fails the test when DVK_REQUIRE_PACKAGE_CHECKS=1, as
# make release sets it), and they are installed into a scratch root with dpkg, a simulated
# server is rehearsed with the installed dvksim and dvksetup alone, and the packages
# are reinstalled, removed and purged.
#
# dpkg --root with --force-script-chrootless runs the maintainer scripts on the host
# with DPKG_ROOT set to the scratch root, which the scripts honour; a plain --root
# would chroot into a root that holds no shell. Nothing of the host is written: dpkg's
# database, log and every file stay below the scratch root, and the test runs in a
# mount namespace of its own with an empty /var/log, so that not even a maintainer
# script that ignored DPKG_ROOT could reach the host's session log. (CPack's install
# step leaves its install_manifest.txt in the build directory, as any install does.)
#
# Usage: deb_test.sh BUILD_DIR SOURCE_DIR VERSION PACKAGE_VERSION CPACK SANITIZED
set -eu

BUILD=$1
SOURCE=$2
VERSION=$3
PACKAGE_VERSION=$4
CPACK=$5
SANITIZED=$6
PATH=$PATH:/usr/sbin:/sbin # ldconfig, and dpkg's check for it
LC_ALL=C
export PATH LC_ALL
unset DPKG_ROOT DPKG_ADMINDIR 2>/dev/null || true

# A mount namespace of its own (as root of a user namespace when not root, so that
# dpkg may own files by root), when the kernel allows one.
if [ -z "${DVK_DEB_TEST_NS:-}" ]; then
    if [ "$(id -u)" -eq 0 ]; then
        unshare -m --propagation private true 2>/dev/null &&
            DVK_DEB_TEST_NS=1 exec unshare -m --propagation private sh "$0" "$@"
    elif unshare -r -m --propagation private true 2>/dev/null; then
        DVK_DEB_TEST_NS=1 exec unshare -r -m --propagation private sh "$0" "$@"
    fi
fi
host_isolated=0
if [ -n "${DVK_DEB_TEST_NS:-}" ] && mount -t tmpfs -o size=1m,mode=0755 dvkdebtest /var/log 2>/dev/null; then
    host_isolated=1
fi

failures=0
bad() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
die() {
    echo "FAIL: $*"
    exit 1
}

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
if [ "$prefix" != /usr ]; then
    echo "SKIP: the build is configured for prefix '$prefix'; the packages are made with /usr"
    exit 77
fi
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null) || die "dpkg-architecture (dpkg-dev) is missing"
arch=$(dpkg --print-architecture)
lib=usr/lib/$multiarch
simlib=$lib/dvksim

work=$(mktemp -d "${TMPDIR:-/tmp}/dvkdeb.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# --- the packages ----------------------------------------------------------------
# Each package whose deliverables this build made.
packages=""
[ -f "$BUILD/bin/dvksetup" ] && packages="$packages dvksetup"
[ -f "$BUILD/lib/libdvkcomp.so" ] && packages="$packages dvksetup-dev"
[ -f "$BUILD/bin/dvksim" ] && packages="$packages dvksim"
collection=$BUILD/ansible/collections/ansible_collections/drovik/firmware
[ -f "$collection/MANIFEST.json" ] && packages="$packages dvksetup-ansible"
[ -n "$packages" ] || die "the build made no deliverable"

"$CPACK" --config "$BUILD/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; die "cpack failed"; }
made=$(cd "$work/out" && ls -1 ./*.deb 2>/dev/null | sed 's|^\./||' | sort | tr '\n' ' ')
# The collection is the same on every architecture.
arch_of() { if [ "$1" = dvksetup-ansible ]; then echo all; else echo "$arch"; fi; }
wanted=$(for p in $packages; do echo "${p}_${PACKAGE_VERSION}_$(arch_of "$p").deb"; done | sort | tr '\n' ' ')
[ "$made" = "$wanted" ] || { cat "$work/cpack.log"; die "cpack made '$made', not '$wanted'"; }
deb() { echo "$work/out/${1}_${PACKAGE_VERSION}_$(arch_of "$1").deb"; }

# --- expected contents: every deliverable this build made ------------------------
# "package mode path" lines.
: >"$work/expected"
expect() { echo "$1 $3 $2" >>"$work/expected"; }
for p in $packages; do
    expect "$p" "usr/share/doc/$p/copyright" -rw-r--r--
    expect "$p" "usr/share/doc/$p/changelog.Debian.gz" -rw-r--r--
    [ ! -f "$SOURCE/packaging/debian/$p.lintian-overrides" ] ||
        expect "$p" "usr/share/lintian/overrides/$p" -rw-r--r--
done
if [ -f "$BUILD/bin/dvksetup" ]; then
    expect dvksetup usr/sbin/dvksetup -rwxr-xr-x
    expect dvksetup usr/share/man/man8/dvksetup.8.gz -rw-r--r--
    expect dvksetup etc/logrotate.d/dvksetup -rw-r--r--
    # The backup folder closed to group and others, as dvksetup wants it; the trusted
    # keys' folder empty (signing off until a key is put there); the history's folder.
    expect dvksetup var/drovik/backup/ drwx------
    expect dvksetup etc/dvksetup/trusted.d/ drwxr-xr-x
    expect dvksetup var/lib/dvksetup/ drwxr-x---
    for library in dvkabase dvkrom dvkcomp; do
        if [ -f "$BUILD/lib/lib$library.so" ]; then
            expect dvksetup "$lib/lib$library.so" -rw-r--r-- # Debian: shared libraries not executable
        fi
    done
    for tool in dvkimage dvkcfg; do
        if [ -f "$BUILD/bin/$tool" ]; then
            expect dvksetup "usr/bin/$tool" -rwxr-xr-x
            expect dvksetup "usr/share/man/man1/$tool.1.gz" -rw-r--r--
        fi
    done
fi
if [ -f "$BUILD/lib/libdvkcomp.so" ]; then
    expect dvksetup-dev usr/include/dvkcomp.h -rw-r--r--
fi
if [ -f "$BUILD/bin/dvksim" ]; then
    expect dvksim usr/bin/dvksim -rwxr-xr-x
    expect dvksim usr/share/man/man1/dvksim.1.gz -rw-r--r--
    expect dvksim "$simlib/libdvksimflash.so" -rw-r--r--
    expect dvksim "$simlib/libdvksimrom.so" -rw-r--r--
    expect dvksim "$simlib/dvksim-wait" -rwxr-xr-x
fi
if [ -f "$collection/MANIFEST.json" ]; then
    # The collection as ansible-galaxy installed it in the build, below Ansible's system path.
    (cd "$collection" && find . -type f | sed 's|^\./||') | while read -r file; do
        mode=-rw-r--r--
        [ -x "$collection/$file" ] && mode=-rwxr-xr-x
        expect dvksetup-ansible "usr/share/ansible/collections/ansible_collections/drovik/firmware/$file" $mode
    done
    for file in MANIFEST.json galaxy.yml plugins/modules/dvksetup.py plugins/connection/dvksim.py \
        roles/dvksetup_update/tasks/main.yml playbooks/rollout.yml dvksim_fleet.py; do
        [ "$file" = galaxy.yml ] && continue # not installed: MANIFEST.json holds its facts
        [ -f "$collection/$file" ] || bad "the built collection lacks $file"
    done
fi
for p in $packages; do
    # every parent directory, as dpkg-deb lists them
    awk -v p="$p" '$1 == p { print $3 }' "$work/expected" >"$work/paths"
    while read -r path; do
        dir=$(dirname "$path")
        while [ "$dir" != . ]; do
            expect "$p" "$dir/" drwxr-xr-x
            dir=$(dirname "$dir")
        done
    done <"$work/paths"
    awk -v p="$p" '$1 == p { print $2, "root/root", "./" $3 }' "$work/expected" | sort -u -k3 >"$work/expected.$p"
    dpkg-deb -c "$(deb "$p")" | awk '{ print $1, $2, $6 }' | sort -k3 >"$work/listed.$p"
    if ! diff -u "$work/expected.$p" "$work/listed.$p" >"$work/contents.diff"; then
        cat "$work/contents.diff"
        bad "$p: contents differ from the expected layout (- expected, + packaged)"
    fi
done

# --- metadata --------------------------------------------------------------------
depends_of() { dpkg-deb -f "$(deb "$1")" Depends; }
names_in() { echo "$1" | tr ',' '\n' | sed 's/^ *//; s/[ (|].*//'; }
for p in $packages; do
    field() { dpkg-deb -f "$(deb "$p")" "$1"; }
    [ "$(field Package)" = "$p" ] || bad "$p: Package: $(field Package)"
    [ "$(field Version)" = "$PACKAGE_VERSION" ] || bad "$p: Version: $(field Version), not $PACKAGE_VERSION"
    [ "$(field Architecture)" = "$(arch_of "$p")" ] || bad "$p: Architecture: $(field Architecture)"
    field Maintainer | grep -Eq '^[^<]+ <[^@ ]+@[^> ]+>$' || bad "$p: Maintainer: $(field Maintainer)"
    [ -n "$(field Description | head -n 1)" ] || bad "$p: no Description summary"
    [ "$(field Description | wc -l)" -gt 2 ] || bad "$p: no long Description"
    dpkg-deb -x "$(deb "$p")" "$work/tree.$p"
    dpkg-deb -x "$(deb "$p")" "$work/tree"
    dpkg-deb -e "$(deb "$p")" "$work/control.$p"
done
want_field() { # package field value
    [ ! -f "$(deb "$1")" ] || [ "$(dpkg-deb -f "$(deb "$1")" "$2")" = "$3" ] ||
        bad "$1: $2: '$(dpkg-deb -f "$(deb "$1")" "$2")', not '$3'"
}
want_field dvksetup Section admin
want_field dvksetup-dev Section libdevel
want_field dvksim Section admin
want_field dvksetup-ansible Section admin
[ ! -f "$(deb dvksetup-ansible)" ] || names_in "$(depends_of dvksetup-ansible)" | grep -qx ansible-core ||
    bad "dvksetup-ansible does not depend on ansible-core"
[ ! -f "$(deb dvksetup-dev)" ] || depends_of dvksetup-dev | tr ',' '\n' | sed 's/^ *//' |
    grep -qx "dvksetup (= $PACKAGE_VERSION)" || bad "dvksetup-dev does not depend on dvksetup (= $PACKAGE_VERSION)"
[ ! -f "$(deb dvksim)" ] || names_in "$(depends_of dvksim)" | grep -qx bubblewrap ||
    bad "dvksim does not depend on bubblewrap"

# Every library a packaged program or library needs comes from a package that its
# Depends names (the host's dpkg database tells which package that is), or from the
# package itself.
for p in $packages; do
    find "$work/tree.$p" -type f >"$work/files"
    while read -r file; do
        head -c 4 "$file" | grep -q 'ELF' || continue
        for needed in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
            [ -e "$work/tree.$p/$lib/$needed" ] && continue # one of its own
            owner=$(dpkg -S "*/$multiarch/$needed" 2>/dev/null | sed -n '1s/:.*//p')
            [ -n "$owner" ] || { bad "no host package holds $needed, needed by ${file#"$work"/tree."$p"/}"; continue; }
            names_in "$(depends_of "$p")" | grep -qx "$owner" ||
                bad "$p: Depends '$(depends_of "$p")' lacks $owner ($needed, needed by ${file#"$work"/tree."$p"/})"
        done
    done <"$work/files"
done

# Maintainer scripts: dvksetup has the ldconfig trigger for its driver libraries and a
# postrm for the purge; no package runs ldconfig itself or has other scripts.
for p in $packages; do
    scripts=$(cd "$work/control.$p" && ls -1 | grep -Ev '^(control|md5sums|conffiles|triggers)$' | tr '\n' ' ')
    case $p in
    dvksetup) [ "$scripts" = "postinst postrm " ] || bad "dvksetup: maintainer scripts '$scripts', not postinst postrm" ;;
    *) [ -z "$scripts" ] || bad "$p: maintainer scripts '$scripts'" ;;
    esac
    for script in $scripts; do
        [ "$(stat -c %a "$work/control.$p/$script")" = 755 ] || bad "$p: $script is not mode 0755"
        sh -n "$work/control.$p/$script" || bad "$p: $script is not a valid shell script"
        ! grep -v '^[[:space:]]*#' "$work/control.$p/$script" | grep -qw ldconfig || bad "$p: $script runs ldconfig"
    done
done
if [ -f "$BUILD/bin/dvksetup" ]; then
    [ "$(cat "$work/control.dvksetup/triggers" 2>/dev/null)" = "activate-noawait ldconfig" ] ||
        bad "dvksetup: triggers does not hold exactly 'activate-noawait ldconfig'"
    [ "$(cat "$work/control.dvksetup/conffiles" 2>/dev/null)" = /etc/logrotate.d/dvksetup ] ||
        bad "dvksetup: conffiles does not hold exactly /etc/logrotate.d/dvksetup"
fi

# postinst, configuring after an old version, the new one or none (a first install):
# only an upgrade from before 1.0.0-1 takes the others' permissions from the session
# log and its rotations. "previous-version modes-before modes-after" of dvksetup.log,
# dvksetup.log.1 and dvksetup.log.2.gz.
if [ -f "$work/control.dvksetup/postinst" ]; then
    while read -r previous before after; do
        pi=$work/postinst-root
        rm -rf "$pi"
        mkdir -p "$pi/var/log"
        i=1
        for file in dvksetup.log dvksetup.log.1 dvksetup.log.2.gz; do
            : >"$pi/var/log/$file"
            chmod "$(echo "$before" | cut -d, -f$i)" "$pi/var/log/$file"
            i=$((i + 1))
        done
        [ "$previous" = - ] && previous=""
        # shellcheck disable=SC2086
        DPKG_ROOT=$pi sh "$work/control.dvksetup/postinst" configure $previous ||
            bad "postinst configure $previous failed"
        got=$(cd "$pi/var/log" && stat -c %a dvksetup.log dvksetup.log.1 dvksetup.log.2.gz | paste -sd, -)
        [ "$got" = "$after" ] || bad "postinst configure '$previous': log modes $got, not $after"
    done <<EOF
1.0.0 644,644,640 640,640,640
0.9 666,600,644 660,600,640
1.0.0-1 644,644,644 644,644,644
- 644,644,644 644,644,644
EOF
fi

# --- the unpacked files ----------------------------------------------------------
for page in "$work"/tree/usr/share/man/man*/*.gz; do
    [ -f "$page" ] || continue
    name=$(basename "$page" .gz)
    gzip -dc "$page" | cmp -s - "$BUILD/man/$name" || bad "$name.gz is not the build's man/$name"
done
same() { # packaged source
    [ ! -e "$work/tree/$1" ] || cmp -s "$work/tree/$1" "$SOURCE/$2" || bad "/$1 is not $2"
}
same etc/logrotate.d/dvksetup packaging/logrotate/dvksetup
same usr/include/dvkcomp.h include/dvkcomp.h
for p in $packages; do
    same "usr/share/doc/$p/copyright" packaging/debian/copyright
    same "usr/share/lintian/overrides/$p" "packaging/debian/$p.lintian-overrides"
    changelog=$work/tree/usr/share/doc/$p/changelog.Debian.gz
    gzip -dc "$changelog" | cmp -s - "$SOURCE/packaging/debian/changelog" ||
        bad "$p: changelog.Debian.gz is not packaging/debian/changelog"
done
top=$(dpkg-parsechangelog -l "$SOURCE/packaging/debian/changelog" -S Version 2>/dev/null) ||
    bad "dpkg-parsechangelog cannot read packaging/debian/changelog"
[ "$top" = "$PACKAGE_VERSION" ] || bad "the changelog's top entry is $top, the packages $PACKAGE_VERSION"
# Each lintian override comes with its reason: a comment line right above it.
for p in $packages; do
    overrides=$SOURCE/packaging/debian/$p.lintian-overrides
    [ -f "$overrides" ] || continue
    awk -v f="$overrides" '/^[^#]/ && prev !~ /^# [^ ]/ { print "FAIL: " f ":" NR ": override without a reason line above it"; bad = 1 }
        { prev = $0 } END { exit bad }' "$overrides" || failures=$((failures + 1))
done

# The stripped libraries still export what their callers look up by name.
while read -r library symbols; do
    file=$work/tree/$library
    [ -f "$file" ] || continue
    for symbol in $symbols; do
        nm -D --defined-only "$file" | awk '{ print $NF }' | grep -qx "$symbol" ||
            bad "$library does not export $symbol"
    done
done <<EOF
$lib/libdvkabase.so EraseSector ProgramSector alarm_handler
$lib/libdvkrom.so GetROMProperties UnlockROM LockROM
$lib/libdvkcomp.so GetInterfaceVersion GetProperty Install
$simlib/libdvksimflash.so EraseSector ProgramSector
$simlib/libdvksimrom.so GetROMProperties UnlockROM LockROM
EOF

# The stripped tools run and carry the project's version (dvksetup is never run here).
for tool in dvkimage dvkcfg dvksim; do
    file=$work/tree/usr/bin/$tool
    [ -f "$file" ] || continue
    out=$("$file" --version 2>&1) || bad "$tool --version failed: $out"
    [ "$out" = "$tool $VERSION" ] || bad "$tool --version says '$out', project $VERSION"
done

# --- hardening-check and lintian, when installed ---------------------------------
# A developer's plain ctest run notes a missing tool and goes on; the release gate
# requires both.
missing() {
    if [ "${DVK_REQUIRE_PACKAGE_CHECKS:-0}" = 1 ]; then
        bad "$1 is not installed, and make release requires it (make deps installs it)"
    else
        echo "note: $1 is not installed: left out"
    fi
}
# A sanitizer build leaves _FORTIFY_SOURCE out (the sanitizers check the same calls)
# and is no release: only the other builds are held to these.
if [ "$SANITIZED" = ON ]; then
    echo "note: a sanitizer build: hardening-check and lintian are left out"
else
    if command -v hardening-check >/dev/null 2>&1; then
        # Control-flow protection shows as the IBT and SHSTK property of a linked file,
        # which the linker sets only when every object has it, the C library's start
        # files too. Where those lack it (Debian 12), the check is left to the
        # endbr64 that -fcf-protection puts at each function's entry instead: a file
        # must hold more of them than the start files linked into it bring.
        crt=$(gcc -print-file-name=Scrt1.o 2>/dev/null || true)
        skip_cf=""
        start_endbr=0
        if [ -f "$crt" ] && ! readelf -n "$crt" | grep -q 'x86 feature: IBT, SHSTK'; then
            skip_cf=--nocfprotection
            for object in Scrt1.o crti.o crtn.o crtbeginS.o crtendS.o; do
                object=$(gcc -print-file-name=$object)
                [ -f "$object" ] || continue
                count=$(objdump -d "$object" | grep -cw endbr64 || true)
                start_endbr=$((start_endbr + count))
            done
        fi
        find "$work/tree" -type f | sort >"$work/files"
        while read -r file; do
            head -c 4 "$file" | grep -q 'ELF' || continue
            hardening-check $skip_cf "$file" >"$work/hardening.log" 2>&1 ||
                { cat "$work/hardening.log"; bad "hardening-check fails on /${file#"$work"/tree/}"; }
            if [ -n "$skip_cf" ] && [ "$(uname -m)" = x86_64 ]; then
                endbr=$(objdump -d "$file" | grep -cw endbr64 || true)
                [ "$endbr" -gt "$start_endbr" ] ||
                    bad "/${file#"$work"/tree/}: $endbr endbr64 instructions, the start files' $start_endbr alone (no -fcf-protection)"
            fi
        done <"$work/files"
    else
        missing "hardening-check (devscripts)"
    fi
    if command -v lintian >/dev/null 2>&1; then
        # Errors and warnings fail; so does an override that no longer matches.
        debs=$(for p in $packages; do deb "$p"; done)
        rc=0
        # shellcheck disable=SC2086
        lintian --tag-display-limit 0 -I $debs >"$work/lintian.log" 2>&1 || rc=$?
        [ "$rc" -le 1 ] || { cat "$work/lintian.log"; bad "lintian could not check the packages (status $rc)"; }
        if grep -E '^(E|W): |unused-override|mismatched-override' "$work/lintian.log" >"$work/lintian.bad"; then
            cat "$work/lintian.bad"
            bad "lintian reports the lines above"
        fi
    else
        missing lintian
    fi
fi

# --- install into a scratch root -------------------------------------------------
if [ "$host_isolated" -ne 1 ]; then
    echo "note: no mount namespace with a private /var/log, so the scratch install is left out"
    [ "$failures" -eq 0 ] || exit 1
    exit 0
fi

# DPKG_ROOT reaches the scripts from dpkg 1.18.5 on; an older dpkg would run them
# on the host's own paths.
dpkg --compare-versions "$(dpkg-query -W -f='${Version}' dpkg)" ge 1.18.5 ||
    die "dpkg older than 1.18.5 does not set DPKG_ROOT for --force-script-chrootless"
root=$work/root
case "$root" in
/*/root) ;;
*) die "bad scratch root '$root'" ;;
esac
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" \
    "$root/var/log" "$root/etc"
: >"$root/var/lib/dpkg/available"
# The dependencies as this host has them, so dpkg checks Depends for real.
: >"$root/var/lib/dpkg/status"
for package in $(for p in $packages; do names_in "$(depends_of "$p")"; done | sort -u); do
    echo " $packages " | grep -q " $package " && continue # one of ours
    { dpkg-query -s "$package" && echo; } >>"$root/var/lib/dpkg/status" ||
        die "dependency $package is not installed on this host"
    : >"$root/var/lib/dpkg/info/$(dpkg-query -W -f='${binary:Package}' "$package").list"
done
scratch_dpkg() {
    [ -d "$root/var/lib/dpkg" ] || die "no scratch dpkg database"
    dpkg --root="$root" --admindir="$root/var/lib/dpkg" --log="$root/var/log/dpkg.log" \
        --force-script-chrootless --force-not-root "$@" </dev/null
}
status() {
    dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' "$1" 2>/dev/null || true
}
all_debs=$(for p in $packages; do deb "$p"; done)
packaged_files=$(for d in $all_debs; do dpkg-deb -c "$d"; done | awk '$1 !~ /^d/ { print substr($6, 3) }')

# shellcheck disable=SC2086
scratch_dpkg -i $all_debs >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; die "dpkg -i failed"; }
for p in $packages; do
    [ "$(status "$p")" = "install ok installed" ] || bad "after install, $p status '$(status "$p")'"
done
for path in $packaged_files; do
    [ -f "$root/$path" ] || bad "installed root lacks /$path"
done
# The session log and the update history exist from the install on, root:adm 0640, the
# owner and group the log rotation creates the log with (dvksetup inside the simulated
# server cannot change a group: it has no CAP_CHOWN). Only root may give a file to adm.
if [ -f "$BUILD/bin/dvksetup" ]; then
    if [ "$(id -u)" -eq 0 ] && [ "$(cat /proc/self/uid_map 2>/dev/null | awk '{ print $2; exit }')" = 0 ] &&
        getent group adm >/dev/null; then
        for file in var/log/dvksetup.log:640 var/lib/dvksetup/history:640 var/lib/dvksetup:750; do
            got=$(stat -c '%U:%G %a' "$root/${file%:*}" 2>/dev/null || echo missing)
            [ "$got" = "root:adm ${file#*:}" ] || bad "after install /${file%:*} is '$got', not 'root:adm ${file#*:}'"
        done
    else
        echo "note: not root of the host, or no group adm: the log's and history's group is not checked"
    fi
fi

# A rehearsal from the installed packages alone: dvksim makes a server whose record names
# the simulated drivers, and runs the installed dvksetup in it, which finds those drivers
# through dvksim (no build tree, no LD_LIBRARY_PATH). The new firmware is written and
# verified, and the reboot is offered to the server's stub.
if [ -f "$root/usr/bin/dvksim" ] && [ -f "$root/usr/sbin/dvksetup" ]; then
    if command -v bwrap >/dev/null 2>&1; then
        machine=$work/machine
        head -c 524288 /dev/urandom >"$work/new.raw"
        env -u LD_LIBRARY_PATH "$root/usr/bin/dvksim" init "$machine" --config \
            --image "$work/new.raw" --image-date 06/01/2001 >"$work/rehearsal.log" 2>&1 ||
            { cat "$work/rehearsal.log"; die "the installed dvksim init failed"; }
        rc=0
        env -u LD_LIBRARY_PATH "$root/usr/bin/dvksim" run "$machine" --ro-bind "$root" -- \
            "$root/usr/sbin/dvksetup" --silent >>"$work/rehearsal.log" 2>&1 || rc=$?
        [ "$rc" -eq 2 ] || { cat "$work/rehearsal.log"; bad "the installed dvksetup in the installed dvksim: exit status $rc, not 2"; }
        dd if="$machine/physmem" bs=65536 skip=$((0xFFF80000 / 65536)) count=8 2>/dev/null |
            cmp -s - "$work/new.raw" || bad "after the rehearsal the simulated flash does not hold the image"
        grep -qx reboot "$machine/journal" 2>/dev/null || bad "the rehearsal did not reboot the simulated server"
    else
        echo "note: bubblewrap is not installed: the rehearsal is left out"
    fi
fi

# The installed collection is Ansible's: found in the system collections path of the
# scratch root, its module's documentation renders.
if [ -f "$root/usr/share/ansible/collections/ansible_collections/drovik/firmware/MANIFEST.json" ]; then
    if command -v ansible-doc >/dev/null 2>&1; then
        mkdir -p "$work/ansible-home"
        LC_ALL=C.UTF-8 HOME=$work/ansible-home ANSIBLE_HOME=$work/ansible-home ANSIBLE_NOCOLOR=1 \
            ANSIBLE_COLLECTIONS_PATH=$root/usr/share/ansible/collections \
            ansible-doc drovik.firmware.dvksetup >"$work/ansible-doc.log" 2>&1 ||
            { cat "$work/ansible-doc.log"; bad "ansible-doc cannot show the installed module drovik.firmware.dvksetup"; }
        grep -q "only_changed" "$work/ansible-doc.log" || bad "ansible-doc of the installed module lacks its options"
    else
        echo "note: ansible-doc (ansible-core) is not installed: the installed collection is not shown"
    fi
fi

# What the administrator and the sessions leave behind.
mkdir -p "$root/var/drovik/backup"
for file in var/drovik/DVKSFW19.CFG var/drovik/w19v0601.img var/drovik/backup/DVKW1901.0AF \
    var/log/dvksetup.log var/log/dvksetup.log.1 var/log/dvksetup.log.2.gz; do
    echo data >"$root/$file"
done
conffile=$root/etc/logrotate.d/dvksetup
if [ -f "$conffile" ]; then
    echo "# changed by the administrator" >>"$conffile"
fi

# A reinstall keeps the administrator's logrotate change.
# shellcheck disable=SC2086
scratch_dpkg -i $all_debs >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; die "second dpkg -i failed"; }
[ ! -f "$conffile" ] || grep -q "changed by the administrator" "$conffile" ||
    bad "reinstall replaced the changed /etc/logrotate.d/dvksetup"

# shellcheck disable=SC2086
scratch_dpkg -r $packages >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; die "dpkg -r failed"; }
for p in $packages; do
    case $p:$(status "$p") in
    "dvksetup:deinstall ok config-files" | dvksetup-dev:*not-installed | dvksim:*not-installed | dvksetup-dev: | dvksim:) ;;
    dvksetup-ansible:*not-installed | dvksetup-ansible:) ;;
    *) bad "after remove, $p status '$(status "$p")'" ;;
    esac
done
for path in $packaged_files; do
    [ "$path" = etc/logrotate.d/dvksetup ] && continue
    [ ! -e "$root/$path" ] || bad "remove left /$path"
done
[ ! -f "$BUILD/bin/dvksetup" ] || [ -f "$conffile" ] || bad "remove deleted the conffile"
[ -f "$root/var/log/dvksetup.log" ] || bad "remove deleted the session log"
[ ! -f "$BUILD/bin/dvksetup" ] || [ -f "$root/var/lib/dvksetup/history" ] || bad "remove deleted the update history"

# shellcheck disable=SC2086
scratch_dpkg -P $packages >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; die "dpkg -P failed"; }
for p in $packages; do
    [ -z "$(status "$p")" ] || [ "$(status "$p")" = "unknown ok not-installed" ] ||
        bad "after purge, $p status '$(status "$p")'"
done
[ ! -e "$conffile" ] || bad "purge left /etc/logrotate.d/dvksetup"
for file in var/log/dvksetup.log var/log/dvksetup.log.1 var/log/dvksetup.log.2.gz var/lib/dvksetup/history; do
    [ ! -e "$root/$file" ] || bad "purge left /$file"
done
for file in var/drovik/DVKSFW19.CFG var/drovik/w19v0601.img var/drovik/backup/DVKW1901.0AF; do
    [ -f "$root/$file" ] || bad "remove or purge deleted the administrator's /$file"
done

[ "$failures" -eq 0 ] || exit 1
echo "packages $packages: contents, metadata, lintian, hardening, install, rehearsal, remove and purge as expected"
