#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What hosts show of the bundle beside the plugins' names: lilv (lv2info)
# finds an author for each plugin, and each names the MIT licence and its
# maintainer in the bundle's data (sordi).
#
#   metadata.sh LV2INFO SORDI LV2_DIR
set -euo pipefail
lv2info=$1 sordi=$2 lv2_dir=$3
doap=http://usefulinc.com/ns/doap#
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
triples=$("$sordi" "file://$lv2_dir/dcr.lv2/dcr.ttl")
for uri in urn:libdcr:lv2:mono urn:libdcr:lv2:stereo; do
    info=$(LV2_PATH=$lv2_dir "$lv2info" "$uri")
    author=$(sed -n 's/^[[:space:]]*Author:[[:space:]]*//p' <<<"$info")
    [ "$author" = "The libdcr developers" ] || fail "$uri: author '$author', not 'The libdcr developers'"
    grep -qxF "<$uri> <${doap}license> <http://opensource.org/licenses/MIT> ." <<<"$triples" ||
        fail "$uri names no MIT licence (doap:license)"
    grep -q "^<$uri> <${doap}maintainer> " <<<"$triples" || fail "$uri has no doap:maintainer"
    echo "$uri: author $author, licence MIT"
done
