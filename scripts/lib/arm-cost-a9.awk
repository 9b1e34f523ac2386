# SPDX-License-Identifier: MIT
# Rewrites an llvm-mc trace of 32-bit ARM code into forms that LLVM 14's
# Cortex-A9 model can schedule; its other models take the trace as it is.
# - IT (Thumb): the model cannot schedule it, so it goes, and each
#   instruction it predicated loses its condition. The instructions keep
#   their sizes and units; what is lost is their wait for the flags.
# - ssat/usat: become a mov of the same source and shift, one ALU operation
#   on the same chain.
# - Load/store multiple (ldm, stm, push, pop): become the same accesses as
#   ldrd/strd pairs and single ldr/str, then the base register's update.
# - vpop: becomes single vldr and the update of sp.
BEGIN {
    n = split("eq ne hs lo cs cc mi pl vs vc hi ls ge lt gt le", pairs, " ")
    for (i = 1; i < n; i += 2) { inverse[pairs[i]] = pairs[i + 1]; inverse[pairs[i + 1]] = pairs[i] }
    for (i = 0; i <= 12; i++) number["r" i] = i
    number["sp"] = 13; number["lr"] = 14; number["pc"] = 15
}
function emit(line) { print line }
# A load/store multiple of the registers in LIST ("{r4, r5, lr}") from BASE,
# the first access at byte offset FIRST; OP is "ldr" or "str".
function multiple(op, base, list, first, cond,    regs, count, i, off, r, s) {
    gsub(/[{} ]/, "", list)
    count = split(list, regs, ",")
    off = first
    for (i = 1; i <= count; i++) {
        r = regs[i]; s = regs[i + 1]
        if (i < count && r != "pc" && s != "pc" && r != "sp" && s != "sp" &&
            (thumb || (number[r] % 2 == 0 && number[s] == number[r] + 1 && r != "lr"))) {
            emit(op "d" cond "\t" r ", " s ", [" base ", #" off "]")
            off += 8; i++
        } else {
            emit(op cond "\t" r ", [" base ", #" off "]")
            off += 4
        }
    }
    return count
}
$0 == ".thumb" { thumb = 1 }
$0 == ".arm" { thumb = 0 }
thumb && $1 ~ /^it[te]*$/ { slots = "t" substr($1, 3); cond = $2; slot = 0; next }
{
    line = $0; m = $1; c = ""
    if (slot < length(slots)) {  # predicated by the IT before it: the condition goes
        slot++
        c = substr(slots, slot, 1) == "t" ? cond : inverse[cond]
        if (match(m, c "(\\.[a-z0-9]+)*$")) m = substr(m, 1, RSTART - 1) substr(m, RSTART + 2)
        line = m substr(line, length($1) + 1)
        c = ""
    }
    rest = substr(line, length(m) + 1)
    sub(/^[ \t]+/, "", rest)
    base_m = m
    sub(/\.[wn]$/, "", base_m)
    if (match(base_m, /(eq|ne|hs|lo|cs|cc|mi|pl|vs|vc|hi|ls|ge|lt|gt|le)$/) && base_m ~ /^(ldm|stm|push|pop)/ &&
        base_m !~ /^(ldm|stm)(ia|ib|da|db)?$/) {
        c = substr(base_m, RSTART); base_m = substr(base_m, 1, RSTART - 1)
    }
    if (base_m ~ /^(ssat|usat)/) {
        sub(/#[0-9]+, /, "", rest)
        print "mov\t" rest
    } else if (base_m == "push" || base_m == "pop") {
        count = gsub(/,/, ",", rest) + 1
        if (base_m == "push") { emit("sub" c "\tsp, sp, #" 4 * count); multiple("str", "sp", rest, 0, c) }
        else { multiple("ldr", "sp", rest, 0, c); emit("add" c "\tsp, sp, #" 4 * count) }
    } else if (base_m ~ /^(ldm|stm)(ia|ib|da|db)?$/) {
        split(rest, parts, ",")
        base = parts[1]; wb = sub(/!$/, "", base)
        list = substr(rest, index(rest, "{"))
        count = gsub(/,/, ",", list) + 1
        kind = substr(base_m, 4); if (kind == "") kind = "ia"
        first = kind == "ia" ? 0 : kind == "ib" ? 4 : kind == "db" ? -4 * count : 4 - 4 * count
        multiple(substr(base_m, 1, 1) == "l" ? "ldr" : "str", base, list, first, c)
        if (wb) emit((kind ~ /^i/ ? "add" : "sub") c "\t" base ", " base ", #" 4 * count)
    } else if (base_m == "vpop") {
        gsub(/[{} ]/, "", rest)
        count = split(rest, regs, ",")
        size = regs[1] ~ /^d/ ? 8 : 4
        for (i = 1; i <= count; i++) emit("vldr" c "\t" regs[i] ", [sp, #" size * (i - 1) "]")
        emit("add" c "\tsp, sp, #" size * count)
    } else {
        print line
    }
}
