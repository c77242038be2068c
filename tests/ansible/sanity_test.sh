#!/bin/sh
# ansible-test sanity over the collection, with the tests that run without containers
# and without Python packages fetched from the network: ansible-test runs a collection
# only below a path .../ansible_collections/NAMESPACE/NAME, so a copy is made there, and
# --local runs the tests in this Python. The others (ansible-doc, validate-modules,
# pylint, pep8, yamllint, import, runtime-metadata, changelog, ignores) install their
# requirements into a virtual environment with pip from the network, which this machine
# cannot reach; ansible-doc and ansible-lint are run by tests of their own.
#
# Usage: sanity_test.sh COLLECTION_SOURCE
set -eu
source=$1
command -v ansible-test >/dev/null 2>&1 || { echo "FAIL: ansible-test (ansible-core) is not installed"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/dvksanity.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$work/ansible_collections/drovik" "$work/home"
cp -r "$source" "$work/ansible_collections/drovik/firmware"
find "$work/ansible_collections" -name __pycache__ -prune -exec rm -rf {} +
python=$(python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
tests=""
for test in action-plugin-docs compile empty-init future-import-boilerplate line-endings \
    metaclass-boilerplate no-assert no-basestring no-dict-iteritems no-dict-iterkeys \
    no-dict-itervalues no-get-exception no-illegal-filenames no-main-display no-smart-quotes \
    no-unicode-literals replace-urlopen shebang symlinks use-argspec-type-path use-compat-six; do
    tests="$tests --test $test"
done
cd "$work/ansible_collections/drovik/firmware"
# shellcheck disable=SC2086
HOME=$work/home ANSIBLE_NOCOLOR=1 ansible-test sanity --local --python "$python" --color no $tests
