#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Real gst-launch-1.0 pipelines through the built element, checked against the
# dcr command on the same files in the same 10 ms blocks (--wide: the
# element takes 16-bit audio through the 32-bit filter by default).
#
#   pipeline_test.sh PLUGIN_DIR WAV_TOOL DCR compare BITS RATE CHANNELS FRAMES
#   pipeline_test.sh PLUGIN_DIR WAV_TOOL DCR caps-change
#   pipeline_test.sh PLUGIN_DIR WAV_TOOL DCR float-refused
#   pipeline_test.sh PLUGIN_DIR WAV_TOOL DCR installed BUILD_DIR LIBDIR
set -euo pipefail
plugin_dir=$1 wav_tool=$2 dcr=$3 mode=$4
shift 4

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export GST_REGISTRY=$tmp/registry.bin GST_PLUGIN_PATH=$plugin_dir
unset GST_PLUGIN_PATH_1_0

# Every pipeline has a time limit, so that a stuck one fails instead of
# holding up the run.
launch() {
    if ! timeout -k 10 120 gst-launch-1.0 -q "$@" >"$tmp/launch.log" 2>&1; then
        cat "$tmp/launch.log" >&2
        return 1
    fi
}

# Ten-millisecond buffers, as the command's default blocks.
split="audiobuffersplit output-buffer-duration=1/100"
# Exact format changes only (24-bit words in and out of 32-bit containers).
exact="dithering=none noise-shaping=none"

case $mode in
compare)
    bits=$1 rate=$2 channels=$3 frames=$4
    "$wav_tool" make "$tmp/in.wav" "$bits" "$rate" "$channels" "$frames"
    "$dcr" --quiet --wide "$tmp/in.wav" "$tmp/want.wav"
    if [ "$bits" = 24 ]; then
        # wavparse gives packed S24LE; the element takes 24 bits in 32 (S24_32).
        into="audioconvert $exact ! audio/x-raw,format=S24_32LE ! $split ! dcr ! audio/x-raw,format=S24_32LE ! audioconvert $exact ! audio/x-raw,format=S24LE"
    else
        into="$split ! dcr"
    fi
    launch filesrc location="$tmp/in.wav" ! wavparse ! $into ! wavenc ! filesink location="$tmp/got.wav"
    "$wav_tool" same "$tmp/want.wav" "$tmp/got.wav"
    # The element did change the audio.
    ! "$wav_tool" same "$tmp/in.wav" "$tmp/got.wav" >/dev/null 2>&1
    ;;
caps-change)
    # 16-bit stereo at 48 kHz, then 32-bit mono at 96 kHz in one stream: the
    # element starts a new stream at the change, so the output is the two
    # files' own outputs one after the other.
    "$wav_tool" make "$tmp/a.wav" 16 48000 2 48000
    "$wav_tool" make "$tmp/b.wav" 32 96000 1 96000
    "$dcr" --quiet --wide "$tmp/a.wav" "$tmp/a-want.wav"
    "$dcr" --quiet --wide "$tmp/b.wav" "$tmp/b-want.wav"
    launch concat name=c ! $split ! dcr ! filesink location="$tmp/got.raw" \
        filesrc location="$tmp/a.wav" ! wavparse ! c. \
        filesrc location="$tmp/b.wav" ! wavparse ! c.
    "$wav_tool" same-raw "$tmp/got.raw" "$tmp/a-want.wav" "$tmp/b-want.wav"
    ;;
float-refused)
    # A float WAV (written by wavenc): wavparse and audiobuffersplit take it,
    # the element refuses it when the caps are negotiated.
    launch audiotestsrc num-buffers=5 ! audio/x-raw,format=F32LE,rate=48000 ! wavenc ! filesink location="$tmp/float.wav"
    # gst-launch-1.0 itself sometimes hangs after it has reported the error
    # (on a loaded machine: wavparse's EOS after the error prerolls the sink
    # while the pipeline is being shut down), so it gets a time limit; the
    # error it printed is what counts.
    if timeout -k 5 30 gst-launch-1.0 filesrc location="$tmp/float.wav" ! wavparse ! $split ! dcr ! fakesink >"$tmp/launch.log" 2>&1; then
        echo "a float stream was accepted" >&2
        exit 1
    fi
    grep -q "reason not-negotiated" "$tmp/launch.log" || { cat "$tmp/launch.log" >&2; exit 1; }
    # audioconvert in front makes the same file work.
    launch filesrc location="$tmp/float.wav" ! wavparse ! audioconvert ! $split ! dcr ! fakesink
    ;;
installed)
    # The components Runtime and GStreamer, installed under a prefix of their
    # own, give a working element from the GStreamer plugin directory there.
    build=$1 libdir=$2
    for component in Runtime GStreamer; do
        cmake --install "$build" --prefix "$tmp/prefix" --component $component >/dev/null
    done
    export GST_PLUGIN_PATH=$tmp/prefix/$libdir/gstreamer-1.0 LD_LIBRARY_PATH=$tmp/prefix/$libdir
    gst-inspect-1.0 dcr >"$tmp/inspect.log"
    grep -q "Filename *$tmp/prefix/$libdir/gstreamer-1.0/libgstdcr.so" "$tmp/inspect.log" ||
        { cat "$tmp/inspect.log" >&2; exit 1; }
    launch audiotestsrc num-buffers=3 ! audio/x-raw,format=S16LE,channels=2 ! dcr ! fakesink
    ;;
*)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
