#!/bin/sh
# SPDX-License-Identifier: MIT
# make_input | remove_dc: the output has as many bytes as the input, and the
# report (checked by CTest's pass expression) gives the offsets.
#   remove_dc_test.sh MAKE_INPUT REMOVE_DC WORK CHANNELS RATE [--exact]
# DCR_EMULATOR (a command line) runs the programs of a cross build.
set -eu
make_input=$1 remove_dc=$2 work=$3 channels=$4 rate=$5
shift 5
emulator=${DCR_EMULATOR:-}
mkdir -p "$work"
# shellcheck disable=SC2086  # the emulator is a list of words
$emulator "$make_input" "$channels" "$rate" 4 >"$work/in.raw"
# shellcheck disable=SC2086
$emulator "$remove_dc" "$channels" "$rate" "$@" <"$work/in.raw" >"$work/out.raw"
in_size=$(wc -c <"$work/in.raw")
out_size=$(wc -c <"$work/out.raw")
[ "$in_size" -eq "$out_size" ] || { echo "output $out_size bytes, input $in_size"; exit 1; }
cmp -s "$work/in.raw" "$work/out.raw" && { echo "the output is the input"; exit 1; }
echo "remove_dc: $out_size bytes"
