# Turns a trace of executed instruction addresses into assembly that llvm-mc
# (and so llvm-mca) reads. Inputs, in this order:
#   1. the symbols of the binary, mapping symbols included (nm -n --special-syms),
#   2. its disassembly (llvm-objdump -d --no-show-raw-insn),
#   3. the trace (one hex address a line).
# 32-bit ARM code switches between ARM and Thumb state where the mapping
# symbols say, and the output follows with .arm/.thumb. Branch targets become
# one undefined label (the model needs the instruction, not where it goes),
# and calls become plain branches: llvm-mca gives a call a latency of 100
# cycles, which the callee's save of the return address would then wait for.
FILENAME == ARGV[1] {
    # "$a", "$t" or, from LLVM, "$a.N", "$t.N"
    if ($3 ~ /^\$[at](\.|$)/) { nmap++; map_addr[nmap] = hex($1); map_mode[nmap] = substr($3, 2, 1) }
    next
}
FILENAME == ARGV[2] {
    if (!match($0, /^ *[0-9a-f]+:[ \t]/)) next
    addr = hex(substr($1, 1, length($1) - 1))
    text = substr($0, RLENGTH + 1)
    sub(/^[ \t]+/, "", text)
    sub(/[ \t]+(@|\/\/) .*$/, "", text)          # objdump's comments
    sub(/ <[^>]*>$/, "", text)                    # symbolic form of a target
    if (text ~ /^(b|bl|blx|cbz|cbnz|tbz|tbnz|adr|adrp|b\.[a-z]+|b[a-z][a-z](\.w|\.n)?|b(\.w|\.n)|ldr(\.w)?|ldrsw|prfm)[ \t]/)
        sub(/#?-?0x[0-9a-f]+$/, "target", text)
    sub(/^blx?[ \t]+target$/, "b\ttarget", text)
    sub(/^blx[ \t]/, "bx\t", text)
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
