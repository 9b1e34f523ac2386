# SPDX-License-Identifier: MIT
# Turns a trace of executed instruction addresses into assembly that llvm-mc
# (and so llvm-mca) reads. Inputs, in this order:
#   1. the symbols of the binary, mapping symbols included (nm -n --special-syms),
#   2. the trace (one hex address a line),
#   3. the binary's disassembly (llvm-objdump -d --no-show-raw-insn),
#   4. the trace again.
# The first reading of the trace picks the disassembly's lines that matter,
# so that only those few are decoded.
# 32-bit ARM code switches between ARM and Thumb state where the mapping
# symbols say, and the output follows with .arm/.thumb. Branch targets become
# one undefined label (the model needs the instruction, not where it goes),
# and calls become plain branches: llvm-mca gives a call a latency of 100
# cycles, which the callee's save of the return address would then wait for.
FILENAME == ARGV[1] {
    nsym = NR
    # "$a", "$t" or, from LLVM, "$a.N", "$t.N"
    if ($3 ~ /^\$[at](\.|$)/) { nmap++; map_addr[nmap] = hex($1); map_mode[nmap] = substr($3, 2, 1) }
    next
}
FILENAME == ARGV[2] && FNR == NR - nsym {  # the first reading of the trace
    a = $1; sub(/^0+/, "", a); wanted[a == "" ? "0" : a] = 1
    next
}
FILENAME == ARGV[3] {
    if (!(substr($1, 1, length($1) - 1) in wanted) || !match($0, /^ *[0-9a-f]+:[ \t]/)) next
    addr = hex(substr($1, 1, length($1) - 1))
    text = substr($0, RLENGTH + 1)
    sub(/^[ \t]+/, "", text)
    sub(/[ \t]+(@|\/\/) .*$/, "", text)          # objdump's comments
    sub(/ <[^>]*>$/, "", text)                    # symbolic form of a target
    # An address is the one operand printed as bare hex (immediates have "#"):
    # branch, literal load or adrp.
    if (match(text, /[ \t,]0x[0-9a-f]+$/)) text = substr(text, 1, RSTART) "target"
    if (match(text, /^blx?(eq|ne|hs|lo|cs|cc|mi|pl|vs|vc|hi|ls|ge|lt|gt|le)?[ \t]/)) {  # bl, blx, bleq ...
        call = substr(text, 1, RLENGTH - 1); operand = substr(text, RLENGTH)
        cond = call; sub(/^blx?/, "", cond)
        text = (call ~ /^blx/ && operand !~ /target$/ ? "bx" : "b") cond operand
    }
    sub(/^blr[ \t]/, "br\t", text)
    while (cur < nmap && map_addr[cur + 1] <= addr) cur++
    insn[addr] = text
    mode[addr] = cur ? map_mode[cur] : ""
    next
}
{
    pc = hex($1)
    if (!(pc in insn)) { missing++; next }
    if (mode[pc] != "" && mode[pc] != last) { print (mode[pc] == "t" ? ".thumb" : ".arm"); last = mode[pc] }
    print insn[pc]
}
END { if (missing) { print "arm-cost: " missing " traced addresses not in the disassembly" > "/dev/stderr"; exit 1 } }
function hex(s,    i, n) {
    n = 0
    for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
    return n
}
