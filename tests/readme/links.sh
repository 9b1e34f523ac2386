#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every local link of the pages leads somewhere, and every path of the source
# tree that they name in code exists:
# - a markdown link or image to a local path ([text](path#anchor)) names a
#   file or folder, relative to the page; an anchor on a page names one of
#   its headings (as GitHub makes them: lower case, punctuation dropped,
#   spaces as hyphens);
# - a word in inline code or an indented line that starts with one of the
#   tree's top folders (src/, tests/, plugins/ ...) names a file or folder
#   relative to the top; words with globs, variables or placeholders are
#   skipped.
#
#   links.sh TOP PAGE...
set -euo pipefail
top=$1
shift
[ $# -gt 0 ] || { echo "usage: links.sh TOP PAGE..." >&2; exit 2; }

# "FILE<TAB>link<TAB>TARGET", "FILE<TAB>code<TAB>WORD" and
# "FILE<TAB>heading<TAB>SLUG" records of every page, outside fenced blocks
# (fenced code is neither a heading nor checked).
records() {
    awk -v OFS='\t' '
        FNR == 1 { fenced = 0 }
        /^```/ { fenced = !fenced; next }
        fenced { next }
        /^#+ / {
            slug = tolower($0); sub(/^#+ +/, "", slug)
            gsub(/[^a-z0-9 _-]/, "", slug); gsub(/ /, "-", slug)
            print FILENAME, "heading", slug
        }
        /^    [^ ]/ { n = split($0, words, /[ \t]+/); for (i = 1; i <= n; i++) print FILENAME, "code", words[i] }
        {
            line = $0
            while (match(line, /\]\([^) ]+\)/)) {
                print FILENAME, "link", substr(line, RSTART + 2, RLENGTH - 3)
                line = substr(line, RSTART + RLENGTH)
            }
            line = $0
            while (match(line, /`[^`]+`/)) {
                n = split(substr(line, RSTART + 1, RLENGTH - 2), words, /[ \t]+/)
                for (i = 1; i <= n; i++) print FILENAME, "code", words[i]
                line = substr(line, RSTART + RLENGTH)
            }
        }' "$@"
}

mapfile -t all < <(records "$@")
declare -A headings=()
for record in "${all[@]}"; do
    IFS=$'\t' read -r file kind value <<<"$record"
    [ "$kind" = heading ] && headings["$(realpath -m "$file")#$value"]=1
done

failures=0 links=0 paths=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
tree='^(bench|cmake|docs|examples|fuzz|include|packaging|plugins|python|scripts|src|tests|tools)/'
for record in "${all[@]}"; do
    IFS=$'\t' read -r file kind value <<<"$record"
    case $kind in
    link)
        [[ $value =~ ^[a-z]+: ]] && continue  # https:, mailto:
        links=$((links + 1))
        path=${value%%#*} anchor=
        [[ $value == *#* ]] && anchor=${value#*#}
        if [ -z "$path" ]; then
            target=$(realpath -m "$file")
        else
            target=$(realpath -m "$(dirname "$file")/$path")
            [ -e "$target" ] || { fail "$file: $value: no such file or folder"; continue; }
        fi
        if [ -n "$anchor" ] && [ -z "${headings["$target#$anchor"]:-}" ]; then
            fail "$file: $value: no heading for #$anchor"
        fi
        ;;
    code)
        value=${value%[,.;:)]}  # the sentence's punctuation
        [[ $value =~ $tree ]] || continue
        [[ $value == *[\*\$\<\>\{\}\[\]\"\'=]* ]] && continue
        paths=$((paths + 1))
        [ -e "$top/$value" ] || fail "$file: \`$value\`: no such file or folder in the source tree"
        ;;
    esac
done
[ "$failures" = 0 ] || { echo "$failures link(s) or path(s) lead nowhere" >&2; exit 1; }
echo "$links links and $paths paths of $# pages lead where they say"
