#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One host filters every real recording the packages of DCR_RECORDING_PACKAGES
# (scripts/lib/deps.sh) ship, 16-bit files of 1.5 s or longer, and no channel
# may come out with more DC offset in its second half than it went in with
# (recording_dc compare says how much more is allowed).
#
#   recordings.sh HOSTS TOOL HOST SETTING
#
# HOSTS is the file the build writes naming the hosts it built; TOOL is
# recording_dc; HOST is command, python, gstreamer or alsa; SETTING is
# default (the host as a user runs it), exact (16-bit samples through
# DCR_Process) or wide (16-bit samples through the 32-bit filter). Exit
# status 77 (skipped) when the host is not built, or, outside CI, when no
# recordings are installed; in CI (CI set) a missing package fails.
# shellcheck disable=SC2154 # the hosts' variables come from HOSTS
set -euo pipefail
hosts=$1 tool=$2 host=$3 setting=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=SCRIPTDIR/../../scripts/lib/deps.sh
. "$here/../../scripts/lib/deps.sh"
# shellcheck source=/dev/null
. "$hosts"

skip() {
    echo "skipped: $*"
    exit 77
}
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
case $setting in default | exact | wide) ;; *) fail "no setting '$setting' (default, exact or wide)" ;; esac

# The host first: a host that is not built is the one reason to skip in CI.
case $host in
command) [ -n "$dcr_command" ] || skip "the dcr command is not built ($dcr_command_absent)" ;;
python) [ -n "$dcr_python_dir" ] || skip "the Python module is not built ($dcr_python_dir_absent)" ;;
gstreamer) [ -n "$dcr_gst_plugin_dir" ] || skip "the GStreamer element is not built or cannot be loaded ($dcr_gst_plugin_dir_absent)" ;;
alsa) [ -n "$dcr_alsa_plugin" ] || skip "the ALSA plugin is not built or cannot be loaded ($dcr_alsa_plugin_absent)" ;;
*) fail "no host '$host' (command, python, gstreamer or alsa)" ;;
esac
not_there() {  # a missing part of the test itself: skipped here, a failure in CI
    [ -z "${CI:-}" ] || fail "$* (in CI scripts/check installs it)"
    skip "$*"
}
if [ "$host" = python ] && ! "$dcr_python" -c 'import numpy' 2>/dev/null; then
    not_there "numpy is not installed for $dcr_python (Debian: python3-numpy)"
fi

# The recordings: every file of the packages that are installed.
command -v dpkg-query >/dev/null || not_there "no dpkg-query to find the recordings' packages with"
installed=() missing=()
for pkg in "${DCR_RECORDING_PACKAGES[@]}"; do
    if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        installed+=("$pkg")
    else
        missing+=("$pkg")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    [ -z "${CI:-}" ] || fail "recordings not installed: ${missing[*]} (scripts/check installs DCR_RECORDING_PACKAGES)"
    [ ${#installed[@]} -gt 0 ] ||
        skip "no recordings installed (Debian: ${DCR_RECORDING_PACKAGES[*]}; scripts/check installs them as root)"
    echo "note: not installed, left out: ${missing[*]}"
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for pkg in "${installed[@]}"; do
    dpkg-query -L "$pkg" | while read -r path; do [ ! -f "$path" ] || echo "$path"; done
done | sort -u >"$tmp/paths"
"$tool" prepare "$tmp" <"$tmp/paths" >"$tmp/index" || fail "the recordings could not be prepared"
[ -s "$tmp/index" ] || fail "no 16-bit recording of 1.5 s or longer in ${installed[*]}"

run() {  # run COMMAND...: with a time limit, its output shown when it fails
    if ! timeout -k 10 120 "$@" >"$tmp/log" 2>&1; then
        cat "$tmp/log" >&2
        fail "$*"
    fi
}
echo "recordings: $(wc -l <"$tmp/index") of ${installed[*]}"
case $host in
command)
    # The exact and wide options as this build of the command names them
    # (none for the filter it takes by default).
    options=()
    help=$("$dcr_command" --help)
    case $setting in
    exact) [[ $help != *--narrow* ]] || options=(--narrow) ;;
    wide) [[ $help != *--wide* ]] || options=(--wide) ;;
    esac
    echo "run: dcr ${options[*]}${options[*]:+ }IN OUT"
    while IFS=$'\t' read -r n _ _ _ path; do
        run "$dcr_command" --quiet "${options[@]}" "$path" "$tmp/$n.out.wav"
    done <"$tmp/index"
    suffix=out.wav
    ;;
python)
    case $setting in default) echo "run: dcr.remove_dc(x, rate)" ;; *) echo "run: dcr.remove_dc(x, rate, wide=$([ "$setting" = wide ] && echo True || echo False))" ;; esac
    run env PYTHONPATH="$dcr_python_dir" PYTHONDONTWRITEBYTECODE=1 \
        "$dcr_python" "$here/python_host.py" "$setting" "$tmp/index" "$tmp"
    suffix=out.wav
    ;;
gstreamer)
    export GST_REGISTRY=$tmp/registry.bin GST_PLUGIN_PATH=$dcr_gst_plugin_dir
    unset GST_PLUGIN_PATH_1_0
    element=dcr
    case $setting in exact) element="dcr wide=false" ;; wide) element="dcr wide=true" ;; esac
    echo "run: gst-launch-1.0 filesrc ! wavparse ! $element ! wavenc ! filesink"
    while IFS=$'\t' read -r n _ _ _ _; do
        # shellcheck disable=SC2086 # the element and its property are words
        run "$dcr_gst_launch" -q filesrc location="$tmp/$n.wav" ! wavparse ! $element ! \
            wavenc ! filesink location="$tmp/$n.out.wav"
    done <"$tmp/index"
    suffix=out.wav
    ;;
alsa)
    # aplay through the plugin onto ALSA's file plugin (raw samples) over its
    # null plugin: no sound card. Only this configuration is read.
    export ALSA_CONFIG_PATH=$tmp/asound.conf HOME=$tmp
    unset XDG_CONFIG_HOME ALSA_CONFIG_DIR
    case $setting in default) wide= ;; exact) wide="wide no" ;; wide) wide="wide yes" ;; esac
    echo "run: aplay -D play IN, pcm.play { type dcr${wide:+ $wide} slave.pcm { type file ... } }"
    cat >"$ALSA_CONFIG_PATH" <<EOF
pcm_type.dcr { lib "$dcr_alsa_plugin" }
pcm.null { type null }
pcm.play {
	@args [ FILE ]
	@args.FILE { type string }
	type dcr
	$wide
	slave.pcm { type file slave.pcm null file \$FILE format raw }
}
EOF
    while IFS=$'\t' read -r n _ _ _ _; do
        run "$dcr_aplay" -q -D "play:FILE=$tmp/$n.out.raw" "$tmp/$n.wav"
    done <"$tmp/index"
    suffix=out.raw
    ;;
esac
"$tool" compare "$tmp/index" "$tmp" "$suffix"
