#!/bin/sh
# SPDX-License-Identifier: MIT
# dcr-selftest's report is its result: with standard output closed or full
# it must fail (status 1) and say why on standard error, in every mode; its
# help and version go to standard output with status 0.
# usage: selftest_output_test.sh [EMULATOR...] DCR-SELFTEST
set -u
runner="$*"
fails=0
err=$(mktemp)
trap 'rm -f "$err"' EXIT

expect() {  # expect STATUS WHAT -- the status of the last run, its stderr
    want=$1 status=$2 what=$3
    if [ "$status" != "$want" ]; then
        echo "FAIL $what: status $status, expected $want" >&2
        fails=$((fails + 1))
    elif [ "$want" = 1 ] && ! grep -q 'cannot write the report' "$err"; then
        echo "FAIL $what: no reason on standard error: $(cat "$err")" >&2
        fails=$((fails + 1))
    else
        echo "ok   $what"
    fi
}

for mode in "" "--json" "--bench --quick --frames 64" "--bench --quick --json --frames 64"; do
    # shellcheck disable=SC2086  # the mode is a list of words
    "$@" $mode >&- 2>"$err"
    expect 1 $? "closed standard output: $runner $mode"
    # shellcheck disable=SC2086
    "$@" $mode >/dev/full 2>"$err"
    expect 1 $? "full standard output: $runner $mode"
done
"$@" >/dev/null 2>"$err"
expect 0 $? "a writable standard output"

for flag in --help --version; do
    out=$("$@" "$flag" 2>"$err")
    expect 0 $? "$flag"
    case $flag in
    --help) pattern='^usage: dcr-selftest' ;;
    *) pattern='^dcr-selftest [0-9][0-9.]*$' ;;
    esac
    if ! printf '%s\n' "$out" | grep -q "$pattern" || [ -s "$err" ]; then
        echo "FAIL $flag printed \"$out\" (stderr: $(cat "$err"))" >&2
        fails=$((fails + 1))
    fi
    "$@" "$flag" >/dev/full 2>"$err"
    expect 1 $? "$flag into a full standard output"
done
"$@" --no-such-option >/dev/null 2>"$err"
expect 2 $? "an unknown option"
# --frames sizes the timing's blocks only: alone it is refused in one line.
for mode in "--frames 64" "--json --frames 64"; do
    # shellcheck disable=SC2086
    "$@" $mode >/dev/null 2>"$err"
    expect 2 $? "$mode without --bench"
    if [ "$(wc -l <"$err")" != 1 ] || ! grep -q -- '--frames.*--bench' "$err"; then
        echo "FAIL $mode without --bench: standard error \"$(cat "$err")\"" >&2
        fails=$((fails + 1))
    fi
done

[ "$fails" = 0 ]
