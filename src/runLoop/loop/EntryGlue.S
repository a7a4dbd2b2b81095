# Big-endian glue between the dispatcher, generated code and the run-loop handlers.
# Generated code keeps EAX..EDI in r24-r31, the register block in r12, the page-range table in
# r22, the access-identifier word in r23 and the held displacement in r21; every way into
# translator code stores r24-r31 into the register block first and reloads them afterwards.

#include "codeGenerator/Tppc/HeldDisplacement.h"
#include "runLoop/loop/GlueOffsets.h"

#define FUNCTION(name)                     \
        .section ".opd", "aw";             \
        .align 3;                          \
        .globl name;                       \
name:   .quad .L.name, .TOC.@tocbase, 0;   \
        .previous;                         \
        .type name, @function;             \
        .text;                             \
        .p2align 4;                        \
.L.name:

#define CODE_LABEL(name)                   \
        .text;                             \
        .p2align 4;                        \
        .globl name;                       \
name:

#define STORE_X86_REGISTERS \
        stw 24,0(12); stw 25,4(12); stw 26,8(12); stw 27,12(12); \
        stw 28,16(12); stw 29,20(12); stw 30,24(12); stw 31,28(12)

#define LOAD_X86_REGISTERS \
        lwz 24,0(12); lwz 25,4(12); lwz 26,8(12); lwz 27,12(12); \
        lwz 28,16(12); lwz 29,20(12); lwz 30,24(12); lwz 31,28(12)

# The frame of the entry: the ABI's 112 bytes, r14-r31, f14-f31, the register block pointer.
#define ENTRY_FRAME 416
#define GPR_SAVE(n) (112 + ((n) - 14) * 8)
#define FPR_SAVE(n) (256 + ((n) - 14) * 8)
#define BLOCK_SAVE 400
#define TARGET_CODE_OFFSET GLUE_BLOCK_TARGET_CODE

# heliartEnterTargetCode(block r3, context r4, registerBlock r5, aidWord r6, pageRangeTable r7)
FUNCTION(heliartEnterTargetCode)
        mflr 0
        std 0,16(1)
        mfcr 0
        stw 0,8(1)
        stdu 1,-ENTRY_FRAME(1)
        .irp n,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
        std \n,GPR_SAVE(\n)(1)
        stfd \n,FPR_SAVE(\n)(1)
        .endr
        std 5,BLOCK_SAVE(1)
        mr 12,5
        mr 23,6
        mr 22,7
        li HELIART_HELD_DISPLACEMENT_REGISTER,HELIART_HELD_DISPLACEMENT
        LOAD_X86_REGISTERS
        ld 0,TARGET_CODE_OFFSET(3)
        mtctr 0
        bctrl
        ld 12,BLOCK_SAVE(1)
        STORE_X86_REGISTERS
        .irp n,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
        ld \n,GPR_SAVE(\n)(1)
        lfd \n,FPR_SAVE(\n)(1)
        .endr
        addi 1,1,ENTRY_FRAME
        ld 0,16(1)
        mtlr 0
        lwz 0,8(1)
        mtcrf 0x38,0
        blr

# A stub that calls one handler (block r3, context r4) and returns its block in r3. The handler
# is an ordinary function; the stub keeps r12 and r4 across it in r15 and r14.
#define MIXED_ENDIAN_STUB(name, handler)   \
CODE_LABEL(name)                           \
        mflr 0;                            \
        std 0,16(1);                       \
        stdu 1,-112(1);                    \
        STORE_X86_REGISTERS;               \
        mr 14,4;                           \
        mr 15,12;                          \
        bl handler;                        \
        nop;                               \
        mr 12,15;                          \
        mr 4,14;                           \
        LOAD_X86_REGISTERS;                \
        addi 1,1,112;                      \
        ld 0,16(1);                        \
        mtlr 0;                            \
        blr

MIXED_ENDIAN_STUB(heliartBlockEntryStub, heliartHandleBlockEntry)
MIXED_ENDIAN_STUB(heliartBlockMissStubCode, heliartHandleBlockMiss)
MIXED_ENDIAN_STUB(heliartLeaveStubCode, heliartLeaveRunLoopFromStub)
MIXED_ENDIAN_STUB(heliartCacheFlushStubCode, heliartExecCacheFlush)
MIXED_ENDIAN_STUB(heliartInterpreterEntryStubCode, heliartEnterInterpreterAtBlock)
MIXED_ENDIAN_STUB(heliartHotTriggerStubCode, heliartHandleHotBlockTrigger)
MIXED_ENDIAN_STUB(heliartRetranslateBlockStubCode, heliartRetranslateBlockMC)
MIXED_ENDIAN_STUB(heliartRetranslateGroupMemberStubCode, heliartRetranslateGroupMemberMC)

# First execution of a block: the block-entry stub decides, then the block it returns is
# entered. The link register (the way back into enterTargetCode or the calling block) is kept
# across the stub call.
CODE_LABEL(heliartBlockEntryGlue)
        mflr 0
        std 0,16(1)
        stdu 1,-112(1)
        bl heliartBlockEntryStub
        addi 1,1,112
        ld 0,16(1)
        mtlr 0
        ld 0,TARGET_CODE_OFFSET(3)
        mtctr 0
        bctr

# Border trampolines (r3 = border block, r4 = context): the thread moves to the partition of the
# block's entry-border guard and continues in the guard's target block; without a guard the
# block-miss stub decides. The precise form first marks the thread as between partitions and
# publishes both stores with full barriers, for threads that scan other threads' partitions.
#define BORDER_TRAMPOLINE(name, precise)                        \
CODE_LABEL(name)                                                \
        .if precise;                                            \
        li 0,GLUE_ANY_PARTITION;                                \
        std 0,GLUE_CONTEXT_CACHED_PARTITION(4);                 \
        sync;                                                   \
        .endif;                                                 \
        ld 15,GLUE_BLOCK_ENTRY_BORDER_GUARD(3);                 \
        cmpdi 15,0;                                             \
        beq heliartBlockMissStubCode;                           \
        ld 0,GLUE_GUARD_PARTITION(15);                          \
        std 0,GLUE_CONTEXT_CACHED_PARTITION(4);                 \
        ld 3,GLUE_GUARD_TARGET_BLOCK(15);                       \
        .if precise;                                            \
        sync;                                                   \
        .endif;                                                 \
        ld 0,TARGET_CODE_OFFSET(3);                             \
        mtctr 0;                                                \
        bctr

BORDER_TRAMPOLINE(heliartPlainBorderTrampoline, 0)
BORDER_TRAMPOLINE(heliartPreciseBorderTrampoline, 1)

# A computed exit (r4 = subject address, r5 = the exiting block's successor cache, r14 =
# context, r12 = register block): one of the four blocks of the address's set, or the cache's
# refill from the partition; the block is entered with the context in r4.
CODE_LABEL(heliartLookupSuccessorGlue)
        rlwinm 15,4,3,25,26             # set (bits 2-3 of the address) * 32 bytes
        add 15,15,5
        .irp slot,0,8,16,24
        ld 3,\slot(15)
        lwz 16,GLUE_BLOCK_SUBJECT_ADDRESS(3)
        cmplw 16,4
        beq 1f
        .endr
        mflr 0
        std 0,16(1)
        stdu 1,-112(1)
        STORE_X86_REGISTERS
        mr 15,12
        mr 3,14
        bl findSuccessorFromTargetCode
        nop
        mr 12,15
        LOAD_X86_REGISTERS
        addi 1,1,112
        ld 0,16(1)
        mtlr 0
1:      mr 4,14
        ld 0,TARGET_CODE_OFFSET(3)
        mtctr 0
        bctr

        .section .note.GNU-stack,"",@progbits
