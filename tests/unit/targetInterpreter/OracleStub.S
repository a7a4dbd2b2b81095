# Runs one instruction natively on a register file in memory (r3 points to it): r0, r4-r12,
# r28-r31, CR, XER, LR, CTR, f0-f13 and the FPSCR are loaded before the slot and stored after
# it; the caller's CR, FPSCR, LR and r14-r31 are put back. The test copies the stub into
# executable memory and patches the slot and the word after it (a nop, or for branches a marker
# that counts in r11 when the branch falls through).
# Layout: GPRs at 8*n, CR 256, XER 264, FPRs at 272 + 8*n, FPSCR 528, saved CR 536, saved FPSCR
# 544, LR 552, CTR 560, saved LR 568, saved r14-r31 from 576.
    .machine power7
    .section ".text"
    .align 2
    .globl oracleStubStart
    .globl oracleStubSlot
    .globl oracleStubEnd
oracleStubStart:
    mflr 0
    std 0,568(3)
    .irp n,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    std \n,576+8*(\n-14)(3)
    .endr
    mfcr 0
    std 0,536(3)
    mffs 0
    stfd 0,544(3)
    ld 0,552(3)
    mtlr 0
    ld 0,560(3)
    mtctr 0
    ld 0,256(3)
    mtcrf 0xff,0
    ld 0,264(3)
    mtxer 0
    lfd 0,528(3)
    mtfsf 0xff,0
    .irp n,0,1,2,3,4,5,6,7,8,9,10,11,12,13
    lfd \n,272+8*\n(3)
    .endr
    .irp n,4,5,6,7,8,9,10,11,12,28,29,30,31
    ld \n,8*\n(3)
    .endr
    ld 0,0(3)
oracleStubSlot:
    nop
    nop
    std 0,0(3)
    .irp n,4,5,6,7,8,9,10,11,12,28,29,30,31
    std \n,8*\n(3)
    .endr
    .irp n,0,1,2,3,4,5,6,7,8,9,10,11,12,13
    stfd \n,272+8*\n(3)
    .endr
    mfcr 0
    std 0,256(3)
    mfxer 0
    std 0,264(3)
    mflr 0
    std 0,552(3)
    mfctr 0
    std 0,560(3)
    mffs 0
    stfd 0,528(3)
    lfd 0,544(3)
    mtfsf 0xff,0
    ld 0,536(3)
    mtcrf 0xff,0
    .irp n,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    ld \n,576+8*(\n-14)(3)
    .endr
    ld 0,568(3)
    mtlr 0
    blr
oracleStubEnd:

# The instructions under test, as the assembler encodes them. Integer rows read r5, r6 and r7
# and write r8 (which starts with a pattern, for the inserting forms); float rows read f1-f3 and
# write f4. The tests name each row in the same order.
    .section ".rodata"
    .align 2
    .globl oracleIntegerRows
    .globl oracleIntegerRowsEnd
oracleIntegerRows:
    add 8,5,6
    addo. 8,5,6
    addc 8,5,6
    addco. 8,5,6
    adde 8,5,6
    addeo. 8,5,6
    addme 8,5
    addmeo. 8,5
    addze 8,5
    addzeo. 8,5
    subf 8,5,6
    subfo. 8,5,6
    subfc 8,5,6
    subfco. 8,5,6
    subfe 8,5,6
    subfeo. 8,5,6
    subfme 8,5
    subfmeo. 8,5
    subfze 8,5
    subfzeo. 8,5
    neg 8,5
    nego. 8,5
    mullw 8,5,6
    mullwo. 8,5,6
    mulld 8,5,6
    mulld. 8,5,6
    mulldo. 8,5,6
    mulhw 8,5,6
    mulhwu. 8,5,6
    mulhd 8,5,6
    mulhdu. 8,5,6
    divw 8,5,6
    divwo. 8,5,6
    divwu 8,5,6
    divwuo. 8,5,6
    divd 8,5,6
    divdo. 8,5,6
    divdu 8,5,6
    divduo. 8,5,6
    addi 8,0,-5
    addi 8,5,-1
    addis 8,0,-32768
    addis 8,5,0x7fff
    addic 8,5,-1
    addic. 8,5,1
    subfic 8,5,-3
    subfic 8,5,0
    mulli 8,5,-7
    and. 8,5,6
    andc 8,5,6
    or 8,5,6
    orc. 8,5,6
    xor 8,5,6
    nand. 8,5,6
    nor 8,5,6
    eqv. 8,5,6
    andi. 8,5,0x8000
    andis. 8,5,0x8000
    ori 8,5,0xffff
    oris 8,5,0xffff
    xori 8,5,0x1234
    xoris 8,5,0x8000
    extsb. 8,5
    extsh 8,5
    extsw. 8,5
    cntlzw. 8,5
    cntlzd 8,5
    popcntb 8,5
    rlwinm. 8,5,5,30,1
    rlwinm 8,5,8,0,23
    rlwinm. 8,5,0,0,31
    rlwnm 8,5,6,4,27
    rlwimi. 8,5,3,10,20
    rlwimi 8,5,3,28,3
    slw. 8,5,6
    srw 8,5,6
    sraw. 8,5,6
    srawi. 8,5,3
    srawi 8,5,0
    srawi 8,5,31
    sld 8,5,6
    srd. 8,5,6
    srad. 8,5,6
    sradi 8,5,63
    sradi. 8,5,3
    sradi 8,5,32
    rldicl. 8,5,8,40
    rldicr 8,5,60,3
    rldic 8,5,8,60
    rldimi. 8,5,16,8
    rldcl 8,5,6,7
    rldcr. 8,5,6,50
    cmpd 3,5,6
    cmpw 3,5,6
    cmpld 7,5,6
    cmplw 0,5,6
    cmpdi 1,5,-1
    cmpwi 2,5,0x7fff
    cmpldi 4,5,0xffff
    cmplwi 5,5,1
    crand 3,9,14
    crandc 31,0,1
    cror 12,13,14
    crorc 0,31,30
    crxor 5,5,5
    crnand 6,12,13
    crnor 20,21,22
    creqv 1,2,3
    mcrf 2,7
    mtcrf 0x01,5
    mtcrf 0x80,5
    mtcrf 0xff,6
    mfcr 8
    mfxer 8
    mtxer 5
    mflr 8
    mtlr 5
    mfctr 8
    mtctr 5
oracleIntegerRowsEnd:

    .globl oracleFloatRows
    .globl oracleFloatRowsEnd
oracleFloatRows:
    fadd 4,1,2
    fadd. 4,1,2
    fsub 4,1,2
    fmul. 4,1,3
    fdiv 4,1,2
    fsqrt. 4,2
    fmadd 4,1,3,2
    fmsub. 4,1,3,2
    fnmadd 4,1,3,2
    fnmsub 4,1,3,2
    fadds. 4,1,2
    fsubs 4,1,2
    fmuls 4,1,3
    fdivs. 4,1,2
    fsqrts 4,2
    fmadds 4,1,3,2
    fmsubs 4,1,3,2
    fnmadds. 4,1,3,2
    fnmsubs 4,1,3,2
    fres 4,2
    frsqrte 4,2
    fsel 4,1,3,2
    frsp. 4,1
    fctiw 4,1
    fctiwz. 4,1
    fctid 4,1
    fctidz 4,1
    fcfid 4,1
    frin 4,1
    friz 4,1
    frip. 4,1
    frim 4,1
    fmr. 4,1
    fneg 4,1
    fabs 4,1
    fnabs 4,1
    fcmpu 3,1,2
    fcmpo 5,1,2
    mffs 4
    mffs. 4
    mtfsf 0x01,2
    mtfsf 0x80,2
    mtfsf. 0xff,2
    mtfsfi 7,1
    mtfsfi. 0,8
    mtfsb0 30
    mtfsb1. 13
    mtfsb1 3
    mcrfs 2,0
    mcrfs 3,1
    mcrfs 4,4
    mcrfs 1,5
oracleFloatRowsEnd:

# Loads and stores: r5 is the base, r6 an index, r7 the value stored, r8 and f4 receive loads,
# f1 is stored. The RA-0 rows address through r5 alone.
    .globl oracleMemoryRows
    .globl oracleMemoryRowsEnd
oracleMemoryRows:
    lbz 8,1(5)
    lbzu 8,1(5)
    lbzx 8,5,6
    lbzux 8,5,6
    lhz 8,0(5)
    lhzu 8,2(5)
    lhzx 8,5,6
    lhzux 8,5,6
    lha 8,0(5)
    lhau 8,-2(5)
    lhax 8,5,6
    lhaux 8,5,6
    lwz 8,0(5)
    lwzu 8,4(5)
    lwzx 8,5,6
    lwzx 8,0,5
    lwzux 8,5,6
    lwa 8,0(5)
    lwax 8,5,6
    lwaux 8,5,6
    ld 8,0(5)
    ldu 8,-8(5)
    ldx 8,5,6
    ldx 8,0,5
    ldux 8,5,6
    lhbrx 8,5,6
    lwbrx 8,5,6
    stb 7,1(5)
    stbu 7,-1(5)
    stbx 7,5,6
    stbux 7,5,6
    sth 7,0(5)
    sthu 7,2(5)
    sthx 7,5,6
    sthux 7,5,6
    stw 7,0(5)
    stwu 7,4(5)
    stwx 7,5,6
    stwx 7,0,5
    stwux 7,5,6
    std 7,0(5)
    stdu 7,-8(5)
    stdx 7,5,6
    stdux 7,5,6
    sthbrx 7,5,6
    stwbrx 7,5,6
    lfs 4,0(5)
    lfsu 4,4(5)
    lfsx 4,5,6
    lfsux 4,5,6
    lfd 4,0(5)
    lfdu 4,8(5)
    lfdx 4,5,6
    lfdux 4,5,6
    stfs 1,0(5)
    stfsu 1,4(5)
    stfsx 1,5,6
    stfsux 1,5,6
    stfd 1,0(5)
    stfdu 1,-8(5)
    stfdx 1,5,6
    stfdux 1,5,6
    stfiwx 1,5,6
    lmw 28,0(5)
    lmw 30,-4(5)
    stmw 28,0(5)
    stmw 29,-8(5)
    dcbz 5,6
    dcbz 0,5
    dcbst 5,6
    dcbf 0,5
    dcbt 5,6
    dcbtst 5,6
    icbi 5,6
    sync
    isync
oracleMemoryRowsEnd:

# Branches: each goes 8 bytes on when taken (over the fall-through marker), to LR (always 8 bytes
# past the branch) or to CTR (the same, in the bcctr rows).
    .globl oracleBranchRows
    .globl oracleBranchRowsEnd
oracleBranchRows:
    b .+8
    bl .+8
    beq .+8
    bne 3,.+8
    beql 2,.+8
    bdnz .+8
    bdz .+8
    bdnzt 2,.+8
    bdzf 6,.+8
    bdnzl .+8
    bc 20,0,.+8
    blr
    blrl
    beqlr
    bnelr 7
    bdnzlr
    bdzlrl
    bctr
    bctrl
    bnectr
    beqctrl 4
oracleBranchRowsEnd:

# Counts a branch's fall-through in r11.
    .globl oracleFallThroughMarker
oracleFallThroughMarker:
    addi 11,11,1

# Instructions the emulated processor lacks: checked for decoding only.
    .globl oracleDecodeOnlyRows
    .globl oracleDecodeOnlyRowsEnd
oracleDecodeOnlyRows:
    fre 4,2
    frsqrtes 4,2
oracleDecodeOnlyRowsEnd:

# Stepped only: the emulated processor leaves NI alone here, the architecture sets it.
    .globl oracleSetNonIeeeRow
oracleSetNonIeeeRow:
    mtfsb1 29

    .section .note.GNU-stack,"",@progbits
