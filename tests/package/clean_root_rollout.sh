#!/bin/sh
# A firmware rollout from the installed packages alone, on a clean Debian 12 system: the
# build's four packages are made by CPack, a minimal Debian 12 root is made by
# debootstrap, the packages are installed in it with apt-get (their dependencies, such
# as ansible-core, bubblewrap and python3, from the Debian mirror), and inside it, with
# nothing but what the packages installed (no source tree, no build tree), the Ansible
# collection's fleet rehearsal runs as the installed README tells an administrator:
# first the README's example itself, its commands taken from the installed README (the
# firmware files, a fleet made by the installed dvksim_fleet.py --build /usr, the
# installed playbook drovik.firmware.rollout, whose bad chip stops the rollout), then a
# fleet of five that all need the update with --check, a real run with the role's reboot
# task, and a rerun that changes nothing. Every result is read from the role's summary
# JSON (the module's JSON results) and from the simulated machines' files (dvksim show
# --image, the machine's journal), never from English output.
#
# Needs root (debootstrap, and a sandbox that runs bubblewrap inside it), debootstrap and
# bubblewrap on this host, and the Debian mirror; without one of them it says so and
# exits 77 (skipped). Every run downloads a Debian root (some minutes); the root lives in
# a private temporary folder that is removed at the end (DVK_KEEP_CLEAN_ROOT=1 keeps it).
# The mirror is http://deb.debian.org/debian, as apt has it here; DVK_DEBIAN_MIRROR names
# another.
#
# Usage: clean_root_rollout.sh BUILD_DIR [CPACK]
set -eu

BUILD=$(cd "$1" && pwd)
CPACK=${2:-cpack}
MIRROR=${DVK_DEBIAN_MIRROR:-http://deb.debian.org/debian}
SUITE=bookworm
PATH=$PATH:/usr/sbin:/sbin
LC_ALL=C
export PATH LC_ALL

skip() {
    echo "SKIP: $*"
    exit 77
}
die() {
    echo "FAIL: $*"
    exit 1
}

[ "$(id -u)" -eq 0 ] || skip "needs root (debootstrap, and bubblewrap run inside the new root)"
command -v debootstrap >/dev/null 2>&1 || skip "debootstrap is not installed (make deps installs it)"
command -v bwrap >/dev/null 2>&1 || skip "bubblewrap is not installed (make deps installs it)"
command -v unshare >/dev/null 2>&1 || skip "unshare (util-linux) is not installed"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
[ "$prefix" = /usr ] ||
    skip "the build is configured for prefix '$prefix'; the packages are made with /usr (make rollout-rehearsal)"
[ -f "$BUILD/ansible/collections/ansible_collections/drovik/firmware/MANIFEST.json" ] ||
    skip "the build made no Ansible collection (ansible-galaxy missing), so no dvksetup-ansible package"
reason=$(python3 - "$MIRROR/dists/$SUITE/Release" <<'EOF'
import sys, urllib.request
try:
    urllib.request.urlopen(sys.argv[1], timeout=20).read(64)
except Exception as e:
    print(e)
EOF
) || reason="python3 failed"
[ -z "$reason" ] || skip "the Debian mirror $MIRROR cannot be reached: $reason"

work=$(mktemp -d "${TMPDIR:-/tmp}/dvkcleanroot.XXXXXX")
chmod 0700 "$work"
root=$work/root
cleanup() {
    if [ "${DVK_KEEP_CLEAN_ROOT:-0}" = 1 ]; then
        echo "the root is kept in $root"
        return
    fi
    # Every mount of debootstrap and of the sandbox lived in a mount namespace of its
    # own; a mount found below the folder all the same is left alone, not deleted into.
    if awk -v w="$work" 'index($2, w "/") == 1 { found = 1 } END { exit !found }' /proc/self/mounts; then
        echo "note: mounts remain below $work: it is not removed"
        return
    fi
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now() { date +%s; }
timings=$work/timings
: >"$timings"
timed() { # NAME SECONDS
    echo "$1 $2" >>"$timings"
    echo "--- $1: $2 s"
}

# --- the packages, as make deb makes them ------------------------------------------
start=$(now)
"$CPACK" --config "$BUILD/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; die "cpack failed"; }
debs=""
for package in dvksetup dvksetup-dev dvksim dvksetup-ansible; do
    # shellcheck disable=SC2012
    found=$(ls "$work/out/${package}"_*.deb 2>/dev/null | wc -l)
    [ "$found" -eq 1 ] || die "cpack made $found packages ${package}_*.deb, not one"
    debs="$debs $(ls "$work/out/${package}"_*.deb)"
done
timed packages $(($(now) - start))

# --- a clean Debian 12 root ----------------------------------------------------------
# debootstrap mounts /proc and /sys in the new root while it works; in a mount namespace
# of its own those mounts end with it, also when it is stopped half-way.
start=$(now)
unshare -m --propagation private debootstrap --variant=minbase "$SUITE" "$root" "$MIRROR" \
    >"$work/debootstrap.log" 2>&1 || { tail -n 30 "$work/debootstrap.log"; die "debootstrap failed"; }
timed debootstrap $(($(now) - start))

# The root entered as a container of its own. A plain chroot is not enough: dvksim run
# starts bubblewrap, which makes its sandbox's / a slave mount and fails ("Failed to make
# / slave") when / is no mount point, as in a chroot. bubblewrap run here as root binds
# the root as / of a new mount namespace (pivot_root makes it a mount point), gives it
# its own /proc, a minimal /dev (no /dev/mem) and its own process and IPC namespaces, and
# keeps root's capabilities with no user namespace, so that the bubblewrap inside may set
# up the simulated server's network namespace (its loopback needs CAP_NET_ADMIN). The
# network is shared for apt. Nothing of this host is visible inside: every file written
# (dpkg's database, /var/log, /var/lib/dvksetup, /var/drovik, the fleet) is the root's.
in_root() {
    bwrap --bind "$root" / --dev /dev --perms 1777 --tmpfs /dev/shm --proc /proc \
        --unshare-pid --unshare-ipc --unshare-uts --hostname dvkcleanroot --die-with-parent \
        --cap-add ALL --clearenv --setenv PATH /usr/sbin:/usr/bin:/sbin:/bin --setenv HOME /root \
        --setenv LC_ALL C.UTF-8 --setenv DEBIAN_FRONTEND noninteractive --setenv TERM dumb \
        --chdir /root "$@" </dev/null
}

# --- apt-get install ./*.deb in the root ----------------------------------------------
start=$(now)
mkdir -p "$root/root/packages"
# shellcheck disable=SC2086
cp $debs "$root/root/packages/"
in_root /bin/sh -c 'apt-get update -q && cd /root/packages && apt-get install -y -q ./*.deb' \
    >"$work/apt.log" 2>&1 || { tail -n 40 "$work/apt.log"; die "apt-get install ./*.deb failed in the clean root"; }
for package in dvksetup dvksetup-dev dvksim dvksetup-ansible; do
    # shellcheck disable=SC2016 # dpkg-query's format, not the shell's
    status=$(in_root dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || die "after apt-get install, $package is '$status'"
done
# The README's firmware comes from OVMF (any 512 KiB of firmware would do).
in_root apt-get install -y -q --no-install-recommends ovmf >>"$work/apt.log" 2>&1 ||
    { tail -n 20 "$work/apt.log"; die "apt-get install ovmf failed in the clean root"; }
timed apt-install $(($(now) - start))

# --- the rehearsal, inside the root ---------------------------------------------------
cat >"$root/root/summary_check.py" <<'EOF'
"""Compares the role's summary.json, or the module's results, with the expected ones.

    summary_check.py SUMMARY CHECK_MODE EXPECTED_JSON
    summary_check.py --module TREE_DIR EXPECTED_JSON

EXPECTED_JSON: {"host": {"result": ..., "before": ..., ...}, ...}, for the summary in
rollout order; each named field must be as given ("present" for a field that must not be
null). TREE_DIR holds the module's JSON result per host, as ansible -t writes it.
"""
import json
import os
import sys


def module_results(tree, expected):
    problems = []
    for name, fields in expected.items():
        try:
            with open(os.path.join(tree, name)) as stream:
                got = json.load(stream)
        except (OSError, ValueError) as e:
            problems.append("%s: no module result: %s" % (name, e))
            continue
        print("  %-13s changed %-5s rc %-3s outcome %-8s installed %s" % (
            name, got.get("changed"), got.get("rc"), got.get("outcome"), got.get("installed_date")))
        for field, value in fields.items():
            if (got.get(field) is None) if value == "present" else got.get(field) != value:
                problems.append("%s: %s is %r, not %r (msg: %s)" % (
                    name, field, got.get(field), value, got.get("msg")))
    return problems


if sys.argv[1] == "--module":
    found = module_results(sys.argv[2], json.loads(sys.argv[3]))
    for problem in found:
        print("FAIL: " + problem)
    sys.exit(1 if found else 0)

try:
    with open(sys.argv[1]) as stream:
        summary = json.load(stream)
except (OSError, ValueError) as e:
    sys.exit("FAIL: no summary to read: %s" % e)
check_mode = sys.argv[2] == "true"
expected = json.loads(sys.argv[3])
problems = []
if summary.get("schema") != 2:
    problems.append("schema %r, not 2" % summary.get("schema"))
if summary.get("check_mode") is not check_mode:
    problems.append("check_mode %r, not %r" % (summary.get("check_mode"), check_mode))
hosts = summary.get("hosts", [])
names = [host.get("host") for host in hosts]
if names != list(expected):
    problems.append("hosts %s, not %s" % (names, list(expected)))
for host in hosts:
    print("  %-13s batch %-4s %-16s %-10s -> %-10s image %s" % (
        host.get("host"), host.get("batch"), host.get("result"), host.get("before"),
        host.get("after"), host.get("image")))
    for field, value in expected.get(host.get("host"), {}).items():
        got = host.get(field)
        if (got is None) if value == "present" else got != value:
            problems.append("%s: %s is %r, not %r (outcome: %s)" % (
                host.get("host"), field, got, value, host.get("outcome")))
for problem in problems:
    print("FAIL: " + problem)
sys.exit(1 if problems else 0)
EOF

cat >"$root/root/rehearsal.sh" <<'EOF'
#!/bin/sh
# The fleet rehearsal of the Ansible collection's README, from the installed packages.
set -eu
collection=/usr/share/ansible/collections/ansible_collections/drovik/firmware
fleet=/tmp/rollout
failures=0
bad() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
now() { date +%s; }
step() {
    echo "--- $1: $(($(now) - step_start)) s" # read by the caller
    step_start=$(now)
}
step_start=$(now)
export ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0

# ansible-playbook OUT_NAME EXPECTED_STATUS ARGS...: the run's output goes to
# /root/logs/OUT_NAME.log; a wrong exit status shows it.
playbook() {
    name=$1
    want=$2
    shift 2
    mkdir -p /root/logs
    rc=0
    ansible-playbook "$@" >"/root/logs/$name.log" 2>&1 || rc=$?
    if [ "$rc" -ne "$want" ]; then
        tail -n 60 "/root/logs/$name.log"
        bad "ansible-playbook ($name) exited with $rc, not $want"
    fi
}
summary() { # DIR CHECK_MODE EXPECTED
    python3 /root/summary_check.py "$1/summary.json" "$2" "$3" || failures=$((failures + 1))
}
# The module itself on every host of HOSTS (ad hoc, its JSON result per host kept by
# ansible -t): module NAME HOSTS EXPECTED [ansible options].
module() {
    name=$1
    pattern=$2
    want=$3
    shift 3
    rm -rf "$fleet/module-$name"
    ansible "$pattern" -i $fleet/inventory.yml -m drovik.firmware.dvksetup -t "$fleet/module-$name" "$@" \
        >"/root/logs/module-$name.log" 2>&1 || true
    python3 /root/summary_check.py --module "$fleet/module-$name" "$want" || failures=$((failures + 1))
}
# A machine's state that a run must leave as it was, or change: its flash (the 512 KiB
# window at 0xFFF80000 of its physical memory), its reboot stub's calls and its flash
# driver's calls (the machine's journal).
state() { # MACHINE
    printf '%s %s %s\n' \
        "$(dd if="$1/physmem" bs=65536 skip=$((0xFFF80000 / 65536)) count=8 2>/dev/null | sha256sum | cut -c1-64)" \
        "$(grep -c '^reboot' "$1/journal" 2>/dev/null || true)" \
        "$(grep -c '^flash \(erase\|program\)' "$1/journal" 2>/dev/null || true)"
}
flash_is_image() { # MACHINE
    dvksim show "$1" --image /srv/firmware/new.raw >/dev/null 2>&1
}

# The README's example as the installed README writes it, run as its reader would paste
# it: the firmware files, its fleet of four (the canary installs; the current host and
# the other family's have nothing to install; the bad chip, whose stuck bit the image
# needs as 0, fails in the second batch with the command that restores its partly
# written flash, and ansible-playbook ends with 2), the rollout, and the canary's flash
# compared with the image.
mkdir -p /root/logs
awk '/^    mkdir -p \/srv\/firmware/ { on = 1 } on && /^[^ ]/ { exit } on { sub(/^    /, ""); print }' \
    $collection/README.md >/root/readme-example.sh
grep -q 'ansible-playbook' /root/readme-example.sh || bad "the installed README has no fleet example"
rc=0
(cd /root && sh /root/readme-example.sh) >/root/logs/readme.log 2>&1 || rc=$?
[ "$rc" -eq 0 ] || { tail -n 40 /root/logs/readme.log; bad "the README's fleet example ended with status $rc"; }
echo "the README's fleet example:"
summary /tmp/fleet/logs false '{"canary": {"result": "installed", "batch": 1, "after": "06/01/2001"},
    "current": {"result": "nothing", "batch": 2, "before": "06/01/2001"},
    "other-family": {"result": "nothing", "batch": 2},
    "bad-chip": {"result": "failed", "batch": 2, "before": "05/15/2000", "restore_command": "present"}}'
flash_is_image /tmp/fleet/machines/canary || bad "the README's canary does not hold the image"
! flash_is_image /tmp/fleet/machines/bad-chip || bad "the README's bad chip holds the image"
step readme-example

# With the README's firmware files, a fleet every host of which needs the new firmware:
# the canary, a batch of three, and one more host in the last batch.
cd /srv/firmware
cat >fleet-all.json <<FLEET
{"known_images": ["/srv/firmware/dvkw19.rom"],
 "hosts": [
  {"name": "canary", "rom_name": "W19 v1.0", "rom_date": "05/15/2000"},
  {"name": "w19-b", "rom_name": "W19 v1.0", "rom_date": "01/10/2000"},
  {"name": "w19-c", "rom_name": "W19 v1.0", "rom_date": "05/15/2000"},
  {"name": "w19-d", "rom_name": "W19 v0.9", "rom_date": "11/30/1999"},
  {"name": "w19-e", "rom_name": "W19 v1.0", "rom_date": "05/15/2000"}
 ]}
FLEET
python3 $collection/dvksim_fleet.py --build /usr --out $fleet fleet-all.json >/dev/null
hosts="canary w19-b w19-c w19-d w19-e"
records='{"dvksetup_config_records": ["/srv/firmware/DVKSFW19.CFG"],
          "dvksetup_images": ["/srv/firmware/dvkw19.rom"],
          "dvksetup_log_dir": "/tmp/rollout/logs"}'
# The canary has its files already (an administrator put them there with Ansible's copy
# module), so check mode can foretell it; the others get them from the run only.
for file in DVKSFW19.CFG dvkw19.rom; do
    ansible canary -i $fleet/inventory.yml -m ansible.builtin.copy \
        -a "src=/srv/firmware/$file dest=/var/drovik/$file mode=0644" >>/root/logs/stage.log 2>&1 ||
        { cat /root/logs/stage.log; bad "copying $file to the canary failed"; }
done
for host in $hosts; do state "$fleet/machines/$host" >"$fleet/machines/$host.before"; done
step fleet

# --check changes nothing and foretells what it can.
playbook check 0 -i $fleet/inventory.yml drovik.firmware.rollout -e "$records" --check
echo "check mode:"
summary $fleet/logs true '{"canary": {"result": "would install", "before": "05/15/2000", "image": "06/01/2001"},
    "w19-b": {"result": "cannot foretell"}, "w19-c": {"result": "cannot foretell"},
    "w19-d": {"result": "cannot foretell"}, "w19-e": {"result": "cannot foretell"}}'
for host in $hosts; do
    [ "$(state "$fleet/machines/$host")" = "$(cat "$fleet/machines/$host.before")" ] ||
        bad "check mode changed the flash or called the drivers or the reboot of $host"
    [ "$host" = canary ] || [ ! -e "$fleet/machines/$host/var/drovik/dvkw19.rom" ] ||
        bad "check mode copied the image to $host"
done
echo "the module's dry run on the canary:"
module dry-canary canary '{"canary": {"changed": true, "rc": 2, "outcome": "install",
    "installed_date": "05/15/2000", "after_date": "06/01/2001", "reboot_required": true}}' --check
step check

# The real run: every host installs, reboots through the role's reboot task, and holds
# the image.
playbook run 0 -i $fleet/inventory.yml drovik.firmware.rollout -e "$records"
echo "the run:"
summary $fleet/logs false '{"canary": {"result": "installed", "batch": 1, "before": "05/15/2000", "after": "06/01/2001", "image": "06/01/2001", "log": "present"},
    "w19-b": {"result": "installed", "batch": 2, "before": "01/10/2000", "after": "06/01/2001", "image": "06/01/2001"},
    "w19-c": {"result": "installed", "batch": 2, "before": "05/15/2000", "after": "06/01/2001", "image": "06/01/2001"},
    "w19-d": {"result": "installed", "batch": 2, "before": "11/30/1999", "after": "06/01/2001", "image": "06/01/2001"},
    "w19-e": {"result": "installed", "batch": 3, "before": "05/15/2000", "after": "06/01/2001", "image": "06/01/2001"}}'
for host in $hosts; do
    machine=$fleet/machines/$host
    flash_is_image "$machine" || bad "after the run the flash of $host is not the image"
    [ "$(grep -c '^reboot' "$machine/journal" || true)" -eq 1 ] || bad "$host was not rebooted once"
    [ -s "$fleet/logs/$host/dvksetup.log" ] || bad "no session log of $host was fetched"
    state "$machine" >"$machine.after"
done
echo "the module's verify after the run:"
module verify all '{"canary": {"changed": false, "rc": 0, "outcome": "equal", "installed_date": "06/01/2001"},
    "w19-b": {"changed": false, "rc": 0, "outcome": "equal", "installed_date": "06/01/2001"},
    "w19-c": {"changed": false, "rc": 0, "outcome": "equal", "installed_date": "06/01/2001"},
    "w19-d": {"changed": false, "rc": 0, "outcome": "equal", "installed_date": "06/01/2001"},
    "w19-e": {"changed": false, "rc": 0, "outcome": "equal", "installed_date": "06/01/2001"}}' -a verify=true
step run

# The rerun changes nothing: no flash driver call, no reboot.
playbook rerun 0 -i $fleet/inventory.yml drovik.firmware.rollout -e "$records"
echo "the rerun:"
summary $fleet/logs false '{"canary": {"result": "nothing", "before": "06/01/2001", "after": "06/01/2001"},
    "w19-b": {"result": "nothing", "before": "06/01/2001", "after": "06/01/2001"},
    "w19-c": {"result": "nothing", "before": "06/01/2001", "after": "06/01/2001"},
    "w19-d": {"result": "nothing", "before": "06/01/2001", "after": "06/01/2001"},
    "w19-e": {"result": "nothing", "before": "06/01/2001", "after": "06/01/2001"}}'
for host in $hosts; do
    [ "$(state "$fleet/machines/$host")" = "$(cat "$fleet/machines/$host.after")" ] ||
        bad "the rerun wrote the flash of $host, called its flash driver or rebooted it"
done
echo "the module's dry run over the done fleet:"
module dry-done all '{"canary": {"changed": false, "rc": 0, "outcome": "nothing", "reboot_required": false},
    "w19-b": {"changed": false, "rc": 0, "outcome": "nothing", "reboot_required": false},
    "w19-c": {"changed": false, "rc": 0, "outcome": "nothing", "reboot_required": false},
    "w19-d": {"changed": false, "rc": 0, "outcome": "nothing", "reboot_required": false},
    "w19-e": {"changed": false, "rc": 0, "outcome": "nothing", "reboot_required": false}}' --check
# Check mode over the done fleet foretells nothing to do.
playbook recheck 0 -i $fleet/inventory.yml drovik.firmware.rollout -e "$records" --check
echo "check mode over the done fleet:"
summary $fleet/logs true '{"canary": {"result": "nothing"}, "w19-b": {"result": "nothing"},
    "w19-c": {"result": "nothing"}, "w19-d": {"result": "nothing"}, "w19-e": {"result": "nothing"}}'
step rerun

[ "$failures" -eq 0 ] || exit 1
EOF

rc=0
in_root /bin/sh /root/rehearsal.sh >"$work/rehearsal.log" 2>&1 || rc=$?
grep -v '^--- ' "$work/rehearsal.log" || true
sed -n 's/^--- \([^:]*\): \([0-9]*\) s$/\1 \2/p' "$work/rehearsal.log" >>"$timings"
echo "time per step (seconds):"
awk '{ printf "  %-16s %5d\n", $1, $2; total += $2 } END { printf "  %-16s %5d\n", "total", total }' "$timings"
[ "$rc" -eq 0 ] || die "the rollout from the installed packages in a clean Debian root failed (status $rc)"
echo "a clean Debian 12 root, apt-get install of the four packages, and the collection's rollout over simulated servers: check mode, run, rerun and the README's fleet as expected"
