#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks the binary interface of a built libdcr.so: it must export exactly the
# seven DCR_ functions and the three DC_Removal_ tables, import nothing but the
# C library's memory copy, move and fill (and the weak hooks the C runtime's
# start-up files reference), and need no shared library but libc.
#
#   check-so-symbols.sh [options] libdcr.so
#     --readelf PROG        readelf to use (any ELF readelf reads every target)
#     --soname NAME         the SONAME the library must record
#     --page-size N         every LOAD segment aligned to N bytes (16 KB pages)
#     --allow-import NAME   one more accepted import (repeatable)
#     --multi               the library is libdcr_multi.so: the eight
#                           DCR_Multi_ functions of dcr_multi.h, no table
#     --sanitized           sanitizer build: its runtime brings imports and
#                           libraries of its own, so only exports are checked
#
# Prints the exports, imports and needed libraries; on a violation, names the
# offending symbols and exits 1.
set -eu

readelf=readelf
soname=
page_size=
extra_imports=
sanitized=0
multi=0
while [ $# -gt 1 ]; do
    case $1 in
        --readelf) readelf=$2; shift 2 ;;
        --soname) soname=$2; shift 2 ;;
        --page-size) page_size=$2; shift 2 ;;
        --allow-import) extra_imports="$extra_imports $2"; shift 2 ;;
        --sanitized) sanitized=1; shift ;;
        --multi) multi=1; shift ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
[ $# -eq 1 ] || { echo "usage: $0 [options] libdcr.so" >&2; exit 2; }
so=$1
[ -f "$so" ] || { echo "no such file: $so" >&2; exit 2; }

functions="DCR_GetBufferSize DCR_Open DCR_ReConfig DCR_Close DCR_Process DCR_Process_24 DCR_Process_24_High_Precision"
tables="DC_Removal_Hold_Sample_Count_Table DC_Removal_Ramp_Sample_Count_Table DC_Removal_Gain_Step_Table"
if [ $multi -eq 1 ]; then
    functions="DCR_Multi_GetBufferSize DCR_Multi_Open DCR_Multi_ReConfig DCR_Multi_Close DCR_Multi_Process"
    functions="$functions DCR_Multi_Process_24 DCR_Multi_Process_24_High_Precision DCR_Multi_GetChannelRecord"
    tables=
fi
memory="memcpy memmove memset"
# Referenced weakly by crtbeginS.o / crtbegin_so.o; unresolved they do nothing.
startup="__cxa_finalize __gmon_start__ _ITM_registerTMCloneTable _ITM_deregisterTMCloneTable __register_frame_info __deregister_frame_info"

fail=0
problem() { echo "FAIL: $*"; fail=1; }
in_list() { case " $2 " in *" $1 "*) return 0 ;; esac; return 1; }

# One line per dynamic symbol: name (version stripped), section index,
# binding, type, size. Counted from the end of the line, since some targets
# print extra visibility flags before the section index.
syms=$("$readelf" -W --dyn-syms "$so" | awk '
    $1 ~ /^[0-9]+:$/ && $1 != "0:" {
        n = NF
        if ($n ~ /^\([0-9]+\)$/) n--
        name = $n; ndx = $(n - 1)
        sub(/@.*/, "", name)
        if (name != "") print name, ndx, $5, $4, $3
    }')

# Exports: every defined global or weak symbol.
exports=$(echo "$syms" | awk '$2 != "UND" && ($3 == "GLOBAL" || $3 == "WEAK" || $3 == "UNIQUE") { print $1 }' | sort -u)
unexpected=
for name in $exports; do
    in_list "$name" "$functions $tables" || unexpected="$unexpected $name"
done
[ -z "$unexpected" ] || problem "unexpected exports:$unexpected"
missing=
for name in $functions $tables; do
    in_list "$name" "$(echo $exports)" || missing="$missing $name"
done
[ -z "$missing" ] || problem "missing exports:$missing"
for name in $functions; do
    kind=$(echo "$syms" | awk -v n="$name" '$1 == n && $2 != "UND" { print $4; exit }')
    [ -z "$kind" ] || [ "$kind" = FUNC ] || problem "$name is exported as $kind, not as a function"
done
for name in $tables; do
    line=$(echo "$syms" | awk -v n="$name" '$1 == n && $2 != "UND" { print $4, $5; exit }')
    # AddressSanitizer counts the red zone after each global in its size.
    [ $sanitized -eq 0 ] || line=${line%% *}
    [ -z "$line" ] || [ "$line" = "OBJECT 44" ] || { [ $sanitized -eq 1 ] && [ "$line" = OBJECT ]; } ||
        problem "$name is exported as '$line', not as an object of 11 32-bit entries (OBJECT 44)"
done
echo "exports ($(echo $exports | wc -w)): $(echo $exports)"

if [ -n "$soname" ]; then
    got=$("$readelf" -d "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
    [ "$got" = "$soname" ] || problem "SONAME is '$got', expected '$soname'"
    echo "SONAME: $got"
fi

if [ $sanitized -eq 1 ]; then
    echo "sanitizer build: the sanitizer runtime adds imports and libraries of its own;" \
        "imports and NEEDED entries are not checked"
else
    imports=$(echo "$syms" | awk '$2 == "UND" { print $1 ":" $3 }' | sort -u)
    bad=
    shown=
    for entry in $imports; do
        name=${entry%%:*} bind=${entry#*:}
        if in_list "$name" "$memory $extra_imports"; then
            shown="$shown $name"
        elif in_list "$name" "$startup" && [ "$bind" = WEAK ]; then
            shown="$shown $name(weak)"
        else
            bad="$bad $name"
        fi
    done
    [ -z "$bad" ] || problem "unexpected imports:$bad"
    echo "imports:$shown${bad:+ (rejected:$bad)}"

    needed=$("$readelf" -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')
    bad=
    have_libc=0
    for lib in $needed; do
        case $lib in
            libc.so | libc.so.[0-9]*) have_libc=1 ;;
            *) bad="$bad $lib" ;;
        esac
    done
    [ -z "$bad" ] || problem "needs libraries other than libc:$bad"
    [ -z "$imports" ] || [ $have_libc -eq 1 ] || problem "imports symbols but does not need libc"
    echo "NEEDED: $(echo $needed)"
fi

runpath=$("$readelf" -d "$so" | sed -n 's/.*(R[UN]*PATH).*\[\(.*\)\].*/\1/p')
[ -z "$runpath" ] || problem "records a run path: $runpath"

if "$readelf" -d "$so" | grep -q TEXTREL; then
    problem "has text relocations (code not position-independent)"
fi

if [ -n "$page_size" ]; then
    # Alignment, and offset congruent to address modulo the page size, so the
    # segments map on kernels with pages of that size.
    bad=$("$readelf" -lW "$so" | awk -v p="$page_size" '
        function hex(s,    v, i) {
            v = 0
            s = tolower(s); sub(/^0x/, "", s)
            for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
            return v
        }
        $1 == "LOAD" {
            off = hex($2); va = hex($3); al = hex($NF)
            if (al < p || (off - va) % p != 0) printf " LOAD(offset %s, vaddr %s, align %s)", $2, $3, $NF
        }')
    [ -z "$bad" ] || problem "LOAD segments not aligned to $page_size bytes:$bad"
    echo "LOAD segments aligned to $page_size bytes: $([ -z "$bad" ] && echo yes || echo no)"
fi

[ $fail -eq 0 ] && echo "OK: $so"
exit $fail
