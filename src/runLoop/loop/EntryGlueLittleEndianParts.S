# The stretches of the little-endian glue that run while the process is little-endian. This file
# is assembled little-endian, so its words are stored byte-reversed; each section becomes one raw
# stretch that EntryGlueLE.S embeds between the big-endian code around it. A stretch carries no
# relocation: its branches stay inside it, and a branch to another stretch is computed in
# EntryGlueLE.S. Loads and stores of records run little-endian, which undoes the byte reversal of
# the records that swap mode keeps.

#include "runLoop/loop/GlueOffsets.h"

#define STORE_X86_REGISTERS \
        stw 24,0(12); stw 25,4(12); stw 26,8(12); stw 27,12(12); \
        stw 28,16(12); stw 29,20(12); stw 30,24(12); stw 31,28(12)

#define LOAD_X86_REGISTERS \
        lwz 24,0(12); lwz 25,4(12); lwz 26,8(12); lwz 27,12(12); \
        lwz 28,16(12); lwz 29,20(12); lwz 30,24(12); lwz 31,28(12)

# prctl(PR_SET_ENDIAN, PR_ENDIAN_BIG) as a direct system call; r3, r4 and r12 are kept in r15 to
# r17 around it.
#define SWITCH_TO_BIG_ENDIAN \
        mr 15,3; mr 16,4; mr 17,12; \
        li 0,171; li 3,20; li 4,0; sc

# Stub, first stretch: store the x86 registers, open a frame, switch to big-endian mode.
        .section .le_stub_in,"ax"
        mflr 0
        std 0,16(1)
        STORE_X86_REGISTERS
        stdu 1,-112(1)
        SWITCH_TO_BIG_ENDIAN

# Stub, last stretch (reached little-endian): reload and return the handler's block.
        .section .le_stub_out,"ax"
        mr 3,15
        mr 4,16
        mr 12,17
        LOAD_X86_REGISTERS
        addi 1,1,112
        ld 0,16(1)
        mtlr 0
        blr

# enterTargetCodeLE: load the x86 registers, run generated code, store them, switch back.
        .section .le_enter,"ax"
        mr 3,15
        mr 4,16
        mr 12,17
        LOAD_X86_REGISTERS
        ld 0,GLUE_BLOCK_TARGET_CODE(3)
        mtctr 0
        bctrl
        STORE_X86_REGISTERS
        SWITCH_TO_BIG_ENDIAN

# blockEntryGlueLE around its call of the block-entry stub (the call is computed in
# EntryGlueLE.S); the link register is kept across the call.
        .section .le_entry_glue_in,"ax"
        mflr 0
        std 0,16(1)
        stdu 1,-112(1)

        .section .le_entry_glue_out,"ax"
        addi 1,1,112
        ld 0,16(1)
        mtlr 0
        ld 0,GLUE_BLOCK_TARGET_CODE(3)
        mtctr 0
        bctr

# Border trampolines. Without a guard they end at the word after the stretch, the computed
# branch to the block-miss stub.
#define BORDER_TRAMPOLINE(precise)                              \
        .if precise;                                            \
        li 0,GLUE_ANY_PARTITION;                                \
        std 0,GLUE_CONTEXT_CACHED_PARTITION(4);                 \
        sync;                                                   \
        .endif;                                                 \
        ld 15,GLUE_BLOCK_ENTRY_BORDER_GUARD(3);                 \
        cmpdi 15,0;                                             \
        beq 1f;                                                 \
        ld 0,GLUE_GUARD_PARTITION(15);                          \
        std 0,GLUE_CONTEXT_CACHED_PARTITION(4);                 \
        ld 3,GLUE_GUARD_TARGET_BLOCK(15);                       \
        .if precise;                                            \
        sync;                                                   \
        .endif;                                                 \
        ld 0,GLUE_BLOCK_TARGET_CODE(3);                         \
        mtctr 0;                                                \
        bctr;                                                   \
1:

        .section .le_border_plain,"ax"
        BORDER_TRAMPOLINE(0)
        .section .le_border_precise,"ax"
        BORDER_TRAMPOLINE(1)

# lookupSuccessorGlueLE: a hit is entered at once; a miss stores the x86 registers and switches
# to big-endian mode for findSuccessorFromTargetCode, keeping r12, r4 and r5 in r15 to r17.
        .section .le_successor,"ax"
        rlwinm 15,4,3,25,26
        add 15,15,5
        .irp slot,0,8,16,24
        ld 3,\slot(15)
        lwz 16,GLUE_BLOCK_SUBJECT_ADDRESS(3)
        cmplw 16,4
        beq 1f
        .endr
        b 2f
1:      mr 4,14
        ld 0,GLUE_BLOCK_TARGET_CODE(3)
        mtctr 0
        bctr
2:      mflr 0
        std 0,16(1)
        stdu 1,-112(1)
        STORE_X86_REGISTERS
        mr 15,12
        mr 16,4
        mr 17,5
        li 0,171
        li 3,20
        li 4,0
        sc

# After the look-up (little-endian again): the successor is in r18.
        .section .le_successor_out,"ax"
        mr 5,17
        mr 4,16
        mr 3,18
        mr 12,15
        LOAD_X86_REGISTERS
        addi 1,1,112
        ld 0,16(1)
        mtlr 0
        mr 4,14
        ld 0,GLUE_BLOCK_TARGET_CODE(3)
        mtctr 0
        bctr
