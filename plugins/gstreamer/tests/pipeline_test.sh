#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Real gst-launch-1.0 pipelines through the built element, checked against the
# dcr command on the same files in the same 10 ms blocks (--wide: the
# element takes 16-bit audio through the 32-bit filter by default).
#
#   pipeline_test.sh PLUGIN_DIR WAV_TOOL DCR compare BITS RATE CHANNELS FRAMES
#   pipeline_test.sh PLUGIN_DIR WAV_TOOL DCR caps-change
#   pipeline_test.sh PLUGIN_DIR WAV_TOOL DCR float PYTHON PYTHONPATH F32LE|F64LE RATE CHANNELS
#   pipeline_test.sh PLUGIN_DIR WAV_TOOL DCR float-wav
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
float)
    # Float audio straight into the element (no audioconvert), in 10 ms
    # buffers: exactly what Python's dcr.remove_dc gives for the same samples
    # in the same 10 ms blocks.
    python=$1 pythonpath=$2 format=$3 rate=$4 channels=$5
    dtype=float32
    [ "$format" = F64LE ] && dtype=float64
    PYTHONPATH=$pythonpath "$python" - "$tmp" "$dtype" "$rate" "$channels" <<'PY'
import sys
import numpy as np
import dcr
tmp, dtype, rate, channels = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
t = np.arange(rate * 3) / rate
x = np.empty((t.size, channels))
for c in range(channels):
    x[:, c] = 0.2 - 0.07 * c + 0.6 * np.sin(2 * np.pi * (300 + 110 * c) * t)
x[rate // 2: rate // 2 + rate // 3] = 0.0            # silence: the fade-out runs and ends
x[rate + 7: rate + 57, 0] = 1.5                      # overs, clipped
x[rate + 100, :] = np.nan                            # NaN and infinities become 0
x[rate + 101, :] = np.inf
x[2 * rate: 2 * rate + rate // 4] = 2.0 ** -17       # below the silence threshold
x = x.astype(dtype)
x.tofile(f"{tmp}/in.raw")
dcr.remove_dc(x, rate).tofile(f"{tmp}/want.raw")
PY
    pcm=${format,,}
    launch filesrc location="$tmp/in.raw" ! rawaudioparse use-sink-caps=false format=pcm pcm-format=$pcm \
        sample-rate="$rate" num-channels="$channels" ! $split ! audio/x-raw,format=$format ! dcr ! \
        filesink location="$tmp/got.raw"
    cmp "$tmp/want.raw" "$tmp/got.raw" || { echo "the element's output is not dcr.remove_dc's" >&2; exit 1; }
    ! cmp -s "$tmp/in.raw" "$tmp/got.raw" || { echo "the element left the samples unchanged" >&2; exit 1; }
    ;;
float-wav)
    # A float WAV (written by wavenc) goes through the element with no
    # audioconvert around it and comes out float.
    launch audiotestsrc num-buffers=50 ! audio/x-raw,format=F32LE,rate=48000,channels=2 ! wavenc ! filesink location="$tmp/float.wav"
    launch filesrc location="$tmp/float.wav" ! wavparse ! $split ! dcr ! wavenc ! filesink location="$tmp/got.wav"
    launch filesrc location="$tmp/got.wav" ! wavparse ! audio/x-raw,format=F32LE,channels=2 ! fakesink
    ! "$wav_tool" same "$tmp/float.wav" "$tmp/got.wav" >/dev/null 2>&1 || { echo "the element left the file unchanged" >&2; exit 1; }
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
