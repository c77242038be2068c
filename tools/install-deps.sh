#!/bin/sh
# Installs the Debian packages the build and the tests need, when any is missing.
# Runs as root on a fresh machine (apt-get); otherwise says in one line what is missing.
# libclang-rt-dev brings the sanitizers' static runtime (libclang_rt.asan_static), which
# clang's own packages only recommend, so --no-install-recommends would leave it out.
# debootstrap makes the clean Debian root of the rollout rehearsal (make rollout-rehearsal).
set -eu
PKGS="cmake ninja-build g++ clang clang-format clang-tidy cppcheck libgtest-dev libgmock-dev \
libbenchmark-dev libclang-rt-dev bubblewrap libstorm-dev zlib1g-dev seabios ovmf flashrom time util-linux dpkg-dev file binutils ansible-core python3 \
lintian devscripts libsodium-dev libssl-dev minisign ansible-lint dmidecode strace libcap2-bin debootstrap"
missing=""
for p in $PKGS; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null 2>&1; then
    echo "missing Debian packages (install them with apt-get):$missing" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# apt-get is quiet for the minutes it takes: say first what it is about to do.
echo "installing Debian packages:$missing (apt-get update, then apt-get install)" >&2
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing >/dev/null
