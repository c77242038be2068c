#!/bin/sh
# The Debian package of a build: made by CPack into a private directory (tests run
# in parallel), then its contents, metadata and maintainer scripts are checked, and
# it is installed, reinstalled, removed and purged with dpkg in a scratch root.
#
# dpkg --root with --force-script-chrootless runs the maintainer scripts on the
# host with DPKG_ROOT set to the scratch root, which the scripts honour; a plain
# --root would chroot into a root that holds no shell. Nothing of the host is
# written: dpkg's database, log and every file stay below the scratch root, and
# the scripts' loader cache goes to <root>/etc/ld.so.cache. (CPack's install step
# leaves its install_manifest.txt in the build directory, as any install does.)
#
# Usage: deb_test.sh BUILD_DIR SOURCE_DIR VERSION CPACK
set -eu

BUILD=$1
SOURCE=$2
VERSION=$3
CPACK=$4
PATH=$PATH:/usr/sbin:/sbin # ldconfig, and dpkg's check for it
LC_ALL=C
export PATH LC_ALL
unset DPKG_ROOT DPKG_ADMINDIR 2>/dev/null || true

# Not root: the same test as root of a user namespace, when the kernel allows one,
# so that dpkg may own files by root and ldconfig -r may chroot.
if [ "$(id -u)" -ne 0 ] && [ -z "${DVK_DEB_TEST_USERNS:-}" ] && unshare -r true 2>/dev/null; then
    DVK_DEB_TEST_USERNS=1 exec unshare -r sh "$0" "$@"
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
    echo "SKIP: the build is configured for prefix '$prefix'; the package is made with /usr"
    exit 77
fi
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null) || die "dpkg-architecture (dpkg-dev) is missing"
arch=$(dpkg --print-architecture)

work=$(mktemp -d "${TMPDIR:-/tmp}/dvkdeb.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# --- the package ---------------------------------------------------------------
"$CPACK" --config "$BUILD/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; die "cpack failed"; }
deb=$(ls "$work"/out/*.deb 2>/dev/null || true)
[ "$(echo "$deb" | wc -w)" -eq 1 ] || { cat "$work/cpack.log"; die "cpack made no single .deb: $deb"; }
[ "$(basename "$deb")" = "dvksetup_${VERSION}_${arch}.deb" ] || bad "package file named $(basename "$deb")"

# --- expected contents: every deliverable this build made ------------------------
# Each deliverable found in the build brings its files; "mode path" lines.
lib=usr/lib/$multiarch
: >"$work/expected"
expect() { echo "$2 $1" >>"$work/expected"; }
if [ -f "$BUILD/bin/dvksetup" ]; then
    expect usr/sbin/dvksetup -rwxr-xr-x
    expect usr/share/man/man8/dvksetup.8.gz -rw-r--r--
    expect etc/logrotate.d/dvksetup -rw-r--r--
fi
for library in dvkabase dvkrom dvkcomp; do
    if [ -f "$BUILD/lib/lib$library.so" ]; then
        expect "$lib/lib$library.so" -rw-r--r-- # Debian: shared libraries not executable
    fi
done
if [ -f "$BUILD/lib/libdvkcomp.so" ]; then
    expect usr/include/dvkcomp.h -rw-r--r--
fi
for tool in dvkimage dvkcfg dvksim; do
    if [ -f "$BUILD/bin/$tool" ]; then
        expect "usr/bin/$tool" -rwxr-xr-x
        expect "usr/share/man/man1/$tool.1.gz" -rw-r--r--
    fi
done
expect var/drovik/backup/ drwxr-xr-x
# every parent directory, as dpkg-deb lists them
cut -d' ' -f2 "$work/expected" >"$work/paths"
while read -r path; do
    dir=$(dirname "$path")
    while [ "$dir" != . ]; do
        expect "$dir/" drwxr-xr-x
        dir=$(dirname "$dir")
    done
done <"$work/paths"
sort -u -k2 "$work/expected" | awk '{ print $1, "root/root", "./" $2 }' >"$work/expected.sorted"

dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' | sort -k3 >"$work/listed"
if ! diff -u "$work/expected.sorted" "$work/listed" >"$work/contents.diff"; then
    cat "$work/contents.diff"
    bad "package contents differ from the expected layout (- expected, + packaged)"
fi

# --- metadata --------------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = dvksetup ] || bad "Package: $(field Package)"
[ "$(field Version)" = "$VERSION" ] || bad "Version: $(field Version), project $VERSION"
[ "$(field Architecture)" = "$arch" ] || bad "Architecture: $(field Architecture)"
[ "$(field Section)" = admin ] || bad "Section: $(field Section)"
field Maintainer | grep -Eq '^[^<]+ <[^@ ]+@[^> ]+>$' || bad "Maintainer: $(field Maintainer)"
[ -n "$(field Description | head -n 1)" ] || bad "no Description summary"
depends=$(field Depends)
# Every library a packaged program or library needs comes from a package that
# Depends names (the host's dpkg database tells which package that is).
dpkg-deb -x "$deb" "$work/tree"
find "$work/tree" -type f >"$work/files"
while read -r file; do
    head -c 4 "$file" | grep -q 'ELF' || continue
    for needed in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        [ -e "$work/tree/$lib/$needed" ] && continue # one of ours
        owner=$(dpkg -S "*/$multiarch/$needed" 2>/dev/null | sed -n '1s/:.*//p')
        [ -n "$owner" ] || { bad "no host package holds $needed, needed by ${file#"$work"/tree/}"; continue; }
        echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/[ (|].*//' | grep -qx "$owner" ||
            bad "Depends '$depends' lacks $owner ($needed, needed by ${file#"$work"/tree/})"
    done
done <"$work/files"

dpkg-deb -e "$deb" "$work/control"
for script in postinst postrm; do
    [ "$(stat -c %a "$work/control/$script" 2>/dev/null)" = 755 ] || bad "$script missing or not mode 0755"
    sh -n "$work/control/$script" || bad "$script is not a valid shell script"
done
if [ -f "$BUILD/bin/dvksetup" ]; then
    [ "$(cat "$work/control/conffiles" 2>/dev/null)" = /etc/logrotate.d/dvksetup ] ||
        bad "conffiles does not hold exactly /etc/logrotate.d/dvksetup"
fi

# --- the unpacked files ----------------------------------------------------------
for page in "$work"/tree/usr/share/man/man*/*.gz; do
    [ -f "$page" ] || continue
    name=$(basename "$page" .gz)
    gzip -dc "$page" | cmp -s - "$SOURCE/man/$name" || bad "$name.gz is not man/$name"
done
[ ! -f "$work/tree/etc/logrotate.d/dvksetup" ] ||
    cmp -s "$work/tree/etc/logrotate.d/dvksetup" "$SOURCE/packaging/logrotate/dvksetup" ||
    bad "etc/logrotate.d/dvksetup is not packaging/logrotate/dvksetup"
[ ! -f "$work/tree/usr/include/dvkcomp.h" ] ||
    cmp -s "$work/tree/usr/include/dvkcomp.h" "$SOURCE/include/dvkcomp.h" ||
    bad "usr/include/dvkcomp.h is not include/dvkcomp.h"

# The stripped libraries still export what their callers look up by name.
while read -r library symbols; do
    file=$work/tree/$lib/$library
    [ -f "$file" ] || continue
    for symbol in $symbols; do
        nm -D --defined-only "$file" | awk '{ print $NF }' | grep -qx "$symbol" ||
            bad "$library does not export $symbol"
    done
done <<EOF
libdvkabase.so EraseSector ProgramSector alarm_handler
libdvkrom.so GetROMProperties UnlockROM LockROM
libdvkcomp.so GetInterfaceVersion GetProperty Install
EOF

# The stripped tools run and carry the package's version (dvksetup is never run here).
for tool in dvkimage dvkcfg dvksim; do
    file=$work/tree/usr/bin/$tool
    [ -f "$file" ] || continue
    out=$("$file" --version 2>&1) || bad "$tool --version failed: $out"
    [ "$out" = "$tool $VERSION" ] || bad "$tool --version says '$out', package $VERSION"
done

# --- install into a scratch root -------------------------------------------------
if [ "$(id -u)" -ne 0 ]; then
    echo "note: not root and no user namespace, so the scratch install is left out"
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
: >"$root/etc/ld.so.conf"
# The dependencies as this host has them, so dpkg checks Depends for real.
: >"$root/var/lib/dpkg/status"
for package in $(echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/[ (|].*//'); do
    [ -n "$package" ] || continue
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
    dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' dvksetup 2>/dev/null || true
}
cached_libs() { ldconfig -p -C "$root/etc/ld.so.cache" 2>/dev/null | grep -c "=> /$lib/libdvk" || true; }
packaged_files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print substr($6, 3) }')
library_count=$(echo "$packaged_files" | grep -c "^$lib/" || true)

scratch_dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; die "dpkg -i failed"; }
[ "$(status)" = "install ok installed" ] || bad "after install, status '$(status)'"
for path in $packaged_files; do
    [ -f "$root/$path" ] || bad "installed root lacks /$path"
done
# postinst ran with DPKG_ROOT: the scratch root has a loader cache of its own,
# holding the libraries by the name dvksetup loads them with. Without that proof
# the test stops before postrm, which deletes the session log below DPKG_ROOT.
[ -f "$root/etc/ld.so.cache" ] || die "postinst left no $root/etc/ld.so.cache"
[ "$(cached_libs)" -eq "$library_count" ] ||
    bad "loader cache holds $(cached_libs) of the $library_count packaged libraries"

# What the administrator and the sessions leave behind.
mkdir -p "$root/var/drovik/backup"
for file in var/drovik/DVKSFW19.CFG var/drovik/w19v0601.img var/drovik/backup/DVKW1901.0AF \
    var/log/dvksetup.log var/log/dvksetup.log.1.gz; do
    echo data >"$root/$file"
done
conffile=$root/etc/logrotate.d/dvksetup
if [ -f "$conffile" ]; then
    echo "# changed by the administrator" >>"$conffile"
fi

# A reinstall keeps the administrator's logrotate change.
scratch_dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; die "second dpkg -i failed"; }
[ ! -f "$conffile" ] || grep -q "changed by the administrator" "$conffile" ||
    bad "reinstall replaced the changed /etc/logrotate.d/dvksetup"

scratch_dpkg -r dvksetup >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; die "dpkg -r failed"; }
[ "$(status)" = "deinstall ok config-files" ] || bad "after remove, status '$(status)'"
for path in $packaged_files; do
    [ "$path" = etc/logrotate.d/dvksetup ] && continue
    [ ! -e "$root/$path" ] || bad "remove left /$path"
done
[ ! -f "$BUILD/bin/dvksetup" ] || [ -f "$conffile" ] || bad "remove deleted the conffile"
[ "$(cached_libs)" -eq 0 ] || bad "after remove the loader cache still holds $(cached_libs) libraries"
[ -f "$root/var/log/dvksetup.log" ] || bad "remove deleted the session log"

scratch_dpkg -P dvksetup >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; die "dpkg -P failed"; }
[ -z "$(status)" ] || [ "$(status)" = "unknown ok not-installed" ] || bad "after purge, status '$(status)'"
[ ! -e "$conffile" ] || bad "purge left /etc/logrotate.d/dvksetup"
for file in var/log/dvksetup.log var/log/dvksetup.log.1.gz; do
    [ ! -e "$root/$file" ] || bad "purge left /$file"
done
for file in var/drovik/DVKSFW19.CFG var/drovik/w19v0601.img var/drovik/backup/DVKW1901.0AF; do
    [ -f "$root/$file" ] || bad "remove or purge deleted the administrator's /$file"
done

[ "$failures" -eq 0 ] || exit 1
echo "package $(basename "$deb"): contents, metadata, install, remove and purge as expected"
