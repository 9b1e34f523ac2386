#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The host examples of the GStreamer and LV2 pages, run as written. The
# command lines are taken from the pages themselves: their indented lines
# (outside fenced blocks, which hold configuration and shell sessions) and
# the inline code that starts with an environment variable and a program (the
# lv2ls line). Each runs in a scratch folder laid out as the top of the source tree
# after the Quick start (build/release is the build tree under test), on an
# in.wav this test writes; its output (the last .wav file the line names) must
# have the format the page says, the tone, and no DC offset left. A stale
# file of that name is there first: a line must replace it without asking, as
# it would when run a second time.
#
#   host_examples.sh BUILD_DIR WAV_CHECK PAGE...
set -euo pipefail
build=$1 wav_check=$2
shift 2
pages=("$@")
[ ${#pages[@]} -gt 0 ] || { echo "usage: host_examples.sh BUILD_DIR WAV_CHECK PAGE..." >&2; exit 2; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export GST_REGISTRY=$tmp/gst-registry.bin
unset GST_PLUGIN_PATH GST_PLUGIN_PATH_1_0 LV2_PATH

# The pages' command lines, one per line.
mapfile -t lines < <(
    awk '
        FNR == 1 { fenced = 0 }
        /^```/ { fenced = !fenced; next }
        fenced { next }
        /^    [^ ]/ { sub(/^    /, ""); print; next }
        { while (match($0, /`[A-Z_][A-Z0-9_]*=[^ `]+ [a-z][^`]*`/)) {
              print substr($0, RSTART + 1, RLENGTH - 2); $0 = substr($0, RSTART + RLENGTH) } }
    ' "${pages[@]}")

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The output a line writes: the last word ending in .wav (location=X.wav
# for a filesink).
output_of() {
    local word out=
    for word in $1; do
        [[ $word == *.wav ]] && out=${word#location=}
    done
    echo "$out"
}

# Runs the line in a fresh scratch top folder with an in.wav of BITS (none
# for 0) and a stale file where its output goes; the output is in
# $top/$(output_of LINE), the log in $top/run.log.
top=
run() {
    local line=$1 bits=$2 out
    top=$(mktemp -d "$tmp/top.XXXX")
    mkdir "$top/build"
    ln -s "$build" "$top/build/release"
    [ "$bits" = 0 ] || "$wav_check" make "$top/in.wav" "$bits"
    out=$(output_of "$line")
    [ -z "$out" ] || echo "left from an earlier run" >"$top/$out"
    (cd "$top" && timeout -k 10 120 bash -c "$line" </dev/null >"$top/run.log" 2>&1)
}

# Runs the line on in.wav of BITS and checks its output is FORMAT.
run_on() {
    local line=$1 bits=$2 format=$3 out
    out=$(output_of "$line")
    if [ -z "$out" ]; then
        fail "a line that names no .wav output: $line"
    elif ! run "$line" "$bits"; then
        cat "$top/run.log" >&2
        fail "$bits-bit in.wav: $line"
    elif ! "$wav_check" check "$top/$out" "$format" | sed "s|^$top/||"; then
        fail "$bits-bit in.wav, $out not $format without offset: $line"
    fi
}
declare -A outputs=()

declare -A seen=()
for line in "${lines[@]}"; do
    echo "page: $line"
    # Lines of the LV2 page run one after another in one folder: each
    # writes a file of its own.
    out=$(output_of "$line")
    if [[ $line == LV2_PATH=* && -n $out ]]; then
        [ -z "${outputs[$out]:-}" ] || fail "two lines write $out: ${outputs[$out]} / $line"
        outputs[$out]=$line
    fi
    case $line in
    *gst-launch-1.0*urn-libdcr-lv2-*)
        # GStreamer's lv2 bridge: float out, whatever went in.
        seen[gst-lv2]=1
        run_on "$line" 16 f32
        run_on "$line" 24 f32
        ;;
    *gst-launch-1.0*)
        seen[gst-launch-1.0]=1
        if [[ $line == *"! dcr !"*S24LE* ]]; then
            # Formats named on both sides: 24-bit stays 24-bit.
            run_on "$line" 24 s24
        else
            # 16-bit input comes out 16-bit, 24-bit input 32-bit.
            run_on "$line" 16 s16
            run_on "$line" 24 s32
        fi
        ;;
    *lv2apply*)
        seen[lv2apply]=1
        run_on "$line" 16 s16  # libsndfile writes the input's format
        run_on "$line" 24 s24
        ;;
    *ffmpeg*)
        seen[ffmpeg]=1
        [[ $line == *pcm_f32le* ]] || fail "an ffmpeg line this test does not know the output of: $line"
        run_on "$line" 16 f32
        ;;
    *lv2ls)
        seen[lv2ls]=1
        if ! run "$line" 0; then
            cat "$top/run.log" >&2
            fail "$line"
        else
            for uri in urn:libdcr:lv2:mono urn:libdcr:lv2:stereo; do
                grep -qx "$uri" "$top/run.log" || fail "$line does not list $uri"
            done
            tr '\n' ' ' <"$top/run.log"
            echo
        fi
        ;;
    *) fail "a host line this test does not know how to check: $line" ;;
    esac
done
for host in gst-launch-1.0 gst-lv2 lv2apply ffmpeg lv2ls; do
    [ -n "${seen[$host]:-}" ] || fail "no $host line found in ${pages[*]}"
done

# What the pages say of the plugins as the hosts see them, with the
# pages' own plugin path: the element comes from the build tree, licence
# MIT/X11, origin libdcr; GStreamer's lv2 bridge lists both plugins.
gst_path=$(printf '%s\n' "${lines[@]}" | grep -o -m1 '^GST_PLUGIN_PATH=[^ ]*' || true)
if [ -z "$gst_path" ]; then
    fail "no GST_PLUGIN_PATH=... line in ${pages[*]}"
elif ! run "$gst_path gst-inspect-1.0 dcr" 0; then
    cat "$top/run.log" >&2
    fail "$gst_path gst-inspect-1.0 dcr"
else
    grep -E '^ *(Filename|License|Origin URL) ' "$top/run.log" | sed 's/^ */gst-inspect-1.0 dcr: /'
    filename=$(sed -n -E 's/^ *Filename +//p' "$top/run.log")
    [ "$(cd "$top" && realpath "$filename")" = "$(realpath "$build")/plugins/gstreamer/libgstdcr.so" ] ||
        fail "gst-inspect-1.0 dcr found $filename, not the build tree's element"
    grep -qE '^ *License +MIT/X11$' "$top/run.log" || fail "the element's licence is not MIT/X11"
    grep -qE '^ *Origin URL +libdcr$' "$top/run.log" || fail "the element's origin is not libdcr"
fi
lv2_path=$(printf '%s\n' "${lines[@]}" | grep -o -m1 '^LV2_PATH=[^ ]*' || true)
for element in urn-libdcr-lv2-mono urn-libdcr-lv2-stereo; do
    if ! run "$lv2_path gst-inspect-1.0 $element" 0; then
        cat "$top/run.log" >&2
        fail "GStreamer's lv2 bridge does not list $element ($lv2_path)"
    else
        echo "gst-inspect-1.0 $element: found"
    fi
done

[ "$failures" = 0 ] || { echo "$failures host example(s) of ${pages[*]} failed" >&2; exit 1; }
echo "every host example of ${pages[*]} ran as written"
