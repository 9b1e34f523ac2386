#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The dcr PCM in aplay and arecord with no sound card, in a configuration of
# the test's own (ALSA_CONFIG_PATH): for playback ALSA's file plugin over its
# null plugin stands in for the card; for capture and for a real underrun
# the test's own card of files (test_pcm.cpp). The plugin's trace (DCR_ALSA_TRACE) shows the periods
# the tools deliver; the bytes must equal dcr::Stream run on those periods.
#
#   alsa_test.sh PLUGIN TEST_PCM TOOL DRIVER playback|capture BITS RATE CHANNELS FRAMES PERIOD [yes|no]
#       (the last: the PCM's `wide` option; none: the plugin's default)
#   alsa_test.sh PLUGIN TEST_PCM TOOL DRIVER float-refused|bad-options|xrun|streams
#   alsa_test.sh PLUGIN TEST_PCM TOOL DRIVER rewind|rewind-capture [CHANNELS]
#   alsa_test.sh PLUGIN TEST_PCM TOOL DRIVER layout PCM rw|rwn CHANNELS PERIOD BUFFER CHUNK...
#   alsa_test.sh PLUGIN TEST_PCM TOOL DRIVER valgrind VALGRIND
set -euo pipefail
plugin=$1 test_pcm=$2 tool=$3 driver=$4 mode=$5
shift 5

tmp=$(mktemp -d)
[ -n "${DCR_ALSA_KEEP:-}" ] && echo "kept $tmp" >&2 || trap 'rm -rf "$tmp"' EXIT
# Only this configuration: nothing of the system's or the user's.
export ALSA_CONFIG_PATH=$tmp/asound.conf HOME=$tmp
unset XDG_CONFIG_HOME ALSA_CONFIG_DIR
xrun_after=9600
cat >"$ALSA_CONFIG_PATH" <<EOF
pcm_type.dcr { lib "$plugin" }
pcm_type.dcr_test { lib "$test_pcm" }
pcm.null { type null }
pcm.plug {
	@args [ SLAVE ]
	@args.SLAVE { type string }
	type plug
	slave.pcm \$SLAVE
}
# Playback: dcr with its defaults, then the file plugin writing raw samples,
# then null.
pcm.play {
	@args [ FILE ]
	@args.FILE { type string default "$tmp/out.raw" }
	type dcr
	slave.pcm { type file slave.pcm null file \$FILE format raw }
}
# The same with the option wide named.
pcm.play_wide {
	@args [ WIDE ]
	@args.WIDE { type string }
	type dcr
	wide \$WIDE
	slave.pcm { type file slave.pcm null file "$tmp/out.raw" format raw }
}
# Capture: raw samples read from a file, then dcr.
pcm.rec {
	type dcr
	slave.pcm { type dcr_test infile "$tmp/in.raw" }
}
pcm.rec_wide {
	@args [ WIDE ]
	@args.WIDE { type string }
	type dcr
	wide \$WIDE
	slave.pcm { type dcr_test infile "$tmp/in.raw" }
}
# Playback onto a sink with one underrun after $xrun_after frames.
pcm.xrun {
	type dcr
	slave.pcm { type dcr_test file "$tmp/out.raw" xrun_after $xrun_after }
}
# Playback onto the test card through a slave that binds channels 0 and 1
# crosswise: the plugin writes into areas whose channels are not in order.
pcm.crossed {
	type dcr
	slave.pcm {
		type multi
		slaves.a.pcm { type dcr_test file "$tmp/out.raw" }
		slaves.a.channels 2
		bindings.0 { slave a channel 1 }
		bindings.1 { slave a channel 0 }
	}
}
# Playback onto the test card, which appends every transfer to out.raw.
pcm.sink {
	type dcr
	slave.pcm { type dcr_test file "$tmp/out.raw" }
}
pcm.unknown_option { type dcr slave.pcm null frobnicate 1 }
pcm.bad_wide { type dcr slave.pcm null wide maybe }
pcm.no_slave { type dcr }
EOF

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
run() {  # run LOG COMMAND...: the command with a time limit, its stderr in LOG
    local log=$1
    shift
    if ! timeout -k 10 120 "$@" 2>"$log"; then
        cat "$log" >&2
        fail "$*"
    fi
}
format_of() {
    case $1 in 16) echo S16_LE ;; 24) echo S24_LE ;; 32) echo S32_LE ;; esac
}
# check_trace LOG DIRECTION FORMAT CHANNELS RATE PERIOD TRANSFERS FILTER: one
# hw_params as asked (FILTER wide or exact), then every transfer exactly
# PERIOD frames, TRANSFERS of them.
check_trace() {
    local log=$1 direction=$2 format=$3 channels=$4 rate=$5 period=$6 transfers=$7 filter=$8
    grep -q "^dcr: hw_params $direction $format channels $channels rate $rate period $period .* $filter\$" "$log" ||
        { cat "$log" >&2; fail "no hw_params for $direction $format, $channels channels, $rate Hz, period $period, $filter"; }
    local sizes
    sizes=$(sed -n 's/^dcr: transfer //p' "$log" | sort -n | uniq -c | awk '{print $2 "x" $1}' | paste -sd ' ')
    [ "$sizes" = "${period}x$transfers" ] ||
        fail "transfers delivered (size x count): '$sizes', expected ${period}x$transfers"
}

case $mode in
playback)
    bits=$1 rate=$2 channels=$3 frames=$4 period=$5 wide=${6:-}
    format=$(format_of "$bits")
    "$tool" make "$tmp/in.wav" "$bits" "$rate" "$channels" "$frames"
    pcm=play filter=wide  # the default
    [ -z "$wide" ] || pcm=play_wide:WIDE=$wide
    [ "$wide" != no ] || filter=exact
    DCR_ALSA_TRACE=1 run "$tmp/trace" aplay -q -D "$pcm" --period-size="$period" --buffer-size=$((period * 4)) "$tmp/in.wav"
    check_trace "$tmp/trace" playback "$format" "$channels" "$rate" "$period" $(((frames + period - 1) / period)) $filter
    "$tool" expect "$tmp/in.wav" "$tmp/want.raw" "$bits" "$rate" "$channels" "$period" $filter
    cmp "$tmp/want.raw" "$tmp/out.raw" || fail "the played bytes differ from the $filter filter on $period-frame periods"
    ;;
capture)
    bits=$1 rate=$2 channels=$3 frames=$4 period=$5 wide=${6:-}
    format=$(format_of "$bits")
    pcm=rec filter=wide
    [ -z "$wide" ] || pcm=rec_wide:WIDE=$wide
    [ "$wide" != no ] || filter=exact
    # Whole periods: arecord reads whole periods (its last one too).
    frames=$((frames / period * period))
    "$tool" make "$tmp/in.raw" "$bits" "$rate" "$channels" "$frames"
    DCR_ALSA_TRACE=1 run "$tmp/trace" arecord -q -D "$pcm" -t raw -f "$format" -c "$channels" -r "$rate" \
        --period-size="$period" --buffer-size=$((period * 4)) -s "$frames" "$tmp/got.raw"
    check_trace "$tmp/trace" capture "$format" "$channels" "$rate" "$period" $((frames / period)) $filter
    "$tool" expect "$tmp/in.raw" "$tmp/want.raw" "$bits" "$rate" "$channels" "$period" $filter
    cmp "$tmp/want.raw" "$tmp/got.raw" || fail "the recorded bytes differ from the $filter filter on $period-frame periods"
    ! cmp -s "$tmp/in.raw" "$tmp/got.raw" || fail "the recording is the file unchanged"
    ;;
float-refused)
    head -c 96000 /dev/urandom >"$tmp/float.raw"
    raw=(-t raw -f FLOAT_LE -c 2 -r 48000)
    if timeout -k 10 60 aplay -q -D play "${raw[@]}" "$tmp/float.raw" 2>"$tmp/log"; then
        fail "a float stream was accepted"
    fi
    grep -q "Sample format non available" "$tmp/log" || { cat "$tmp/log" >&2; fail "no format error"; }
    offered=$(sed -n 's/^- //p' "$tmp/log" | sort | paste -sd ' ')
    [ "$offered" = "S16_LE S24_LE S32_LE" ] || fail "formats offered: '$offered'"
    [ ! -s "$tmp/out.raw" ] || fail "the refused stream wrote data"
    # plug in front converts it.
    DCR_ALSA_TRACE=1 run "$tmp/trace" aplay -q -D plug:play "${raw[@]}" "$tmp/float.raw"
    grep -q '^dcr: hw_params playback S\(16\|24\|32\)_LE channels 2 rate 48000 ' "$tmp/trace" ||
        { cat "$tmp/trace" >&2; fail "plug:play did not reach the plugin with an integer format"; }
    [ -s "$tmp/out.raw" ] || fail "plug:play wrote nothing"
    ;;
bad-options)
    # PCM, the error the plugin must report.
    while read -r pcm want; do
        if timeout -k 10 60 aplay -q -D "$pcm" -t raw -f S16_LE /dev/null 2>"$tmp/log"; then
            fail "$pcm was opened"
        fi
        grep -q "$want" "$tmp/log" || { cat "$tmp/log" >&2; fail "$pcm: no error '$want'"; }
    done <<'EOF'
unknown_option dcr: unknown option frobnicate
bad_wide dcr: option wide takes a boolean
no_slave dcr: no slave PCM
EOF
    ;;
xrun)
    # 16-bit stereo at 48 kHz in 480-frame periods; the sink underruns after
    # $xrun_after frames, in the middle of the tone. aplay reports it,
    # prepares the stream again and plays on from the period that failed, so
    # what is written is the first part, then the rest as a new stream.
    # (Not a whole number of periods: aplay plays one period of silence more
    # after a raw file that is.)
    period=480
    frames=48100
    "$tool" make "$tmp/in.raw" 16 48000 2 "$frames"
    DCR_ALSA_TRACE=1 run "$tmp/trace" aplay -D xrun -t raw -f S16_LE -c 2 -r 48000 \
        --period-size=$period --buffer-size=$((period * 4)) "$tmp/in.raw"
    grep -q 'underrun!!!' "$tmp/trace" || { cat "$tmp/trace" >&2; fail "no underrun"; }
    [ "$(grep -c '^dcr: prepare$' "$tmp/trace")" -ge 2 ] || fail "the stream was not prepared again"
    bytes=$((xrun_after * 4))
    head -c $bytes "$tmp/in.raw" >"$tmp/first.raw"
    tail -c +$((bytes + 1)) "$tmp/in.raw" >"$tmp/rest.raw"
    "$tool" expect "$tmp/first.raw" "$tmp/want-first.raw" 16 48000 2 $period wide
    "$tool" expect "$tmp/rest.raw" "$tmp/want-rest.raw" 16 48000 2 $period wide
    cat "$tmp/want-first.raw" "$tmp/want-rest.raw" >"$tmp/want.raw"
    cmp "$tmp/want.raw" "$tmp/out.raw" ||
        fail "after the underrun the output is not that of a new stream"
    ;;
streams)
    # a is cut in the middle of its tone, so that its filters are far from
    # idle when it ends: a stream that carried on from it would not give b's
    # output.
    "$tool" make "$tmp/a-whole.raw" 16 48000 2 30011
    head -c $((9001 * 4)) "$tmp/a-whole.raw" >"$tmp/a.raw"
    "$tool" make "$tmp/b.raw" 16 48000 2 25013
    run "$tmp/log" "$driver" streams play "$tmp" "$tmp/a.raw" "$tmp/b.raw" 480
    ;;
rewind)
    run "$tmp/log" "$driver" rewind sink "$tmp/out.raw" "${1:-2}"
    ;;
rewind-capture)
    "$tool" make "$tmp/in.raw" 16 48000 "${1:-2}" 12000
    run "$tmp/log" "$driver" rewind-capture rec "$tmp/in.raw" "${1:-2}"
    ;;
layout)
    # PCM (play, or crossed: channels 0 and 1 swapped in the output).
    pcm=$1 access=$2 channels=$3 period=$4 buffer=$5
    shift 5
    swap=0
    [ "$pcm" != crossed ] || swap=1
    run "$tmp/log" "$driver" layout "$pcm" "$tmp/out.raw" "$access" "$channels" "$period" "$buffer" $swap "$@"
    cat "$tmp/log"
    ;;
valgrind)
    valgrind=$1
    "$tool" make "$tmp/in.wav" 16 48000 6 30000
    run "$tmp/log" "$valgrind" --tool=memcheck --error-exitcode=99 --leak-check=full \
        --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
        aplay -q -D play --period-size=480 --buffer-size=1920 "$tmp/in.wav"
    "$tool" expect "$tmp/in.wav" "$tmp/want.raw" 16 48000 6 480 wide
    cmp "$tmp/want.raw" "$tmp/out.raw" || fail "the played bytes differ under valgrind"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
