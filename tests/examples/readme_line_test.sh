#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The remove_dc line of a page (the Examples section of docs/c-and-cpp.md),
# run as written in a folder laid out as after the Quick start, on a 16-bit
# stereo in.wav with a tone on an offset of +0.1 and -0.05: out.wav is
# written and both offsets are gone.
#   readme_line_test.sh PAGE BUILD_DIR
set -euo pipefail
page=$1 build=$2
line=$(awk '/^##/ { inside = ($0 == "### Examples"); next }
            inside && /^ +ffmpeg .*remove_dc/ { sub(/^ +/, ""); print; exit }' "$page")
[ -n "$line" ] || { echo "FAIL: no remove_dc line in the Examples section of $page"; exit 1; }
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
mkdir "$top/build"
ln -s "$build" "$top/build/release"
ffmpeg -v error -f lavfi -i "aevalsrc=0.25*sin(2*PI*440*t)+0.1|0.25*sin(2*PI*440*t)-0.05:s=48000:d=4" \
    -c:a pcm_s16le "$top/in.wav"
(cd "$top" && bash -o pipefail -c "$line") </dev/null 2>"$top/report" || { cat "$top/report"; echo "FAIL: $line"; exit 1; }
cat "$top/report"
[ -s "$top/out.wav" ] || { echo "FAIL: no out.wav"; exit 1; }
# "channel 0: DC +0.1000 before, +0.0000 after (32-bit filter)"
awk '/^channel [01]: DC / { n++; after = $6 + 0; if (after < 0) after = -after; if (after >= 0.001) bad = 1 }
     END { exit !(n == 2 && !bad) }' "$top/report" || { echo "FAIL: an offset is left"; exit 1; }
echo "$page: the remove_dc line: ok"
