#!/bin/sh
# Every man page, as the build fills it in, renders without a single groff or man
# warning, names each of its sections once, and its .TH line names what it documents,
# the build's version and a date.
# Usage: manpage_test.sh BUILT_MAN_DIR VERSION SOURCE_PAGE...
set -u
built=$1
version=$2
shift 2
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
for source in "$@"; do
    name=$(basename "$source")
    page=$built/$name
    [ -f "$page" ] || { fail "$name: the build made no $page"; continue; }
    if command -v man >/dev/null 2>&1; then
        warnings=$(man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    else
        warnings=$(groff -man -ww -z "$page" 2>&1)
    fi
    [ -z "$warnings" ] || fail "$page:
$warnings"
    title=$(echo "${name%.*}" | tr '[:lower:]' '[:upper:]')
    th=$(sed -n '/^\.TH /{p;q}' "$page")
    echo "$th" | grep -Eq "^\.TH $title ${name##*.} \"[0-9]{4}-[0-9]{2}-[0-9]{2}\" \"dvksetup $version\" \"[^\"]+\"\$" ||
        fail "$page: .TH line '$th' lacks $title ${name##*.}, the build's date (YYYY-MM-DD) or \"dvksetup $version\""
    # A section given twice is what a bad merge leaves behind.
    twice=$(sed -n 's/^\.SH[[:space:]]*//p' "$source" | tr -d '"' | sort | uniq -d)
    [ -z "$twice" ] || fail "$source: sections given more than once: $(echo $twice)"
    # Only the .TH line is filled in; the rest is the source page as written.
    [ "$(sed 1d "$page")" = "$(sed 1d "$source")" ] || fail "$page differs from $source below its .TH line"
done
[ "$failures" -eq 0 ]
