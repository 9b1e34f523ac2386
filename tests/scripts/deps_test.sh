#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/lib/deps.sh under set -euo pipefail, as its callers source it, with
# apt-get, dpkg-query and id replaced by stand-ins: a failing apt step shows
# apt's error and names the step, a working one says what it installed, and
# apt is told to wait for the dpkg lock.
set -euo pipefail
deps=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/id" <<'SH'
#!/bin/sh
echo 0
SH
cat >"$work/bin/dpkg-query" <<'SH'
#!/bin/sh
exit 1
SH
# apt-get: records its arguments; FAIL_STEP (update or install) fails as
# apt does for a package it does not know.
cat >"$work/bin/apt-get" <<'SH'
#!/bin/sh
echo "$*" >>"$APT_ARGS"
for a; do case $a in update|install) step=$a ;; esac; done
echo "Reading package lists..."
if [ "$step" = "$FAIL_STEP" ]; then
    echo "E: Unable to locate package no-such-package" >&2
    exit 100
fi
echo "0 upgraded, 1 newly installed, 0 to remove and 0 not upgraded."
SH
chmod +x "$work/bin/"*

failures=0
fail() { echo "FAIL ($case): $*"; failures=$((failures + 1)); }
run() {  # FAIL_STEP: runs the install of one missing package
    : >"$work/args"
    status=0
    env -u DCR_APT_UPDATED PATH="$work/bin:$PATH" APT_ARGS="$work/args" FAIL_STEP="$1" \
        bash -c 'set -euo pipefail; . "$1"; dcr_need_packages no-such-package; echo "returned 0"' _ "$deps" \
        >"$work/out" 2>"$work/err" || status=$?
}
expect_err() { grep -qF -- "$1" "$work/err" || fail "standard error lacks: $1"; }

for case in install update; do
    run "$case"
    [ "$status" -ne 0 ] || fail "exit status 0"
    grep -q "returned 0" "$work/out" && fail "dcr_need_packages returned 0"
    expect_err "E: Unable to locate package no-such-package"
    expect_err "failed step: apt-get $case"
    expect_err "(exit status 100)"
    expect_err "could not install: no-such-package"
done

case=success
run none
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q "returned 0" "$work/out" || fail "dcr_need_packages did not return 0"
expect_err "apt-get install: 0 upgraded, 1 newly installed"
expect_err "installed: no-such-package"
grep -q -- "-o DPkg::Lock::Timeout=[1-9]" "$work/args" || fail "apt-get not given DPkg::Lock::Timeout"
if [ "$failures" -ne 0 ]; then
    echo "standard error of the last run:"
    cat "$work/err"
    exit 1
fi
echo "deps.sh: failures shown, lock timeout passed"
